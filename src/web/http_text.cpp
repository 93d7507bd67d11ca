#include "web/http_text.h"

#include "kit/kit.h"
#include "net/curl_easy.h"
#include "runtime/text_ops.h"
#include "web/header_helpers.h"
#include "web/regex_matcher.h"

#include "runtime/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

namespace {

const Text crlf = "\r\n";

struct DefaultHeader {
  const char* line;
  const char* search;
  bool post_only;
};

const DefaultHeader default_headers[] = {
    {"User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
     "User-Agent: ", false},
    {"Accept: text/html, application/xhtml+xml, */*", "Accept: ", false},
    {"Accept-Encoding: gbk, GB2312", "Accept-Encoding: ", false},
    {"Accept-Language: zh-cn", "Accept-Language: ", false},
    {"Content-Type: application/x-www-form-urlencoded", "Content-Type:", true},
    {"Cache-Control: no-cache", "Cache-Control: ", false},
};

// The parts of an http or https address the request is made of.
struct Target {
  bool secure = false;
  std::string host; // IPv6 literals keep their brackets
  long port = 0;
  std::string object; // path and query; "/" when the address has no path
};

bool parse_target(const Text& url, Target& target) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) {
    return false;
  }
  Text scheme = text_to_lower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") {
    return false;
  }
  target.secure = scheme == "https";
  size_t start = scheme_end + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // A user name or password inside the address is not used.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    authority.erase(0, at + 1);
  }
  size_t host_end = authority[0] == '[' ? authority.find(']') : authority.find(':');
  if (authority.empty() || (authority[0] == '[' && host_end == std::string::npos)) {
    return false;
  }
  if (authority[0] == '[') {
    ++host_end;
  }
  target.host = authority.substr(0, host_end);
  std::string port = host_end < authority.size() ? authority.substr(host_end) : "";
  if (target.host.empty() || (!port.empty() && port[0] != ':')) {
    return false;
  }
  target.port = target.secure ? 443 : 80;
  if (port.size() > 1) {
    port.erase(0, 1);
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
        std::stol(port) < 1 || std::stol(port) > 65535) {
      return false;
    }
    target.port = std::stol(port);
  }
  // With no path the query goes unsent as well. The fragment stays with the client.
  target.object = "/";
  if (end != std::string::npos && url[end] == '/') {
    target.object = escape_unsafe_target_bytes(url.substr(end, url.find('#', end) - end));
  }
  return true;
}

Text build_header_block(const HttpRequestOptions& o, const Text& cookies) {
  Text block = o.extra_headers.empty() ? "" : o.extra_headers + crlf;
  if (o.complete_headers) {
    for (const DefaultHeader& h : default_headers) {
      if ((!h.post_only || o.method == 1) && find_text(block, h.search, 1, true) == -1) {
        block += Text(h.line) + crlf;
      }
    }
  }
  if (o.normalize_header_names) {
    block = normalize_header_block(block);
  }
  if (find_text(block, "Connection") != -1 && header_value(block, "Connection") == "keep-alive") {
    block = replace_subtext(block, "Connection: keep-alive" + crlf, "");
  }
  if (find_text(block, "Cookie:", 1, true) == -1 && !cookies.empty()) {
    if (find_text(cookies, "Cookie:", 1, true) != -1) {
      block += crlf + cookies + crlf;
    } else {
      block += crlf + "Cookie: " + cookies + crlf;
    }
  }
  return block;
}

// The body read in `charset` and turned into GBK, or nothing when iconv does not
// know the charset. Undecodable bytes become U+FFFD (a "?" in GBK).
bool decode_body(std::string_view body, const Text& charset, Text& decoded) {
  iconv_t converter = thread_converter(charset.c_str(), "UTF-8");
  if (converter == nullptr) {
    return false;
  }
  std::string utf8;
  char* in = const_cast<char*>(body.data());
  size_t in_left = body.size();
  char buffer[4096];
  while (in_left > 0) {
    char* out = buffer;
    size_t out_left = sizeof buffer;
    size_t r = iconv(converter, &in, &in_left, &out, &out_left);
    utf8.append(buffer, static_cast<size_t>(out - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      utf8 += "\xEF\xBF\xBD";
      ++in;
      --in_left;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // A byte-order mark is no part of the page.
  if (utf8.rfind("\xEF\xBB\xBF", 0) == 0) {
    utf8.erase(0, 3);
  }
  decoded = gbk_from_utf8(utf8);
  return true;
}

bool connect_failure(CURLcode code) {
  switch (code) {
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
  case CURLE_SEND_ERROR:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
  case CURLE_SSL_CRL_BADFILE:
  case CURLE_SSL_ENGINE_INITFAILED:
  case CURLE_USE_SSL_FAILED:
  case CURLE_SEND_FAIL_REWIND:
    return true;
  default:
    return false;
  }
}

bool is_followed_redirect(const CurlReceived<Text>& received, bool no_redirect) {
  if (no_redirect || received.headers.size() < 12) {
    return false;
  }
  std::string_view code(received.headers.data() + 9, 3);
  bool redirect = code == "301" || code == "302" || code == "303" || code == "307" || code == "308";
  return redirect && find_text(received.headers, crlf + "Location:", 1, true) != -1;
}

} // namespace

Text http_request_text(const Text& url, const HttpRequestOptions& o) {
  RegexMatcher matcher;
  // Refused credential, cookie and redirect options return at once, without
  // dispatching events.
  auto fail = [&o](std::string_view text, bool dispatch_events = true) {
    if (dispatch_events) {
      process_pending_events();
    }
    if (o.status_text != nullptr) {
      *o.status_text = gbk(text);
    }
    return Text();
  };
  const Text cookies = o.cookies != nullptr ? *o.cookies : Text();

  // Only http and https addresses, split into host, port and request target.
  Target target;
  if (!parse_target(url, target)) {
    return fail("701 解析URL地址失败!");
  }

  // Session, with the proxy (for an http address only http traffic uses it,
  // which is what a proxy for every scheme amounts to here).
  CurlEasy curl(url);
  if (!curl) {
    return fail("702 创建WinHttp会话失败!");
  }
  CURL* h = curl.get();
  if (!o.proxy.empty() &&
      curl_easy_setopt(h, CURLOPT_PROXY, ("http://" + o.proxy).c_str()) != CURLE_OK) {
    return fail("702 创建WinHttp会话失败!");
  }

  // Time-outs: resolving and connecting, then at most this long without data;
  // and twice this for the whole exchange, so that a reply that trickles in ends.
  long timeout_ms = o.timeout_seconds > 0 ? o.timeout_seconds * 1000L : 30000L;
  if (curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, timeout_ms / 1000)) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 2 * timeout_ms) != CURLE_OK) {
    return fail("705 设置超时时间失败!");
  }

  // Connection target.
  std::string address = std::string(target.secure ? "https://" : "http://") + target.host + ":" +
                        std::to_string(target.port) + target.object;
  if (curl_easy_setopt(h, CURLOPT_URL, address.c_str()) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) != CURLE_OK) {
    return fail("703 创建WinHttp连接失败!");
  }

  // Verb and body; the body goes out with any verb, GET included.
  Bytes body = !o.post_bytes.empty() ? o.post_bytes : to_bytes(o.post_text);
  if (!curl_set_verb_and_body(h, http_verb(o.method), body.empty() ? nullptr : &body)) {
    return fail("704 创建WinHttp请求失败!");
  }

  // Basic credentials for the server and the proxy.
  if (!o.user.empty() && !o.password.empty() &&
      (curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC) != CURLE_OK ||
       curl_easy_setopt(h, CURLOPT_USERNAME, o.user.c_str()) != CURLE_OK ||
       curl_easy_setopt(h, CURLOPT_PASSWORD, o.password.c_str()) != CURLE_OK)) {
    return fail("706 设置服务器凭证失败!", false);
  }
  if (!o.proxy_user.empty() && !o.proxy_password.empty() &&
      (curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_BASIC) != CURLE_OK ||
       curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, o.proxy_user.c_str()) != CURLE_OK ||
       curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, o.proxy_password.c_str()) != CURLE_OK)) {
    return fail("707 设置代理凭证失败!", false);
  }

  // Certificates are always verified (CurlEasy). Without the caller's cookies
  // curl keeps none of its own; given cookies, its cookie handling is on so that
  // a cookie a redirect sets goes along to the followed request, as the Windows
  // session does. The jar ends with the request.
  if (!cookies.empty() && curl_easy_setopt(h, CURLOPT_COOKIEFILE, "") != CURLE_OK) {
    return fail("708 禁止自动设置Cookies失败!", false);
  }

  // Redirects.
  if (curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, o.no_redirect ? 0L : 1L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    return fail("709 重定向设置失败!", false);
  }

  // Header block; curl adds nothing but Host and, for a body, Content-Length.
  Text block = build_header_block(o, cookies);
  CurlHeaderList header_list;
  bool headers_ok = true;
  for (const Text& line : split_text(block, crlf)) {
    headers_ok = headers_ok && (line.empty() || header_list.append(line));
  }
  if (!headers_ok || !header_list.suppress_curl_defaults() ||
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get()) != CURLE_OK) {
    return fail("710 设置协议头失败!");
  }

  // Send, wait for the response, read the body. A header block cut short is no
  // response, whatever curl made of it.
  CurlReceived<Text> received;
  curl_capture(h, received);
  CURLcode code = curl_easy_perform(h);
  bool have_response = received.headers_complete && !is_followed_redirect(received, o.no_redirect);
  if (code == CURLE_OK && !have_response) {
    return fail("712 服务器未响应!");
  }
  if (code != CURLE_OK && !have_response) {
    long sent = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
    return fail(connect_failure(code) || sent == 0 ? "711 发送请求失败!" : "712 服务器未响应!");
  }
  bool read_failed = code != CURLE_OK;
  if (read_failed) {
    // The body is cut short: say so rather than report the status line.
    fail("713 读取数据失败!");
  }

  // Raw headers and status.
  const Text& headers = received.headers;
  if (o.response_headers != nullptr) {
    *o.response_headers = headers;
  }
  if (o.status_text != nullptr && !read_failed) {
    int line_end = find_text(headers, crlf, 10);
    *o.status_text = text_mid(headers, 10, line_end == -1 ? 0 : line_end - 10);
  }

  // Cookies and Location, line by line.
  Text cookies_out = o.cookies_out != nullptr ? *o.cookies_out : Text();
  for (const Text& line : split_text(headers, crlf)) {
    if (std::optional<Text> cookie = set_cookie_value(line)) {
      cookies_out += *cookie + "; ";
    }
    if (compare_text(text_left(line, 10), "Location: ", false) == 0 &&
        o.redirect_location != nullptr) {
      *o.redirect_location = text_mid(line, 11, text_length(line));
    }
    process_pending_events();
  }
  // The cookies received as one list, merged with the ones sent when asked.
  if (text_right(cookies_out, 2) == "; ") {
    cookies_out.resize(cookies_out.size() - 2);
  }
  if (o.merge_cookies && !cookies.empty()) {
    Text merged_into = cookies;
    cookies_out = merge_cookie_strings(merged_into, cookies_out);
    *o.cookies = merged_into;
  }
  if (o.cookies_out != nullptr) {
    *o.cookies_out = cookies_out;
  }

  // The body as received; it becomes the text below, which ends at its first
  // zero byte.
  Text result = std::move(received.body);
  if (o.response_bytes != nullptr) {
    o.response_bytes->assign(result.begin(), result.end());
  }

  // A page in another charset is decoded and turned into GBK.
  // The expression cannot match without "charset=", and most answers have none.
  const Text head = result.substr(0, std::min(result.find('\0'), size_t{1024}));
  if (find_text(head, "charset=", 1, true) != -1 &&
      matcher.execute("<meta.+?charset=[^\\w]?([-\\w]+)", head)) {
    Text charset = matcher.submatch_text(1, 1);
    if (!charset.empty() && charset != "gbk" && charset != "gb2312") {
      // Windows reads both Chinese names, in any case, as code page 936.
      bool windows_gbk =
          compare_text(charset, "gbk", false) == 0 || compare_text(charset, "gb2312", false) == 0;
      Text decoded;
      if (decode_body(result, windows_gbk ? "CP936" : charset, decoded)) {
        result = std::move(decoded);
      }
      process_pending_events();
    }
  }
  result.resize(std::min(result.find('\0'), result.size()));

  process_pending_events();
  return result;
}
