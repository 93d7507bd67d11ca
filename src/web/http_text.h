#pragma once
// The text request: one HTTP or HTTPS exchange whose body comes back as GBK text.
// It builds the request's header block (the caller's lines, the default headers,
// name normalisation, cookies), collects the last response's raw headers, status,
// cookies and Location, and re-decodes a page that declares another charset in a
// <meta> tag within its first 1024 bytes. Failures never throw: the result is ""
// and `status_text` receives a numbered error text.
#include "runtime/text.h"

// Every option may be left as it is. Pointers are outputs (or in-outs) the caller
// wants written; null means not given. Outputs are not cleared on entry.
struct HttpRequestOptions {
  int method = 0;          // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT
  Text post_text;          // the body when post_bytes is empty
  Text* cookies = nullptr; // "a=1; b=2" to send; receives the merged list
  Text* cookies_out = nullptr;      // the response's cookies are appended to it
  Text extra_headers;               // lines separated by CRLF; they open the block
  Text* response_headers = nullptr; // the raw header block of the last response
  bool no_redirect = false;
  Text user; // Basic credentials for the server (both must be given)
  Text password;
  Text proxy; // "host:port"; "" connects directly
  Text proxy_user;
  Text proxy_password;
  int timeout_seconds = 0; // 0 or less: 30 seconds; the whole exchange may take twice this
  Text* redirect_location = nullptr; // the response's Location value
  Text* status_text = nullptr;       // "200 OK", or the error text
  Bytes* response_bytes = nullptr;   // the body as received
  bool merge_cookies = true;
  bool complete_headers = true;
  Bytes post_bytes; // the body; wins over post_text when not empty
  bool normalize_header_names = true;
};

// The response body as text, up to its first zero byte (re-decoded when the page
// declares a charset other than gbk or gb2312); "" on failure. A body larger
// than 32 MiB is dropped as a failed read ("713 ...").
Text http_request_text(const Text& url, const HttpRequestOptions& options = {});
