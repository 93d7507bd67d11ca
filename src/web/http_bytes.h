#pragma once
// The bytes request: one HTTP or HTTPS exchange whose body comes back as bytes
// (the cards' pictures). It completes the caller's header lines with Accept,
// Referer and Accept-Language, sends cookies, and collects the response's raw
// headers and cookies. No error texts: a request that fails gives empty bytes.
#include "runtime/text.h"

#include <atomic>
#include <optional>

// Every option may be left as it is. Pointers are the caller's variables that
// the request reads and writes; null means not given.
struct HttpBytesRequestOptions {
  int method = 0; // 0 GET .. 7 CONNECT as in the text request; others count as 0
  Text post_text; // the body when post_bytes is empty
  // Given (even ""), these cookies are sent instead of the shared cookie store's
  // and may be merged into cookies_out; not given, the store sends and keeps them.
  const Text* cookies = nullptr;
  Text* cookies_out = nullptr;      // the response's cookies, "a=1; b=2"
  Text* extra_headers = nullptr;    // in: lines separated by CRLF; out: the block sent
  Text* response_headers = nullptr; // the raw response headers, or 5000 spaces
  bool no_redirect = false;
  Bytes* post_bytes = nullptr; // in: the body; out: the body sent (other verbs than GET)
  Text proxy;                  // "host:port"; "" connects directly
  bool merge_cookies = true;
  bool complete_headers = true;
  bool normalize_header_names = true;
  // The longest the whole exchange may take, connecting included; a reply still
  // arriving then ends as a time-out does. 0 or less counts as 1 ms.
  int time_limit_ms = 60000;
  // Given, the exchange ends soon after this turns true (within a second while
  // the server is silent), as a time-out does.
  const std::atomic<bool>* abandon = nullptr;
};

// The response body; empty when nothing could be read or the body is larger
// than 32 MiB. A body cut short, by the server or a time-out, gives the bytes
// read until then.
Bytes http_request_bytes(const Text& url, const HttpBytesRequestOptions& options = {});

// The host of an address, lower-case, without its port unless `keep_port`;
// `root_domain_only` keeps its last two labels (label_count + 1 with label_count).
Text url_host(const Text& url, bool root_domain_only = false, bool keep_port = false,
              std::optional<int> label_count = std::nullopt);
// The port written in the address, else 443 for https and 80 otherwise.
int url_port(const Text& url);
// From the first "/" after the host to the end (query and fragment too); "/" when none.
Text url_path(const Text& url);
// What follows the first ":", trimmed; "" without a ":".
Text text_after_colon(const Text& text);
