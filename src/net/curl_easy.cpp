#include "net/curl_easy.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace {

std::mutex trust_mutex;
// System CAs followed by the extra one; empty while no test added a CA.
std::shared_ptr<const std::string> extra_trust;

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<CurlReceived*>(user);
  received->body.insert(received->body.end(), data, data + size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<CurlReceived*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  // A status line opens a new response; only the last one is kept.
  if (line.rfind("HTTP/", 0) == 0) {
    received->headers.clear();
    received->headers_complete = false;
  }
  received->headers += line + "\r\n";
  if (line.empty()) {
    received->headers_complete = true;
  }
  return size * count;
}

std::string system_ca_path() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info != nullptr && info->cainfo != nullptr) {
    return info->cainfo;
  }
  return "/etc/ssl/certs/ca-certificates.crt";
}

} // namespace

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy::CurlEasy() {
  curl_global_once();
  handle_ = curl_easy_init();
  if (handle_ == nullptr) {
    return;
  }
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
  std::shared_ptr<const std::string> bundle;
  {
    std::lock_guard<std::mutex> lock(trust_mutex);
    bundle = extra_trust;
  }
  if (bundle) {
    // libcurl copies the blob, so the bundle may change after this point.
    curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &blob);
  }
}

CurlEasy::~CurlEasy() {
  if (handle_ != nullptr) {
    curl_easy_cleanup(handle_);
  }
}

bool CurlHeaderList::append(const std::string& line) {
  curl_slist* longer = curl_slist_append(list_, line.c_str());
  if (longer == nullptr) {
    return false;
  }
  list_ = longer;
  return true;
}

bool CurlHeaderList::suppress_curl_defaults() {
  return append("Accept:") && append("Expect:") && append("Content-Type:") &&
         append("Proxy-Connection:");
}

void curl_follow_web_only(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
}

void curl_capture(CURL* handle, CurlReceived& received) {
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);
}

const char* http_verb(int method) {
  static const char* const verbs[] = {"GET",     "POST",   "HEAD",  "PUT",
                                      "OPTIONS", "DELETE", "TRACE", "CONNECT"};
  return method >= 0 && method < 8 ? verbs[method] : "GET";
}

bool curl_set_verb_and_body(CURL* handle, const std::string& verb, const Bytes* body) {
  static const Bytes no_bytes;
  if (verb == "POST" && body == nullptr) {
    body = &no_bytes;
  }
  bool ok = true;
  if (verb == "HEAD") {
    ok = curl_easy_setopt(handle, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else if (body != nullptr) {
    // POSTFIELDS is not copied; the caller keeps the body alive for the transfer.
    ok = curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(body->size())) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_POSTFIELDS,
                          body->empty() ? "" : reinterpret_cast<const char*>(body->data())) ==
             CURLE_OK;
  }
  // POST stays curl's own verb, so a followed 301/302/303 turns into a GET as
  // browsers do; every other verb is named outright.
  if (ok && verb != "POST" && verb != "HEAD" && !(verb == "GET" && body == nullptr)) {
    ok = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, verb.c_str()) == CURLE_OK;
  }
  return ok;
}

std::string escape_unsafe_target_bytes(const std::string& target) {
  static const char hex[] = "0123456789ABCDEF";
  std::string escaped;
  for (char c : target) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      escaped += '%';
      escaped += hex[byte >> 4];
      escaped += hex[byte & 0x0F];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void trust_extra_ca_for_tests(const std::string& pem_path) {
  std::string bundle = read_whole_file(system_ca_path());
  if (!bundle.empty() && bundle.back() != '\n') {
    bundle += '\n';
  }
  bundle += read_whole_file(pem_path);
  std::lock_guard<std::mutex> lock(trust_mutex);
  extra_trust = std::make_shared<const std::string>(std::move(bundle));
}
