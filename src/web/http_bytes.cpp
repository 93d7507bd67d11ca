#include "web/http_bytes.h"

#include "net/curl_easy.h"
#include "runtime/text_ops.h"
#include "web/header_helpers.h"
#include "web/text_helpers.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const Text crlf = "\r\n";
const char* const default_agent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr size_t header_buffer_size = 5000;

// Connection and silence limits: a server that says nothing cannot hold a
// picture's loader for ever (nor one that trickles: the caller's time_limit_ms).
constexpr long connect_timeout_seconds = 60;
constexpr long silence_timeout_seconds = 30;

// The cookies that requests without their own cookies send and keep, shared by
// every such request of the process, as a browser session would. Each request
// works on a jar of its own, filled from here before and read back after, since
// libcurl does not support one jar across threads.
class CookieStore {
public:
  // Fills the handle's jar with the store's cookies, which it gives back; a
  // redirect's cookies join the jar.
  std::map<std::string, std::string> load_into(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    std::lock_guard lock(mutex_);
    for (const auto& [key, line] : lines_) {
      curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());
    }
    return lines_;
  }
  // Takes the jar back: what the server set or changed is kept, what it expired
  // or deleted goes, and cookies that other requests added meanwhile stay.
  void keep_from(CURL* handle, const std::map<std::string, std::string>& loaded) {
    std::map<std::string, std::string> now = jar_lines(handle);
    std::lock_guard lock(mutex_);
    for (const auto& [key, line] : loaded) {
      if (now.count(key) == 0) {
        lines_.erase(key);
      }
    }
    for (auto& [key, line] : now) {
      lines_[key] = std::move(line);
    }
  }

private:
  // The jar's cookies in curl's one-line form, by domain, path and name.
  static std::map<std::string, std::string> jar_lines(CURL* handle) {
    std::map<std::string, std::string> lines;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &list) != CURLE_OK) {
      return lines;
    }
    for (curl_slist* item = list; item != nullptr; item = item->next) {
      std::string line = item->data;
      // Domain, tail match, path, secure, expiry, name, value; the value may be empty.
      std::vector<std::string> fields;
      for (size_t start = 0, tab = 0; tab != std::string::npos; start = tab + 1) {
        tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
      }
      if (fields.size() == 7) {
        Text domain = replace_subtext(fields[0], "#HttpOnly_", "");
        lines[domain + "\t" + fields[2] + "\t" + fields[5]] = std::move(line);
      }
    }
    curl_slist_free_all(list);
    return lines;
  }

  std::mutex mutex_;
  std::map<std::string, std::string> lines_;
};

// Never destroyed: a request on a detached thread may still use it while the process leaves.
CookieStore& shared_cookie_store() {
  static CookieStore& store = *new CookieStore;
  return store;
}

// curl asks at least once a second, also while nothing arrives.
int end_when_abandoned(void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(abandon)->load() ? 1 : 0;
}

Text cookies_from_headers(const Text& headers) {
  Text cookies;
  for (const Text& line : split_text(headers, crlf)) {
    if (std::optional<Text> cookie = set_cookie_value(line)) {
      cookies += *cookie + "; ";
    }
  }
  return text_left(cookies, text_length(cookies) - 2);
}

} // namespace

Bytes http_request_bytes(const Text& url, const HttpBytesRequestOptions& o) {
  // The caller's header lines, normalised and handed back at once.
  Text headers = o.extra_headers != nullptr ? *o.extra_headers : Text();
  if (o.normalize_header_names) {
    headers = normalize_header_block(headers);
    if (o.extra_headers != nullptr) {
      *o.extra_headers = headers;
    }
  }
  const std::string verb = http_verb(o.method);
  const bool secure = text_to_lower(text_left(url, 8)) == "https://";

  // Agent: the caller's User-Agent line, if any, names it.
  Text agent = default_agent;
  if (find_text(headers, "User-Agent:", 1, true) != -1) {
    agent = trim_both_ends(text_between(headers + crlf, "User-Agent:", crlf));
    if (agent.empty()) {
      agent = text_after_colon(headers);
    }
  }

  // Session, direct or through the proxy.
  const bool uses_store = o.cookies == nullptr;
  CurlEasy curl(url);
  if (!curl) {
    return {};
  }
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, silence_timeout_seconds);
  // At least 1 ms: curl reads 0 as no limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(o.time_limit_ms)));
  if (o.abandon != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, end_when_abandoned);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(o.abandon));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (!o.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, ("http://" + o.proxy).c_str());
  }

  // Connection and request. Certificates are verified (CurlEasy).
  const Text host = url_host(url);
  if (host.empty()) {
    return {};
  }
  const Text path = url_path(url);
  std::string address = std::string(secure ? "https://" : "http://") + host + ":" +
                        std::to_string(url_port(url)) +
                        escape_unsafe_target_bytes(path.substr(0, path.find('#')));
  if (curl_easy_setopt(h, CURLOPT_URL, address.c_str()) != CURLE_OK) {
    return {};
  }
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, o.no_redirect ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  std::map<std::string, std::string> loaded;
  if (uses_store) {
    loaded = shared_cookie_store().load_into(h);
  }

  // Default headers, each only when the block lacks it.
  if (o.complete_headers) {
    if (headers.empty()) {
      headers = "Accept: */*";
    }
    if (find_text(headers, "Accept:", 1, true) == -1) {
      headers += "\r\nAccept: */*";
    }
    if (find_text(headers, "Referer:", 1, true) == -1) {
      headers += "\r\nReferer: " + url;
    }
    if (find_text(headers, "Accept-Language:", 1, true) == -1) {
      headers += "\r\nAccept-Language: zh-cn";
    }
    if (o.method == 1 && find_text(headers, "Content-Type:", 1, true) == -1) {
      headers += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
  }
  // The caller's cookies go last.
  if (o.cookies != nullptr && !o.cookies->empty()) {
    headers +=
        find_text(*o.cookies, "Cookie:") != -1 ? crlf + *o.cookies : crlf + "Cookie: " + *o.cookies;
  }
  if (o.extra_headers != nullptr) {
    *o.extra_headers = headers;
  }

  // Send: a GET goes without a body, every other verb with post_bytes (or
  // post_text's bytes, which post_bytes then keeps).
  CurlHeaderList header_list;
  for (const Text& line : split_text(headers, crlf)) {
    if (!line.empty()) {
      header_list.append(line);
    }
  }
  header_list.suppress_curl_defaults();
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  Bytes body;
  if (verb != "GET") {
    body = o.post_bytes != nullptr ? *o.post_bytes : Bytes();
    if (body.empty()) {
      body = to_bytes(o.post_text);
    }
    if (o.post_bytes != nullptr) {
      *o.post_bytes = body;
    }
  }
  curl_set_verb_and_body(h, verb, verb == "GET" ? nullptr : &body);

  // Read whatever arrives; a failure mid-body keeps the bytes read so far, a
  // body too big to hold is dropped.
  CurlReceived<Bytes> received;
  curl_capture(h, received);
  curl_easy_perform(h);
  if (uses_store) {
    shared_cookie_store().keep_from(h, loaded);
  }

  // The response headers, when they fit the 5000-byte buffer with its zero.
  Text response_headers(header_buffer_size, ' ');
  if (received.headers_complete && received.headers.size() < header_buffer_size) {
    response_headers = received.headers;
  }
  if (o.response_headers != nullptr) {
    *o.response_headers = response_headers;
  }

  // The cookies the response set, merged with the ones sent when asked.
  Text cookies_out = cookies_from_headers(response_headers);
  if (o.merge_cookies && o.cookies != nullptr) {
    Text sent = *o.cookies;
    cookies_out = merge_cookie_strings(sent, cookies_out);
  }
  if (o.cookies_out != nullptr) {
    *o.cookies_out = cookies_out;
  }
  return std::move(received.body);
}

Text url_host(const Text& url, bool root_domain_only, bool keep_port,
              std::optional<int> label_count) {
  Text v = text_to_lower(url);
  if (!label_count) {
    if (text_right(v, 1) != "/") {
      v += "/";
    }
    if (text_left(v, 8) == "https://") {
      v = text_between(v, "https://", "/");
    } else {
      if (find_text(v, "http://") == -1) {
        v = "http://" + v;
      }
      v = text_between(v, "http://", "/");
    }
    if (root_domain_only) {
      std::vector<Text> labels = split_text(v, ".");
      if (labels.size() >= 2) {
        v = labels[labels.size() - 2] + "." + labels.back();
      }
    }
  } else {
    v = replace_subtext(replace_subtext(v, "http://", ""), "https://", "");
    int slash = find_text(v, "/");
    if (slash != -1) {
      v = text_left(v, slash - 1);
    }
    // Dots from the right, a dot in the last character not counted.
    std::vector<size_t> dots;
    for (size_t i = v.size() < 2 ? 0 : v.size() - 1; i-- > 0;) {
      if (v[i] == '.') {
        dots.push_back(i);
      }
    }
    size_t k = static_cast<size_t>(std::max(*label_count, 0));
    if (root_domain_only) {
      if (k < dots.size()) {
        v = v.substr(dots[k] + 1);
      }
    } else if (k + 1 < dots.size()) {
      v = v.substr(dots[k + 1] + 1);
    }
  }
  if (!keep_port) {
    int colon = find_text(v, ":");
    if (colon != -1) {
      v = text_left(v, colon - 1);
    }
  }
  return v;
}

int url_port(const Text& url) {
  Text host = url_host(url, false, true);
  int colon = find_text_reverse(host, ":");
  if (colon != -1) {
    Text digits = text_mid(host, colon + 1, text_length(host));
    int port = 0;
    for (size_t i = 0; i < digits.size() && digits[i] >= '0' && digits[i] <= '9' && port < 100000;
         ++i) {
      port = port * 10 + (digits[i] - '0');
    }
    return port;
  }
  return text_to_lower(text_left(url, 5)) == "https" ? 443 : 80;
}

Text url_path(const Text& url) {
  int host_at = find_text(url, url_host(url), 1, true);
  int slash = find_text(url, "/", host_at == -1 ? 1 : host_at);
  return slash == -1 ? Text("/") : text_mid(url, slash, text_length(url));
}

Text text_after_colon(const Text& text) {
  int colon = find_text(text, ":");
  return colon == -1 ? Text() : trim_both_ends(text_mid(text, colon + 1, text_length(text)));
}
