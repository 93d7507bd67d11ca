#pragma once
// One libcurl easy handle, held by one transfer at a time. The handle comes with
// the program's TLS trust applied (certificates and host names are always
// verified against the shared CAs) and with signals off so worker threads may
// use it; the caller sets every other option afresh.
#include "runtime/text.h"

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

class CurlEasy {
public:
  // A handle of its own, closed with this object: for a transfer run by a multi
  // handle, which keeps its connections there.
  CurlEasy();
  // A handle for a transfer to `address`, taken from the idle handles of earlier
  // transfers when there is one; it goes back, its options cleared, when this
  // object goes. Each idle handle keeps its open connections, and one that last
  // went to the same scheme, host and port is preferred, so the requests to a
  // server ride on a few connections. Each handle is used by one thread at a
  // time: libcurl does not support one connection cache across threads. Cookies
  // never go from one transfer to the next.
  explicit CurlEasy(std::string_view address);
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  // Null when libcurl could not create a handle.
  CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

private:
  CURL* handle_ = nullptr;
  bool borrowed_ = false;
  std::string origin_;
};

// A curl_slist of request header lines, owned.
class CurlHeaderList {
public:
  CurlHeaderList() = default;
  ~CurlHeaderList() { curl_slist_free_all(list_); }
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  // False when curl could not store the line.
  bool append(const std::string& line);
  // Adds "Name:" markers so curl sends none of its own default headers (Accept,
  // Expect, Content-Type for a body, Proxy-Connection); a line of the caller's
  // with one of those names still goes out.
  bool suppress_curl_defaults();
  curl_slist* get() const { return list_; }

private:
  curl_slist* list_ = nullptr;
};

// Replies held in memory are refused beyond this many bytes; catalogues and
// pictures are far smaller. Downloads to files have no such bound.
constexpr size_t max_reply_bytes = 32u << 20;

// What a transfer received: the body, and the header block of the last response
// (its status line and header lines, each ended by CRLF, then an empty line).
// Responses before the last one (1xx, redirects that were followed) are dropped.
// A body that is announced or grows beyond max_reply_bytes is dropped and the
// transfer fails as a write error. `Body` is Bytes or Text, whichever the
// caller hands on, so the body is never copied into another container.
template <typename Body> struct CurlReceived {
  Body body;
  std::string headers;
  bool headers_complete = false; // the empty line closing `headers` has arrived
  CURL* handle = nullptr;
  bool body_begun = false; // the last response's announced size has been looked at
};

// Points the handle's body and header callbacks at `received`.
template <typename Body> void curl_capture(CURL* handle, CurlReceived<Body>& received);

// The verb of the requests' method numbers: 0 GET, 1 POST, 2 HEAD, 3 PUT,
// 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT; any other number is GET.
const char* http_verb(int method);

// Sets the verb and body the way the program's requests send them: a body goes
// out with any verb, GET included (with Content-Length); HEAD asks for no body.
// `body` null means no body at all (an empty one for POST). False when curl refused an option.
bool curl_set_verb_and_body(CURL* handle, const std::string& verb, const Bytes* body);

// Web addresses only (a file:// text must not read local files), following at
// most 10 redirects, which may not leave http and https either.
void curl_follow_web_only(CURL* handle);

// Gives the transfer up after 20 s without a connection, or once connected
// after 20 s without a byte: the reader and the downloads do not wait for ever.
void curl_give_up_when_silent(CURL* handle);

// The request target with spaces and control bytes percent-escaped, as the
// Windows HTTP stacks send them; curl refuses an address that holds them raw.
std::string escape_unsafe_target_bytes(const std::string& target);

// Runs curl_global_init once for the whole process; safe from any thread.
// CurlEasy calls it, so only code that uses other curl handles needs it.
void curl_global_once();
