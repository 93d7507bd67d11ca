#include "net/curl_easy.h"

#include "net/tls_trust.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Idle handles beyond this many are closed, oldest first.
constexpr size_t max_idle_handles = 16;

// "scheme://host:port" of an address, lower-case; enough to tell servers apart.
std::string origin_of(std::string_view address) {
  size_t start = address.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = address.find_first_of("/?#", start);
  std::string origin(address.substr(0, end));
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

// The handles no transfer holds, most recently used last.
class IdleHandles {
public:
  IdleHandles() = default;
  IdleHandles(const IdleHandles&) = delete;
  IdleHandles& operator=(const IdleHandles&) = delete;

  // One that last went to `origin`, else the one idle longest (its connections
  // are the least likely to be wanted), else null.
  CURL* take(const std::string& origin) {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) {
      return nullptr;
    }
    auto same = std::find_if(idle_.rbegin(), idle_.rend(),
                             [&](const Idle& idle) { return idle.origin == origin; });
    return remove(same != idle_.rend() ? std::next(same).base() : idle_.begin());
  }

  void give_back(CURL* handle, std::string origin) {
    std::vector<CURL*> surplus;
    {
      std::lock_guard lock(mutex_);
      idle_.push_back({handle, std::move(origin)});
      while (idle_.size() > max_idle_handles) {
        surplus.push_back(idle_.front().handle);
        idle_.pop_front();
      }
    }
    for (CURL* h : surplus) {
      curl_easy_cleanup(h);
    }
  }

private:
  struct Idle {
    CURL* handle;
    std::string origin;
  };
  CURL* remove(std::deque<Idle>::iterator at) {
    CURL* handle = at->handle;
    idle_.erase(at);
    return handle;
  }

  std::mutex mutex_;
  std::deque<Idle> idle_;
};

// Never destroyed: a transfer on a detached thread may still hand its handle
// back while the process leaves, after static destructors have run.
IdleHandles& idle_handles() {
  static IdleHandles& handles = *new IdleHandles;
  return handles;
}

void apply_defaults(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_use_shared_trust(handle);
}

void append(Bytes& body, const char* data, size_t length) {
  // As bytes, so that the copy is one block move rather than a conversion each.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  body.insert(body.end(), bytes, bytes + length);
}

void append(Text& body, const char* data, size_t length) {
  body.append(data, length);
}

template <typename Body> size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<CurlReceived<Body>*>(user);
  const size_t length = size * count;
  // The announced size is looked at once: refused when too big, else room is
  // made for all of it at once.
  curl_off_t announced = -1;
  if (!received->body_begun) {
    received->body_begun = true;
    curl_easy_getinfo(received->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  }
  if (announced > static_cast<curl_off_t>(max_reply_bytes) ||
      received->body.size() + length > max_reply_bytes) {
    received->body = Body();
    return 0;
  }
  if (announced > 0) {
    received->body.reserve(static_cast<size_t>(announced));
  }
  append(received->body, data, length);
  return length;
}

template <typename Body> size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<CurlReceived<Body>*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  // A status line opens a new response; only the last one is kept.
  if (line.rfind("HTTP/", 0) == 0) {
    received->headers.clear();
    received->headers_complete = false;
    received->body_begun = false;
  }
  received->headers += line + "\r\n";
  if (line.empty()) {
    received->headers_complete = true;
  }
  return size * count;
}

} // namespace

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy::CurlEasy() {
  curl_global_once();
  handle_ = curl_easy_init();
  if (handle_ != nullptr) {
    apply_defaults(handle_);
  }
}

CurlEasy::CurlEasy(std::string_view address) : borrowed_(true), origin_(origin_of(address)) {
  curl_global_once();
  handle_ = idle_handles().take(origin_);
  if (handle_ == nullptr) {
    handle_ = curl_easy_init();
  }
  if (handle_ != nullptr) {
    apply_defaults(handle_);
  }
}

CurlEasy::~CurlEasy() {
  if (handle_ == nullptr) {
    return;
  }
  if (!borrowed_) {
    curl_easy_cleanup(handle_);
    return;
  }
  // Connections, TLS sessions and resolved names stay with the handle; options
  // and cookies do not. Resetting alone would keep the cookie engine and its jar.
  curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, nullptr);
  curl_easy_reset(handle_);
  idle_handles().give_back(handle_, std::move(origin_));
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

void curl_give_up_when_silent(CURL* handle) {
  constexpr long silence_seconds = 20;
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, silence_seconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, silence_seconds);
}

template <typename Body> void curl_capture(CURL* handle, CurlReceived<Body>& received) {
  received.handle = handle;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body<Body>);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header<Body>);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);
}

template void curl_capture(CURL*, CurlReceived<Bytes>&);
template void curl_capture(CURL*, CurlReceived<Text>&);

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
