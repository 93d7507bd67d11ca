#include "sample_service.h"

// Not written yet: the service serves nothing and start() fails.
struct SampleService::Impl {
  SampleSizes sizes;
  SampleCatalogue catalogue;
};

SampleService::SampleService(const SampleSizes& sizes) : impl_(std::make_unique<Impl>()) {
  impl_->sizes = sizes;
}
SampleService::~SampleService() = default;
bool SampleService::start(int, int) {
  return false;
}
void SampleService::stop() {}
int SampleService::http_port() const {
  return 0;
}
int SampleService::https_port() const {
  return 0;
}
std::string SampleService::ca_file() const {
  return {};
}
std::string SampleService::service_host() const {
  return {};
}
std::string SampleService::video_site_host() const {
  return {};
}
std::string SampleService::video_channel_id() const {
  return {};
}
std::string SampleService::video_link_host() const {
  return {};
}
void SampleService::export_environment() const {}
const SampleCatalogue& SampleService::catalogue() const {
  return impl_->catalogue;
}
std::string SampleService::item_file(const std::string&) const {
  return {};
}
void SampleService::set_version_text(const std::string&) {}
void SampleService::set_online_count(const std::string&) {}
void SampleService::set_video_count(int) {}
void SampleService::set_stalled(bool) {}
void SampleService::fail_path(const std::string&) {}
std::vector<std::string> SampleService::received_targets() const {
  return {};
}
void SampleService::clear_received() {}
