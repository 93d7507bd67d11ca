#include "sample_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/text.h"
#include "sample_bundle.h"
#include "sample_content.h"
#include "sample_pictures.h"
#include "sample_tls.h"

#ifndef BRINDEX_VIDEO_CHANNEL
#define BRINDEX_VIDEO_CHANNEL "UMTk2NjA4NTk2"
#endif

#ifdef __SANITIZE_THREAD__
// cpp-httplib comes compiled, without ThreadSanitizer's instrumentation. Its
// function-local statics (the server's set of methods, the client's status-line
// pattern) are built by the first thread that needs them, and the check another
// thread makes before using one is a load the sanitizer cannot see: that use
// then looks like a race with the building. Races with the library's code on a
// stack are not reported in the processes that load it. The program never does;
// the cost is that a race in this service's handlers, which run under the
// library's frames, goes unreported too.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
#endif

namespace {

constexpr const char* http_host = "127.0.0.1";
// What start() asks each server for, to know that it answers: never recorded,
// logged or held.
constexpr const char* ready_path = "/.sample-service-ready";

// The program asks for addresses built on base_url with a doubled slash after
// the host ("//brx/zxbb.txt"); both forms name the same resource.
std::string normal_path(const std::string& path) {
  size_t slashes = path.find_first_not_of('/');
  if (slashes == std::string::npos) {
    return "/";
  }
  if (slashes == 0) {
    return path;
  }
  return path.substr(slashes - 1);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool picture_path(std::string_view path, bool https) {
  return https ? starts_with(path, "/vb/")
               : starts_with(path, "/brx/tp/yx/") || starts_with(path, "/brx/tp/pf/");
}

const char* picture_type(std::string_view path) {
  return ends_with(path, ".png") ? "image/png" : "image/jpeg";
}

std::string temporary_ca_path() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "brindex-sample-ca-XXXXXX.pem").string();
  int fd = mkstemps(pattern.data(), 4);
  if (fd < 0) {
    return {};
  }
  close(fd);
  return pattern;
}

// A kept-alive connection holds its worker until the client speaks or the idle
// time-out passes, and the server cannot reach it. Shutting the accepted sockets
// of our ports down wakes those workers, so stop() returns at once; the server
// still closes each descriptor itself.
void end_connections(std::initializer_list<int> ports) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        local.sin_family != AF_INET ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    for (int port : ports) {
      if (ntohs(local.sin_port) == port) {
        shutdown(fd, SHUT_RDWR);
      }
    }
  }
}

} // namespace

struct SampleService::Impl {
  explicit Impl(const SampleSizes& sizes)
      : sizes(sizes), pictures(sizes.seed, sizes.picture_kb), video_count(sizes.videos) {
    catalogue = make_catalogue(sizes, "http://127.0.0.1", "https://localhost");
  }

  void index_catalogue();
  void route_http(const httplib::Request& request, httplib::Response& response);
  void route_https(const httplib::Request& request, httplib::Response& response);
  // Whether both servers answer start()'s request, each within a minute.
  bool answers() const;
  // Records the target, holds a stalled request and answers a failed path.
  httplib::Server::HandlerResponse before_routing(const httplib::Request& request,
                                                  httplib::Response& response, bool https);
  // Sends the first half of `body` under its full length, then drops the connection.
  void cut_short(httplib::Response& response, std::string body, const char* type) const;
  std::string item_bytes(const std::string& path) const;
  // A picture, at once or, with a picture rate set, in small pieces that share
  // that rate with every other picture being sent.
  void picture_reply(httplib::Response& response, std::string body, const char* type);
  std::string channel_page_now() const;

  SampleSizes sizes;
  SampleCatalogue catalogue;
  SamplePictures pictures;
  std::string http_root;
  std::string https_root;

  // Catalogue texts and lookups, made once the ports are known.
  std::string hero_text;
  std::string mount_text;
  std::string other_text;
  std::map<std::string, std::string> hero_skin_texts; // hero pfid -> text
  std::map<std::string, int> use_counts;              // "<folder>/<pfid>" -> count
  std::map<std::string, const SampleSkin*> items;     // item address path -> record
  mutable std::mutex bundle_mutex;
  mutable std::map<std::string, std::string> bundle_archives; // made on first request

  TlsIdentity identity;
  std::string ca_path;
  bool ca_temporary = true;
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<httplib::SSLServer> https;
  std::thread http_thread;
  std::thread https_thread;
  int http_port = 0;
  int https_port = 0;

  mutable std::mutex mutex;
  std::condition_variable stall_changed;
  std::string version_text = "1.0.0.3";
  std::string online_count;
  int video_count;
  bool stalled = false;
  bool pictures_stalled = false;
  bool stopping = false;
  std::set<std::string> failed_paths;
  std::set<std::string> cut_paths;
  std::vector<std::string> received;
  std::FILE* request_log = nullptr;
  int picture_rate = 0;                             // bytes a second for all pictures; 0: no limit
  std::chrono::steady_clock::time_point next_share; // when the shared rate has room again
  const std::chrono::steady_clock::time_point born = std::chrono::steady_clock::now();
};

void SampleService::Impl::index_catalogue() {
  hero_text = hero_catalogue_text(catalogue.heroes);
  mount_text = skin_catalogue_text(catalogue.mounts);
  other_text = skin_catalogue_text(catalogue.others);
  hero_skin_texts.clear();
  use_counts.clear();
  items.clear();
  auto add = [&](const SampleSkin& skin, const char* folder) {
    use_counts[std::string(folder) + "/" + skin.pfid] = skin.use_count;
    items[item_path(skin, folder)] = &skin;
  };
  for (size_t i = 0; i < catalogue.heroes.size(); ++i) {
    hero_skin_texts[catalogue.heroes[i].pfid] = skin_catalogue_text(catalogue.hero_skins[i]);
    for (const SampleSkin& skin : catalogue.hero_skins[i]) {
      add(skin, "xzid");
    }
  }
  for (const SampleSkin& skin : catalogue.mounts) {
    add(skin, "zqid");
  }
  for (const SampleSkin& skin : catalogue.others) {
    add(skin, "qtid");
  }
}

std::string SampleService::Impl::item_bytes(const std::string& path) const {
  auto found = items.find(path);
  if (found == items.end()) {
    return {};
  }
  if (!found->second->bundle) {
    return item_file_bytes(sizes.seed, path);
  }
  std::lock_guard lock(bundle_mutex);
  std::string& archive = bundle_archives[path];
  if (archive.empty()) {
    archive = make_bundle_zip(hash_text(path, sizes.seed));
  }
  return archive;
}

std::string SampleService::Impl::channel_page_now() const {
  int count = 0;
  {
    std::lock_guard lock(mutex);
    count = video_count;
  }
  std::vector<SampleVideo> videos;
  for (int i = 0; i < count; ++i) {
    videos.push_back(i < static_cast<int>(catalogue.videos.size())
                         ? catalogue.videos[static_cast<size_t>(i)]
                         : make_video(sizes.seed, i, https_root));
  }
  return channel_page(videos);
}

httplib::Server::HandlerResponse
SampleService::Impl::before_routing(const httplib::Request& request, httplib::Response& response,
                                    bool https) {
  if (request.path == ready_path) {
    response.status = 204;
    return httplib::Server::HandlerResponse::Handled;
  }
  std::unique_lock lock(mutex);
  if (!https) {
    received.push_back(request.target);
  }
  if (request_log != nullptr) {
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - born);
    std::fprintf(request_log, "%lld %s %s\n", static_cast<long long>(age.count()),
                 https ? "https" : "http", request.target.c_str());
    std::fflush(request_log);
  }
  const bool picture = picture_path(normal_path(request.path), https);
  stall_changed.wait(lock,
                     [&] { return (!stalled && !(pictures_stalled && picture)) || stopping; });
  if (stopping || failed_paths.count(normal_path(request.path)) != 0) {
    response.status = stopping ? 503 : 404;
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void SampleService::Impl::picture_reply(httplib::Response& response, std::string body,
                                        const char* type) {
  int rate = 0;
  {
    std::lock_guard lock(mutex);
    rate = picture_rate;
  }
  if (rate <= 0) {
    return response.set_content(std::move(body), type);
  }
  auto shared = std::make_shared<std::string>(std::move(body));
  response.set_content_provider(
      shared->size(), type, [this, shared, rate](size_t offset, size_t, httplib::DataSink& sink) {
        const size_t piece = std::min<size_t>(64, shared->size() - offset);
        std::chrono::steady_clock::time_point due;
        {
          std::lock_guard lock(mutex);
          if (stopping) {
            return false;
          }
          next_share = std::max(next_share, std::chrono::steady_clock::now()) +
                       std::chrono::microseconds(piece * 1000000 / size_t(rate));
          due = next_share;
        }
        std::this_thread::sleep_until(due);
        return sink.write(shared->data() + offset, piece);
      });
}

void SampleService::Impl::cut_short(httplib::Response& response, std::string body,
                                    const char* type) const {
  auto shared = std::make_shared<std::string>(std::move(body));
  response.set_content_provider(shared->size(), type,
                                [shared](size_t offset, size_t, httplib::DataSink& sink) {
                                  const size_t half = shared->size() / 2;
                                  if (offset < half) {
                                    sink.write(shared->data() + offset, half - offset);
                                    return true;
                                  }
                                  return false; // httplib closes the connection mid-body
                                });
}

void SampleService::Impl::route_http(const httplib::Request& request, httplib::Response& response) {
  std::string path = normal_path(request.path);
  bool cut = false;
  {
    std::lock_guard lock(mutex);
    cut = cut_paths.count(path) != 0;
  }
  auto text = [&](std::string body, const char* type) {
    if (cut) {
      return cut_short(response, std::move(body), type);
    }
    response.set_content(std::move(body), type);
  };
  if (path == "/") {
    if (request.has_param("url")) {
      return text(video_link_page(request.get_param_value("url")), "text/html; charset=utf-8");
    }
    return text(home_page(), "text/html; charset=utf-8");
  }
  if (path == "/brx/zxbb.txt") {
    std::lock_guard lock(mutex);
    return text(version_text, "text/plain");
  }
  if (path == "/brx/zxrs.php") {
    std::lock_guard lock(mutex);
    return text(online_count, "text/html; charset=utf-8");
  }
  if (path == "/brx/yxmh/1.js") {
    return text(hero_text, "application/x-javascript");
  }
  if (path == "/brx/yxmh/3.js") {
    return text(other_text, "application/x-javascript");
  }
  if (path == "/brx/yxmh/zqpfid/20001.js") {
    return text(mount_text, "application/x-javascript");
  }
  if (path == "/brx/yxmh/tj") {
    return text("ok", "text/plain");
  }
  std::vector<std::string> parts = split_path(path);
  if (parts.size() == 4 && parts[0] == "brx" && parts[1] == "yxmh" && parts[2] == "pfxid" &&
      ends_with(parts[3], ".js")) {
    auto found = hero_skin_texts.find(parts[3].substr(0, parts[3].size() - 3));
    if (found != hero_skin_texts.end()) {
      return text(found->second, "application/x-javascript");
    }
  }
  if (parts.size() >= 4 && parts[0] == "brx" && parts[1] == "yxmh") {
    auto count = use_counts.find(parts[2] + "/" + parts[3]);
    if (count != use_counts.end()) {
      if (parts.size() == 4) {
        return text("ok", "text/plain"); // the counting address before a replace
      }
      if (parts.size() == 5 && parts[4] == "countlog.txt") {
        return text(std::to_string(count->second), "text/plain");
      }
      std::string bytes = item_bytes(path);
      if (!bytes.empty()) {
        return text(std::move(bytes), "application/octet-stream");
      }
    }
  }
  if (starts_with(path, "/brx/tp/yx/") || starts_with(path, "/brx/tp/pf/")) {
    PictureKind kind = starts_with(path, "/brx/tp/yx/") ? PictureKind::hero : PictureKind::skin;
    if (cut) {
      return text(pictures.picture(kind, path), picture_type(path));
    }
    return picture_reply(response, pictures.picture(kind, path), picture_type(path));
  }
  if (starts_with(path, "/brx/yl/") && ends_with(path, ".html")) {
    return text(preview_page(path.substr(8, path.size() - 13)), "text/html; charset=utf-8");
  }
  response.status = 404;
}

void SampleService::Impl::route_https(const httplib::Request& request,
                                      httplib::Response& response) {
  const std::string& path = request.path;
  if (path == "/i/" BRINDEX_VIDEO_CHANNEL "/videos") {
    return response.set_content(channel_page_now(), "text/html; charset=utf-8");
  }
  if (starts_with(path, "/vb/")) {
    return picture_reply(response, pictures.picture(PictureKind::thumbnail, path),
                         picture_type(path));
  }
  if (starts_with(path, "/v_show/")) {
    return response.set_content(video_page(path), "text/html; charset=utf-8");
  }
  response.status = 404;
}

SampleService::SampleService(const SampleSizes& sizes) : impl_(std::make_unique<Impl>(sizes)) {
  impl_->online_count = std::to_string(1000 + hash_text("online", sizes.seed) % 9000);
  impl_->index_catalogue();
}

SampleService::~SampleService() {
  stop();
  if (impl_->ca_temporary && !impl_->ca_path.empty()) {
    std::error_code ignored;
    std::filesystem::remove(impl_->ca_path, ignored);
  }
}

void SampleService::set_ca_path(const std::string& path) {
  impl_->ca_path = path;
  impl_->ca_temporary = false;
}

bool SampleService::start(int http_port, int https_port) {
  Impl& s = *impl_;
  if (s.http) {
    return false;
  }
  // OpenSSL writes to the socket with plain write(): a client that hangs up in
  // the middle of an HTTPS answer must not end the whole process.
  struct sigaction previous {};
  if (sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
    std::signal(SIGPIPE, SIG_IGN);
  }
  s.identity = make_tls_identity();
  if (!s.identity.server_cert) {
    return false;
  }
  if (s.ca_path.empty()) {
    s.ca_path = temporary_ca_path();
  }
  if (s.ca_path.empty() || !write_ca_pem(s.identity, s.ca_path)) {
    return false;
  }
  s.http = std::make_unique<httplib::Server>();
  s.https = std::make_unique<httplib::SSLServer>(s.identity.server_cert.get(),
                                                 s.identity.server_key.get());
  s.stopping = false;
  // Every kept-alive connection holds a worker, and the program keeps several
  // open on the service at once (four loaders, pictures, a download); the video
  // site sees one loader. Each server owns the queue it is handed.
  // Held (stalled) requests keep their workers too.
  s.http->new_task_queue = [] { return new httplib::ThreadPool(96); };
  s.https->new_task_queue = [] { return new httplib::ThreadPool(32); };
  for (httplib::Server* server : {s.http.get(), static_cast<httplib::Server*>(s.https.get())}) {
    // Headers and body go out in separate writes; without this each answer on a
    // kept-alive connection waits for the client's delayed acknowledgement.
    server->set_tcp_nodelay(true);
    // A loader's hundreds of requests ride on one connection, as on a real host.
    server->set_keep_alive_max_count(1000);
  }
  s.http->set_pre_routing_handler(
      [&s](const httplib::Request& request, httplib::Response& response) {
        return s.before_routing(request, response, false);
      });
  s.https->set_pre_routing_handler(
      [&s](const httplib::Request& request, httplib::Response& response) {
        return s.before_routing(request, response, true);
      });
  s.http->Get(".*", [&s](const httplib::Request& request, httplib::Response& response) {
    s.route_http(request, response);
  });
  s.https->Get(".*", [&s](const httplib::Request& request, httplib::Response& response) {
    s.route_https(request, response);
  });
  auto bind = [](httplib::Server& server, int port) {
    if (port == 0) {
      return server.bind_to_any_port(http_host);
    }
    return server.bind_to_port(http_host, port) ? port : -1;
  };
  s.http_port = bind(*s.http, http_port);
  s.https_port = s.http_port > 0 ? bind(*s.https, https_port) : -1;
  if (s.http_port <= 0 || s.https_port <= 0) {
    s.http.reset();
    s.https.reset();
    s.http_port = s.https_port = 0;
    return false;
  }
  s.http_root = "http://" + service_host();
  s.https_root = "https://" + video_site_host();
  s.catalogue = make_catalogue(s.sizes, s.http_root, s.https_root);
  s.index_catalogue();
  s.http_thread = std::thread([&s] { s.http->listen_after_bind(); });
  s.https_thread = std::thread([&s] { s.https->listen_after_bind(); });
  // A server makes its workers only once it listens, which under a sanitizer on
  // a busy machine takes seconds; until then a request waits unanswered. Only a
  // server that has answered has them all (and stop() is only heard by a
  // server that runs).
  if (!s.answers()) {
    stop();
    return false;
  }
  return true;
}

bool SampleService::Impl::answers() const {
  httplib::ClientImpl plain(http_host, http_port);
  httplib::SSLClient secure("localhost", https_port);
  secure.set_ca_cert_path(ca_path.c_str());
  secure.enable_server_certificate_verification(true);
  for (httplib::ClientImpl* client : {&plain, static_cast<httplib::ClientImpl*>(&secure)}) {
    client->set_connection_timeout(60);
    client->set_read_timeout(60);
    const auto result = client->Get(ready_path);
    if (!result || result->status != 204) {
      return false;
    }
  }
  return true;
}

void SampleService::stop() {
  Impl& s = *impl_;
  if (!s.http) {
    return;
  }
  // Connections go down before held requests are let go, so a stalled
  // request ends without any answer.
  s.http->stop();
  s.https->stop();
  end_connections({s.http_port, s.https_port});
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.stall_changed.notify_all();
  s.http_thread.join();
  s.https_thread.join();
  s.http.reset();
  s.https.reset();
}

int SampleService::http_port() const {
  return impl_->http_port;
}
int SampleService::https_port() const {
  return impl_->https_port;
}
std::string SampleService::ca_file() const {
  return impl_->ca_path;
}
std::string SampleService::service_host() const {
  return std::string(http_host) + ":" + std::to_string(impl_->http_port);
}
std::string SampleService::video_site_host() const {
  return "localhost:" + std::to_string(impl_->https_port);
}
std::string SampleService::video_channel_id() const {
  return BRINDEX_VIDEO_CHANNEL;
}
std::string SampleService::video_link_host() const {
  return service_host();
}

void SampleService::export_environment() const {
  setenv("BRINDEX_SERVICE_HOST", service_host().c_str(), 1);
  setenv("BRINDEX_VIDEO_SITE_HOST", video_site_host().c_str(), 1);
  setenv("BRINDEX_VIDEO_CHANNEL", video_channel_id().c_str(), 1);
  setenv("BRINDEX_VIDEO_LINK_HOST", video_link_host().c_str(), 1);
  setenv("CURL_CA_BUNDLE", ca_file().c_str(), 1);
}

const SampleCatalogue& SampleService::catalogue() const {
  return impl_->catalogue;
}

std::string SampleService::item_file(const std::string& path) const {
  return impl_->item_bytes(normal_path(path));
}

void SampleService::prepare_pictures() {
  impl_->pictures.prepare_all();
}

std::vector<std::string> SampleService::game_folder_paths() const {
  std::set<std::string> folders = {"res/dota/character/hero/", "res/dota/character/mount/"};
  std::vector<std::string> files;
  for (const SampleSkin& other : impl_->catalogue.others) {
    std::string target = other.target_path.substr(1) + "/";
    std::replace(target.begin(), target.end(), '\\', '/');
    folders.insert(target);
    if (other.bundle) {
      for (const BundleEntry& entry : bundle_entries()) {
        if (!entry.game_path.empty()) {
          files.push_back(target + entry.game_path);
        }
      }
    }
  }
  std::vector<std::string> paths(folders.begin(), folders.end());
  std::set<std::string> seen;
  for (const std::string& file : files) {
    if (seen.insert(file).second) {
      paths.push_back(file);
    }
  }
  return paths;
}

bool SampleService::create_game_folder(const std::filesystem::path& folder) const {
  std::error_code error;
  for (const std::string& relative : game_folder_paths()) {
    std::filesystem::path path = folder / std::filesystem::u8path(relative);
    if (relative.back() == '/') {
      std::filesystem::create_directories(path, error);
      if (error) {
        return false;
      }
      continue;
    }
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string content = game_file_content(relative);
    if (error || !out.write(content.data(), static_cast<std::streamsize>(content.size()))) {
      return false;
    }
  }
  return true;
}

std::string SampleService::game_file_content(const std::string& relative_path) {
  return "original game file " + relative_path + "\n";
}

void SampleService::set_version_text(const std::string& text) {
  std::lock_guard lock(impl_->mutex);
  impl_->version_text = text;
}
void SampleService::set_online_count(const std::string& utf8) {
  std::lock_guard lock(impl_->mutex);
  impl_->online_count = utf8;
}
void SampleService::set_video_count(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->video_count = count;
}
void SampleService::set_stalled(bool stalled) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stalled = stalled;
  }
  impl_->stall_changed.notify_all();
}
void SampleService::set_pictures_stalled(bool stalled) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->pictures_stalled = stalled;
  }
  impl_->stall_changed.notify_all();
}
void SampleService::set_picture_rate(int bytes_per_second) {
  std::lock_guard lock(impl_->mutex);
  impl_->picture_rate = bytes_per_second;
}
void SampleService::log_requests(std::FILE* log) {
  std::lock_guard lock(impl_->mutex);
  impl_->request_log = log;
}
void SampleService::cut_path(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->cut_paths.insert(normal_path(path));
}
void SampleService::fail_path(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->failed_paths.insert(normal_path(path));
}
std::vector<std::string> SampleService::received_targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}
void SampleService::clear_received() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}
