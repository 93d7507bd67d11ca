/*
 * Drives http_request_text against the local server and checks the text returned, the request the
 * server recorded and what the call writes through the option pointers. Here extra_headers,
 * post_text and post_bytes are held by value. status_text reports the outcome: the reply's status
 * line on success, or a numbered text on failure. The number is 701 for an empty, ftp or hostless
 * URL, 711 for a refused connection or a rejected certificate, and 712 when no response arrives.
 * It is 713 when the body is cut short, trickles past the limit or exceeds 32 MiB. The text stops
 * at the first NUL byte, and pages declaring another charset near their start are re-encoded.
 */
#include "web/http_text.h"

#include "support/local_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The default agent of this call, which differs from the one the bytes call sends.
const std::string agent_line =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n";
const std::string accept_line = "Accept: text/html, application/xhtml+xml, */*\r\n";
const std::string encoding_line = "Accept-Encoding: gbk, GB2312\r\n";
const std::string language_line = "Accept-Language: zh-cn\r\n";
const std::string form_line = "Content-Type: application/x-www-form-urlencoded\r\n";
const std::string cache_line = "Cache-Control: no-cache\r\n";
// The five lines added in this order when the caller supplies none of them; most rows below expect
// this tail unless a case replaces a line.
const std::string defaults = agent_line + accept_line + encoding_line + language_line + cache_line;

Reply ok_reply(const std::string& body) {
  return Reply{200, {}, body};
}

// The Host line leads every recorded block, and its port is the server's own.
std::string host_line(const LocalServer& server) {
  return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
}

TEST(HttpRequestText, UrlAloneSendsTheFiveDefaultLines) {
  LocalServer server([](const ReceivedRequest&) { return ok_reply("hello"); });
  Text status;
  HttpRequestOptions options;
  options.status_text = &status;
  EXPECT_EQ(http_request_text(server.url("/brx/yxmh/1.js?v=2"), options), "hello");
  EXPECT_EQ(status, "200 OK");
  ReceivedRequest r = server.last();
  EXPECT_EQ(r.request_line, "GET /brx/yxmh/1.js?v=2 HTTP/1.1");
  // The URL alone gives Host plus the five defaults, with no body and no Content-Length.
  EXPECT_EQ(r.header_block, host_line(server) + defaults);
  EXPECT_EQ(r.body, "");

  // Spaces in the address go out escaped rather than failing the request.
  EXPECT_EQ(http_request_text(server.url("/a b.js")), "hello");
  EXPECT_EQ(server.last().request_line, "GET /a%20b.js HTTP/1.1");
}

TEST(HttpRequestText, BuildsTheRequestFromItsOptions) {
  LocalServer server([](const ReceivedRequest&) { return ok_reply("ok"); });
  struct Case {
    const char* name;
    std::function<void(HttpRequestOptions&)> set;
    std::string request_line;
    std::string headers; // after the Host line
    std::string body;
  };
  Text cookie_a = "a=1";
  Text cookie_prefixed = "Cookie: z=9";
  const Case cases[] = {
      {"post adds the form type before Cache-Control",
       [](HttpRequestOptions& o) {
         // Content-Length follows the defaults and counts post_text, here 3 bytes.
         o.method = 1;
         o.post_text = "a=1";
       },
       "POST /p HTTP/1.1",
       agent_line + accept_line + encoding_line + language_line + form_line + cache_line +
           "Content-Length: 3\r\n",
       "a=1"},
      {"empty post", [](HttpRequestOptions& o) { o.method = 1; }, "POST /p HTTP/1.1",
       agent_line + accept_line + encoding_line + language_line + form_line + cache_line +
           "Content-Length: 0\r\n",
       ""},
      {"post keeps the caller's content type in any case",
       [](HttpRequestOptions& o) {
         // The caller's lower-case content-type is normalised and placed first, and it stops the
         // form type from being added.
         o.method = 1;
         o.extra_headers = "content-type: text/plain";
         o.post_text = "x";
       },
       "POST /p HTTP/1.1", "Content-Type: text/plain\r\n" + defaults + "Content-Length: 1\r\n",
       "x"},
      {"put gets no form type, post_bytes win over post_text",
       [](HttpRequestOptions& o) {
         // 3 selects PUT. The three bytes b, NUL, y all arrive, so the body is sent by length, not
         // as a C string.
         o.method = 3;
         o.post_text = "text";
         o.post_bytes = {'b', 0, 'y'};
       },
       "PUT /p HTTP/1.1", defaults + "Content-Length: 3\r\n", std::string("b\0y", 3)},
      {"a body goes out with GET too", [](HttpRequestOptions& o) { o.post_text = "q=1"; },
       "GET /p HTTP/1.1", defaults + "Content-Length: 3\r\n", "q=1"},
      {"unknown verb numbers send GET", [](HttpRequestOptions& o) { o.method = 8; },
       "GET /p HTTP/1.1", defaults, ""},
      {"negative verb number sends GET", [](HttpRequestOptions& o) { o.method = -1; },
       "GET /p HTTP/1.1", defaults, ""},
      {"delete", [](HttpRequestOptions& o) { o.method = 5; }, "DELETE /p HTTP/1.1", defaults, ""},
      {"extra headers open the block, normalised; a lower-case agent replaces the default",
       [](HttpRequestOptions& o) { o.extra_headers = "user-agent: X\r\nx-my-header: v"; },
       "GET /p HTTP/1.1",
       "User-Agent: X\r\nX-My-Header: v\r\n" + accept_line + encoding_line + language_line +
           cache_line,
       ""},
      {"a name that merely ends in User-Agent suppresses the default",
       [](HttpRequestOptions& o) { o.extra_headers = "X-User-Agent: y"; }, "GET /p HTTP/1.1",
       "X-User-Agent: y\r\n" + accept_line + encoding_line + language_line + cache_line, ""},
      {"nothing completed or normalised",
       [](HttpRequestOptions& o) {
         // With both switches off, the caller's text goes out as given, lower case included, and
         // no default line is added.
         o.extra_headers = "x-a: 1";
         o.complete_headers = false;
         o.normalize_header_names = false;
       },
       "GET /p HTTP/1.1", "x-a: 1\r\n", ""},
      {"no headers at all", [](HttpRequestOptions& o) { o.complete_headers = false; },
       "GET /p HTTP/1.1", "", ""},
      {"keep-alive is dropped",
       [](HttpRequestOptions& o) { o.extra_headers = "Connection: keep-alive"; }, "GET /p HTTP/1.1",
       defaults, ""},
      {"Keep-Alive in capitals is sent",
       [](HttpRequestOptions& o) { o.extra_headers = "Connection: Keep-Alive"; }, "GET /p HTTP/1.1",
       "Connection: Keep-Alive\r\n" + defaults, ""},
      {"cookies become a Cookie line at the end",
       [&cookie_a](HttpRequestOptions& o) { o.cookies = &cookie_a; }, "GET /p HTTP/1.1",
       defaults + "Cookie: a=1\r\n", ""},
      {"cookies that carry their own prefix go out as they are",
       [&cookie_prefixed](HttpRequestOptions& o) { o.cookies = &cookie_prefixed; },
       "GET /p HTTP/1.1", defaults + "Cookie: z=9\r\n", ""},
      {"a Cookie header of the caller keeps the cookies out",
       [&cookie_a](HttpRequestOptions& o) {
         // The caller's own cookie line, normalised, goes first and the cookies option is left
         // out, so only q=1 is sent.
         o.cookies = &cookie_a;
         o.extra_headers = "cookie: q=1";
       },
       "GET /p HTTP/1.1", "Cookie: q=1\r\n" + defaults, ""},
  };
  // The rows also pin that only Connection: keep-alive spelled in lower case is dropped. A body
  // from post_text goes out even with GET, and verb numbers outside the table, such as 8 or -1,
  // fall back to GET.
  for (const Case& c : cases) {
    HttpRequestOptions options;
    c.set(options);
    EXPECT_EQ(http_request_text(server.url("/p"), options), "ok") << c.name;
    ReceivedRequest r = server.last();
    EXPECT_EQ(r.request_line, c.request_line) << c.name;
    EXPECT_EQ(r.header_block, host_line(server) + c.headers) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

TEST(HttpRequestText, SendsBasicCredentialsAndRequestsSlashWithoutPath) {
  LocalServer server([](const ReceivedRequest&) { return ok_reply("ok"); });
  HttpRequestOptions options;
  options.user = "u";
  options.password = "p";
  // server.url("") has no path, so the query after it is dropped and the request line asks for /.
  EXPECT_EQ(http_request_text(server.url("") + "?ignored=1", options), "ok");
  EXPECT_EQ(server.last().request_line, "GET / HTTP/1.1");
  // dTpw is the Base64 form of u:p, the user and password joined by a colon.
  EXPECT_EQ(server.last().header("Authorization"), "Basic dTpw");
}

TEST(HttpRequestText, ReadsHeadersCookiesLocationAndBody) {
  LocalServer server([](const ReceivedRequest&) {
    return Reply{200,
                 {{"Set-Cookie", "a=1; path=/; HttpOnly"},
                  {"Set-Cookie", "b=2"},
                  {"set-cookie", "c=3"},
                  {"location", "/elsewhere"},
                  {"Content-Length", "7"}},
                 std::string("ab\0cdef", 7)};
  });
  Text cookies = "b=0; d=4";
  Text cookies_out, headers, location, status;
  Bytes body;
  HttpRequestOptions options;
  options.cookies = &cookies;
  options.cookies_out = &cookies_out;
  options.response_headers = &headers;
  options.redirect_location = &location;
  options.status_text = &status;
  options.response_bytes = &body;
  // The text ends at the NUL after ab, while response_bytes receives all seven bytes.
  EXPECT_EQ(http_request_text(server.url("/c"), options), "ab");
  EXPECT_EQ(headers, "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/; HttpOnly\r\nSet-Cookie: "
                     "b=2\r\nset-cookie: c=3\r\nlocation: /elsewhere\r\nContent-Length: 7\r\n\r\n");
  EXPECT_EQ(status, "200 OK");
  // The location header is found though spelled in lower case, unlike Set-Cookie, whose lower-case
  // line is not collected.
  EXPECT_EQ(location, "/elsewhere");
  EXPECT_EQ(cookies_out, "a=1; b=2; d=4");
  // Both cookies and cookies_out receive the merge: response cookies first, with b=0 overridden by
  // b=2, then the unset d=4.
  EXPECT_EQ(cookies, "a=1; b=2; d=4");
  EXPECT_EQ(body, Bytes({'a', 'b', 0, 'c', 'd', 'e', 'f'}));

  // Without cookies of the request nothing is merged; cookies_out is appended to.
  Text plain_out = "z=0; ";
  HttpRequestOptions plain;
  plain.cookies_out = &plain_out;
  http_request_text(server.url("/c"), plain);
  EXPECT_EQ(plain_out, "z=0; a=1; b=2");
}

TEST(HttpRequestText, FollowsRedirectsUnlessTold) {
  LocalServer server([](const ReceivedRequest& r) {
    if (r.target == "/old") {
      return Reply{302, {{"Location", "/new"}}, "moved"};
    }
    return ok_reply("new page");
  });
  Text headers, location;
  HttpRequestOptions followed;
  followed.response_headers = &headers;
  EXPECT_EQ(http_request_text(server.url("/old"), followed), "new page");
  // Two requests were made: the 302, and the followed GET, which carries only the defaults, with
  // no Referer and no cookies.
  ASSERT_EQ(server.received().size(), 2u);
  EXPECT_EQ(server.received()[1].request_line, "GET /new HTTP/1.1");
  EXPECT_EQ(server.received()[1].header_block, host_line(server) + defaults);
  // response_headers holds the final reply's block, not the 302's.
  EXPECT_EQ(headers, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");

  HttpRequestOptions stopped;
  stopped.no_redirect = true;
  stopped.redirect_location = &location;
  EXPECT_EQ(http_request_text(server.url("/old"), stopped), "moved");
  // When stopped, the call returns the 302 body and hands out its Location.
  EXPECT_EQ(location, "/new");
  EXPECT_EQ(server.received().size(), 3u);
}

TEST(HttpRequestText, ARedirectsCookieGoesAlongWhenTheCallerGaveCookies) {
  LocalServer server([](const ReceivedRequest& r) {
    if (r.target == "/login") {
      return Reply{302, {{"Set-Cookie", "session=s1; path=/"}, {"Location", "/home"}}, ""};
    }
    return ok_reply("home");
  });
  struct Case {
    Text cookies;
    std::string followed_cookies; // the Cookie lines of the followed request
  };
  const Case cases[] = {
      {"a=1", "Cookie: session=s1\r\nCookie: a=1\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Text cookies = c.cookies;
    HttpRequestOptions options;
    options.cookies = &cookies;
    // With cookies given, the followed request carries the redirect's session cookie beside the
    // caller's. With empty cookies, neither a session line nor an empty Cookie line appears.
    EXPECT_EQ(http_request_text(server.url("/login"), options), "home") << c.cookies;
    std::string cookie_lines;
    // Each candidate line is searched for separately, so this checks which lines were sent, not
    // their order.
    for (const Text& line :
         {std::string("Cookie: session=s1\r\n"), "Cookie: " + c.cookies + "\r\n"}) {
      if (server.last().header_block.find(line) != std::string::npos) {
        cookie_lines += line;
      }
    }
    EXPECT_EQ(cookie_lines, c.followed_cookies) << c.cookies;
  }
  // The cookie stays with the request that received it.
  Text other = "b=2";
  HttpRequestOptions options;
  options.cookies = &other;
  http_request_text(server.url("/home"), options);
  // A later request with other cookies carries only b=2, so the session cookie was not kept for
  // other calls.
  EXPECT_EQ(server.last().header_block, host_line(server) + defaults + "Cookie: b=2\r\n");
}

TEST(HttpRequestText, RequestsToOneServerShareAFewConnections) {
  LocalServer server([](const ReceivedRequest& r) { return ok_reply(r.target); });
  std::vector<std::thread> loaders;
  std::atomic<int> right{0};
  for (int t = 0; t < 4; ++t) {
    // Each reply echoes its target, so a reply handed to the wrong request would not count as
    // right.
    loaders.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string path = "/" + std::to_string(t) + "/" + std::to_string(i) + ".js";
        right += http_request_text(server.url(path)) == path ? 1 : 0;
      }
    });
  }
  for (std::thread& loader : loaders) {
    loader.join();
  }
  EXPECT_EQ(right, 100);
  EXPECT_EQ(server.received().size(), 100u);
  // 100 requests from four threads run over at most eight accepted connections.
  EXPECT_LE(server.connections_accepted(), 8);
  for (const ReceivedRequest& r : server.received()) {
    EXPECT_EQ(r.header_block, host_line(server) + defaults);
  }
}

TEST(HttpRequestText, ASilentServerEndsTheRequestAtItsTimeOut) {
  LocalServer server([](const ReceivedRequest&) { return Reply::silence(); });
  Text status;
  HttpRequestOptions options;
  // One second without a response ends the call with 712 and an empty result.
  options.timeout_seconds = 1;
  options.status_text = &status;
  EXPECT_EQ(http_request_text(server.url("/"), options), "");
  EXPECT_EQ(status, "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!");
}

// Without the limit on the whole exchange this reply would hold the call for
// 100 s; a byte every 10 ms is well above the 1-byte-a-second silence limit.
TEST(HttpRequestText, AReplyThatTricklesInEndsAtTwiceTheTimeOut) {
  const std::string page(10000, 'd');
  LocalServer server([&](const ReceivedRequest&) { return Reply::drip(page, 100); });
  Text status;
  Bytes received;
  HttpRequestOptions options;
  // status reports 713, as for a failed body read, and the text returned and response_bytes hold
  // the same prefix.
  options.timeout_seconds = 1;
  options.status_text = &status;
  options.response_bytes = &received;
  const auto start = std::chrono::steady_clock::now();
  const Text result = http_request_text(server.url("/"), options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(status, "713 \xB6\xC1\xC8\xA1\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC!");
  // Like a time-out in the body: the part read so far comes back.
  EXPECT_FALSE(result.empty());
  EXPECT_LT(result.size(), page.size());
  EXPECT_EQ(result, page.substr(0, result.size()));
  EXPECT_EQ(received, Bytes(result.begin(), result.end()));
}

TEST(HttpRequestText, RefusesABodyLargerThan32MiBAsAFailedRead) {
  constexpr uint64_t bound = 32u << 20;
  const Text read_failed = "713 \xB6\xC1\xC8\xA1\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC!";
  struct Case {
    std::string name;
    Reply reply;
    Text status;
    size_t length; // of the text that comes back
  };
  const Case cases[] = {
      // Refused on its announced length, before the bytes that came are kept.
      {"announced, cut off after a few bytes",
       Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\nabc"), read_failed, 0},
      {"announced", Reply::large(100u << 20, false), read_failed, 0},
      {"chunked, growing past the bound", Reply::large(bound + 1, true), read_failed, 0},
      {"exactly the bound", Reply::large(bound, false), "200 OK", bound},
  };
  for (const Case& c : cases) {
    LocalServer server([&c](const ReceivedRequest&) { return c.reply; });
    Text status;
    // received starts with three bytes to show that a refusal clears it to empty rather than
    // leaving the old content.
    Bytes received = {'o', 'l', 'd'};
    HttpRequestOptions options;
    options.status_text = &status;
    options.response_bytes = &received;
    // At exactly the bound the status is 200 OK, and the whole body comes back as text, since it
    // holds no NUL.
    EXPECT_EQ(http_request_text(server.url("/"), options).size(), c.length) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(received.size(), c.length) << c.name;
  }
}

TEST(HttpRequestText, RedecodesPagesThatDeclareAnotherCharset) {
  const std::string utf8_page = "<html><meta charset=\"utf-8\">\xE4\xB8\xAD\xE6\x96\x87";
  // The same two characters after conversion to GBK, the form in which a declared UTF-8 page comes
  // back.
  const std::string gbk_page = "<html><meta charset=\"utf-8\">\xD6\xD0\xCE\xC4";
  const std::string padding(1100, ' ');
  struct Case {
    const char* name;
    std::string body;
    Text expected;
  };
  // The charset counts only near the page start: with 1100 spaces in front, the UTF-8 bytes come
  // back unchanged. Declared UTF-8 and Big5 are converted, so the Big5 pair A4 A4 arrives as D6
  // D0. gbk and gb2312 in either case keep their bytes, including 81 40 under GB2312.
  const Case cases[] = {
      {"utf-8 near the start", utf8_page, gbk_page},
      {"utf-8 past byte 1024", padding + utf8_page, padding + utf8_page},
      {"http-equiv form",
       "<META http-equiv=Content-Type content=\"text/html; charset=UTF-8\">\xE4\xB8\xAD",
       "<META http-equiv=Content-Type content=\"text/html; charset=UTF-8\">\xD6\xD0"},
      {"gbk stays", "<meta charset=gbk>\xD6\xD0", "<meta charset=gbk>\xD6\xD0"},
      {"gb2312 stays", "<meta charset=gb2312>\xD6\xD0", "<meta charset=gb2312>\xD6\xD0"},
      {"GBK in capitals is decoded as GBK", "<meta charset=GBK>\xD6\xD0",
       "<meta charset=GBK>\xD6\xD0"},
      {"GB2312 in capitals keeps characters beyond GB2312", "<meta charset=GB2312>\x81\x40",
       "<meta charset=GB2312>\x81\x40"},
      {"big5 becomes GBK", "<meta charset=big5>\xA4\xA4", "<meta charset=big5>\xD6\xD0"},
      {"unknown charset leaves the page", "<meta charset=no-such-set>\xD6\xD0",
       "<meta charset=no-such-set>\xD6\xD0"},
  };
  for (const Case& c : cases) {
    LocalServer server([&c](const ReceivedRequest&) { return ok_reply(c.body); });
    EXPECT_EQ(http_request_text(server.url("/")), c.expected) << c.name;
  }
}

TEST(HttpRequestText, ReportsFailuresWithNumberedTexts) {
  // These servers fail in different places. no_answer sends nothing. cut_in_headers stops inside
  // the header block and so gives 712 like silence. cut_short stops inside the body, which gives
  // 713 along with its four bytes.
  LocalServer silent([](const ReceivedRequest&) { return Reply::no_answer(); });
  LocalServer cut_short([](const ReceivedRequest&) {
    return Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
  });
  LocalServer cut_in_headers(
      [](const ReceivedRequest&) { return Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Le"); });
  // A port with no listener, so the connection is refused and sending fails with 711.
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  struct Case {
    std::string url;
    Text status;
    Text result;
  };
  const Case cases[] = {
      {"", "701 \xBD\xE2\xCE\xF6URL\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC!", ""},
      {"ftp://127.0.0.1/file", "701 \xBD\xE2\xCE\xF6URL\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC!", ""},
      {"http://", "701 \xBD\xE2\xCE\xF6URL\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC!", ""},
      {refused, "711 \xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!", ""},
      {silent.url("/"), "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!", ""},
      {cut_in_headers.url("/"), "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!", ""},
      {cut_short.url("/"), "713 \xB6\xC1\xC8\xA1\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC!", "part"},
  };
  for (const Case& c : cases) {
    Text status = "untouched";
    Text headers = "untouched";
    HttpRequestOptions options;
    options.status_text = &status;
    options.response_headers = &headers;
    EXPECT_EQ(http_request_text(c.url, options), c.result) << c.url;
    EXPECT_EQ(status, c.status) << c.url;
    // Headers are handed out only when a response arrived.
    EXPECT_EQ(headers,
              c.result.empty() ? "untouched" : "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
        << c.url;
  }
}

TEST(HttpRequestText, VerifiesCertificates) {
  trust_local_ca();
  LocalServer trusted([](const ReceivedRequest&) { return ok_reply("secure"); },
                      LocalServer::Scheme::https);
  LocalServer untrusted([](const ReceivedRequest&) { return ok_reply("secure"); },
                        LocalServer::Scheme::https_untrusted);
  Text status;
  HttpRequestOptions options;
  options.status_text = &status;
  EXPECT_EQ(http_request_text(trusted.url("/v"), options), "secure");
  EXPECT_EQ(status, "200 OK");
  // The HTTPS request carries the same Host line and defaults as plain HTTP.
  EXPECT_EQ(trusted.last().header_block,
            "Host: 127.0.0.1:" + std::to_string(trusted.port()) + "\r\n" + defaults);
  // The untrusted certificate fails the call as a send failure, 711, before the server records any
  // request.
  EXPECT_EQ(http_request_text(untrusted.url("/v"), options), "");
  EXPECT_EQ(status, "711 \xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!");
  EXPECT_TRUE(untrusted.received().empty());
}

TEST(HttpRequestText, TheTrustedCasAreReadOnce) {
  trust_local_ca();
  // Every reply closes its connection, so each request makes a new TLS connection.
  LocalServer server(
      [](const ReceivedRequest&) {
        return Reply{200, {{"Connection", "close"}}, "s"};
      },
      LocalServer::Scheme::https);
  // The first TLS connection verifies against the bundle that CURL_CA_BUNDLE names.
  EXPECT_EQ(http_request_text(server.url("/1")), "s");
  // Read again, the bundle would now trust nothing.
  const std::string bundle = std::getenv("CURL_CA_BUNDLE");
  ::setenv("CURL_CA_BUNDLE", "/nonexistent/ca.pem", 1);
  // A second TLS connection still verifies, which holds only if the trusted set was kept from the
  // first read. The variable is then restored so later tests see the real bundle.
  EXPECT_EQ(http_request_text(server.url("/2")), "s");
  ::setenv("CURL_CA_BUNDLE", bundle.c_str(), 1);
  // Two accepted connections prove the second request did not reuse the first.
  EXPECT_EQ(server.connections_accepted(), 2);
}

} // namespace
