/*
 * Drives http_request_bytes against a local server that records each request and answers through a
 * callback, and compares both the bytes returned and the request as the server saw it. The options
 * carry pointers that the call reads and also writes back. extra_headers returns completed and
 * normalised, post_bytes receives post_text when that is used, and response_headers and
 * cookies_out receive what the reply held. Later tests cover the cookie store shared by calls
 * without cookies, redirects, failures, connection reuse, the silence and whole-call time limits,
 * the 32 MiB body bound and certificate checks.
 */
#include "web/http_bytes.h"

#include "support/local_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The agent line this call adds when extra_headers names none.
const std::string agent_line = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)\r\n";

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Every recorded header block starts with this line; the port differs per server, so it is built
// from the server asked.
std::string host_line(const LocalServer& server) {
  return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
}

TEST(HttpRequestBytes, DefaultGetSendsTheThreeLinesAndTheAgent) {
  // Built with an explicit length so the NUL bytes stay in the string; the const char* constructor
  // would stop at the first one.
  const std::string picture("\x89PNG\0\0\x01", 7);
  LocalServer server([&](const ReceivedRequest&) { return Reply{200, {}, picture}; });
  const std::string url = server.url("/brx/pic.png?x=1");
  EXPECT_EQ(http_request_bytes(url), bytes_of(picture));
  ReceivedRequest r = server.last();
  EXPECT_EQ(r.request_line, "GET /brx/pic.png?x=1 HTTP/1.1");
  // Default order after Host: agent, Accept, a Referer equal to the requested URL itself, then
  // Accept-Language.
  EXPECT_EQ(r.header_block, host_line(server) + agent_line + "Accept: */*\r\nReferer: " + url +
                                "\r\nAccept-Language: zh-cn\r\n");
  EXPECT_EQ(r.body, "");

  // Spaces in the address go out escaped rather than failing the request.
  EXPECT_EQ(http_request_bytes(server.url("/a b.png")), bytes_of(picture));
  EXPECT_EQ(server.last().request_line, "GET /a%20b.png HTTP/1.1");
}

TEST(HttpRequestBytes, BuildsTheRequestFromItsOptions) {
  LocalServer server([](const ReceivedRequest&) { return Reply{200, {}, "ok"}; });
  const std::string url = server.url("/p");
  const std::string referer = "Referer: " + url + "\r\n";
  const std::string completion = "Accept: */*\r\n" + referer + "Accept-Language: zh-cn\r\n";
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  struct Case {
    const char* name;
    Text extra_headers;
    std::string post_bytes;
    // Applied to the options after extra_headers and post_bytes are pointed at the per-case
    // copies.
    std::function<void(HttpBytesRequestOptions&)> set;
    std::string request_line;
    std::string headers; // after the Host line
    std::string body;
    Text headers_after; // extra_headers as handed back
    std::string post_bytes_after;
  };
  // Kept outside the table because the options hold only a pointer to the cookie text.
  Text cookie_kv = "k=v";
  Text cookie_prefixed = "Cookie: k=v";
  // The completed block as handed back through extra_headers: the same lines without the final
  // CRLF.
  const Text completed = "Accept: */*\r\n" + referer + "Accept-Language: zh-cn";
  const Case cases[] = {
      {"the caller's agent replaces the default", "User-Agent: X", "",
       [](HttpBytesRequestOptions&) {}, "GET /p HTTP/1.1", "User-Agent: X\r\n" + completion, "",
       "User-Agent: X\r\n" + completed, ""},
      {"a lower-case Accept is normalised, not doubled", "accept: image/png", "",
       [](HttpBytesRequestOptions&) {}, "GET /p HTTP/1.1",
       agent_line + "Accept: image/png\r\n" + referer + "Accept-Language: zh-cn\r\n", "",
       "Accept: image/png\r\n" + referer + "Accept-Language: zh-cn", ""},
      {"post of post_text, which post_bytes then holds", "", "",
       [](HttpBytesRequestOptions& o) {
         // 1 selects POST. post_bytes is empty, so the body comes from post_text and is written
         // back into post_bytes. The form type joins the handed-back headers, while Content-Length
         // does not.
         o.method = 1;
         o.post_text = "a=1";
       },
       "POST /p HTTP/1.1", agent_line + completion + form + "Content-Length: 3\r\n", "a=1",
       completed + "\r\nContent-Type: application/x-www-form-urlencoded", "a=1"},
      {"put of post_bytes gets no form type", "", "xy",
       [](HttpBytesRequestOptions& o) {
         // 3 selects PUT. post_bytes already holds xy, so post_text is not used and no form type
         // is added.
         o.method = 3;
         o.post_text = "ignored";
       },
       "PUT /p HTTP/1.1", agent_line + completion + "Content-Length: 2\r\n", "xy", completed, "xy"},
      {"verbs outside the table send GET without a body", "", "xy",
       [](HttpBytesRequestOptions& o) { o.method = 9; }, "GET /p HTTP/1.1", agent_line + completion,
       "", completed, "xy"},
      {"cookies go last", "", "", [&](HttpBytesRequestOptions& o) { o.cookies = &cookie_kv; },
       "GET /p HTTP/1.1", agent_line + completion + "Cookie: k=v\r\n", "",
       completed + "\r\nCookie: k=v", ""},
      {"cookies with their prefix", "", "",
       [&](HttpBytesRequestOptions& o) { o.cookies = &cookie_prefixed; }, "GET /p HTTP/1.1",
       agent_line + completion + "Cookie: k=v\r\n", "", completed + "\r\nCookie: k=v", ""},
      {"nothing completed", "", "", [](HttpBytesRequestOptions& o) { o.complete_headers = false; },
       "GET /p HTTP/1.1", agent_line, "", "", ""},
  };
  // Fresh copies each pass, since the call rewrites both through the pointers it is given.
  for (const Case& c : cases) {
    Text headers = c.extra_headers;
    Bytes post_bytes = bytes_of(c.post_bytes);
    HttpBytesRequestOptions options;
    options.extra_headers = &headers;
    options.post_bytes = &post_bytes;
    c.set(options);
    EXPECT_EQ(http_request_bytes(url, options), bytes_of("ok")) << c.name;
    ReceivedRequest r = server.last();
    EXPECT_EQ(r.request_line, c.request_line) << c.name;
    // In the last row the agent line still goes out although complete_headers is off and
    // extra_headers comes back empty.
    EXPECT_EQ(r.header_block, host_line(server) + c.headers) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(headers, c.headers_after) << c.name;
    EXPECT_EQ(post_bytes, bytes_of(c.post_bytes_after)) << c.name;
  }
}

TEST(HttpRequestBytes, CollectsResponseHeadersAndCookies) {
  LocalServer server([](const ReceivedRequest& r) {
    if (r.target == "/none") {
      return Reply{200, {}, "x"};
    }
    // Only the header spelled Set-Cookie is collected, with its attributes after the semicolon
    // dropped; the lower-case set-cookie line is ignored.
    return Reply{
        200, {{"Set-Cookie", "a=1; path=/"}, {"Set-Cookie", "b=2"}, {"set-cookie", "c=3"}}, "x"};
  });
  struct Case {
    const char* name;
    std::string path;
    std::optional<Text> cookies;
    bool merge;
    Text cookies_out;
  };
  const Case cases[] = {
      {"two cookies, lower-case name not taken", "/set", std::nullopt, true, "a=1; b=2"},
      {"merged with the cookies sent", "/set", Text("k=v; b=0"), true, "a=1; b=2; k=v"},
      {"merge switched off", "/set", Text("k=v"), false, "a=1; b=2"},
      {"no Set-Cookie lines", "/none", std::nullopt, true, ""},
  };
  // cookies_out starts stale to show it is replaced. With merging, the sent k=v; b=0 gives a=1;
  // b=2; k=v: response cookies come first and b=0 is overridden.
  for (const Case& c : cases) {
    Text cookies_out = "stale", headers;
    HttpBytesRequestOptions options;
    options.cookies = c.cookies ? &*c.cookies : nullptr;
    options.merge_cookies = c.merge;
    options.cookies_out = &cookies_out;
    options.response_headers = &headers;
    EXPECT_EQ(http_request_bytes(server.url(c.path), options), bytes_of("x")) << c.name;
    EXPECT_EQ(cookies_out, c.cookies_out) << c.name;
    // The header block is handed back whole, from the status line to the blank line.
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.name;
    EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n") << c.name;
  }

  // A header block that does not fit 5000 bytes reads as 5000 spaces, with no cookies.
  LocalServer big([](const ReceivedRequest&) {
    return Reply{200, {{"Set-Cookie", "a=1"}, {"X-Big", std::string(5000, 'b')}}, "x"};
  });
  Text cookies_out = "stale", headers;
  HttpBytesRequestOptions options;
  options.cookies_out = &cookies_out;
  options.response_headers = &headers;
  EXPECT_EQ(http_request_bytes(big.url("/"), options), bytes_of("x"));
  EXPECT_EQ(headers, Text(5000, ' '));
  EXPECT_EQ(cookies_out, "");
}

TEST(HttpRequestBytes, RequestsWithoutCookiesShareOneCookieStore) {
  LocalServer server([](const ReceivedRequest& r) {
    if (r.target == "/login") {
      return Reply{200, {{"Set-Cookie", "session=s1; path=/"}}, "in"};
    }
    return Reply{200, {}, "page"};
  });
  // Neither call passes cookies, so both use the shared store, and the second request carries the
  // session the first one received.
  http_request_bytes(server.url("/login"));
  http_request_bytes(server.url("/next"));
  EXPECT_NE(server.last().header("Cookie").find("session=s1"), std::string::npos);

  // Given cookies, even "", replace the store's.
  Text none;
  HttpBytesRequestOptions options;
  options.cookies = &none;
  http_request_bytes(server.url("/own"), options);
  // Not even an empty Cookie line is sent.
  EXPECT_EQ(server.last().header_block.find("Cookie"), std::string::npos);
}

TEST(HttpRequestBytes, TheCookieStoreKeepsWhatServersSetAndForgetsWhatTheyDelete) {
  LocalServer server([](const ReceivedRequest& r) {
    if (r.target == "/login") {
      return Reply{
          200, {{"Set-Cookie", "session=s1; path=/"}, {"Set-Cookie", "empty=; path=/"}}, ""};
    }
    if (r.target == "/logout") {
      return Reply{
          200, {{"Set-Cookie", "session=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT"}}, ""};
    }
    return Reply{200, {}, "page"};
  });
  // The store now holds session=s1 and also empty=, whose empty value is kept rather than read as
  // a deletion.
  http_request_bytes(server.url("/login"));
  // Pictures load on several threads at once.
  std::vector<std::thread> loaders;
  // Four threads of ten requests each read the store at the same time, and every one of these 40
  // requests must carry both cookies.
  for (int t = 0; t < 4; ++t) {
    loaders.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        http_request_bytes(server.url("/p.png"));
      }
    });
  }
  for (std::thread& loader : loaders) {
    loader.join();
  }
  for (const ReceivedRequest& r : server.received()) {
    if (r.target == "/p.png") {
      // Other tests of this process may have left cookies for 127.0.0.1 too.
      const std::string cookies = "; " + r.header("Cookie") + ";";
      // The cookie line is wrapped in "; " and ";" so each find matches a whole item, not the tail
      // of another name.
      EXPECT_NE(cookies.find("; session=s1;"), std::string::npos) << cookies;
      EXPECT_NE(cookies.find("; empty=;"), std::string::npos) << cookies;
    }
  }
  // The logout reply sets session empty with a past expiry. That removes session from the store
  // while empty= stays.
  http_request_bytes(server.url("/logout"));
  http_request_bytes(server.url("/p.png"));
  const std::string cookies = "; " + server.last().header("Cookie") + ";";
  EXPECT_EQ(cookies.find("; session="), std::string::npos) << cookies;
  EXPECT_NE(cookies.find("; empty=;"), std::string::npos) << cookies;
}

TEST(HttpRequestBytes, FollowsRedirectsUnlessTold) {
  LocalServer server([](const ReceivedRequest& r) {
    if (r.target == "/old") {
      return Reply{302, {{"Location", "/new"}}, "moved"};
    }
    return Reply{200, {}, "new"};
  });
  EXPECT_EQ(http_request_bytes(server.url("/old")), bytes_of("new"));
  // The 302 is followed by a second GET, and its body, not the 302's, comes back.
  EXPECT_EQ(server.last().request_line, "GET /new HTTP/1.1");
  HttpBytesRequestOptions options;
  options.no_redirect = true;
  EXPECT_EQ(http_request_bytes(server.url("/old"), options), bytes_of("moved"));
  // Two requests come from the followed call and one from the stopped call, which returns the 302
  // body.
  EXPECT_EQ(server.received().size(), 3u);
}

TEST(HttpRequestBytes, FailuresGiveEmptyBytes) {
  Text headers = "untouched", cookies_out = "untouched";
  HttpBytesRequestOptions options;
  options.response_headers = &headers;
  options.cookies_out = &cookies_out;
  // An empty URL fails before any request is opened, so both outputs stay as they were.
  EXPECT_TRUE(http_request_bytes("", options).empty());
  EXPECT_EQ(headers, "untouched");
  EXPECT_EQ(cookies_out, "untouched");

  // A connection that fails after the request was opened: no headers, no cookies.
  EXPECT_TRUE(http_request_bytes("http://127.0.0.1:" + std::to_string(closed_port()) + "/", options)
                  .empty());
  // Once a request was opened, a failure hands out 5000 spaces as headers and empties cookies_out.
  EXPECT_EQ(headers, Text(5000, ' '));
  EXPECT_EQ(cookies_out, "");

  LocalServer cut_short([](const ReceivedRequest&) {
    return Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
  });
  // Content-Length announces 100 bytes, but the connection ends after four; the four read so far
  // come back.
  EXPECT_EQ(http_request_bytes(cut_short.url("/")), bytes_of("part"));
}

TEST(HttpRequestBytes, RequestsToOneServerShareAFewConnections) {
  const std::string picture(30 * 1024, 'p');
  LocalServer server([&](const ReceivedRequest&) { return Reply{200, {}, picture}; });
  // 100 sequential 30 KiB bodies. At most two accepted connections shows the connections are
  // reused rather than opened per request.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(http_request_bytes(server.url("/" + std::to_string(i) + ".png")), bytes_of(picture));
  }
  EXPECT_EQ(server.received().size(), 100u);
  EXPECT_LE(server.connections_accepted(), 2);
}

// Waits out the real limit: 30 seconds without a byte.
TEST(HttpRequestBytes, ASilentServerEndsTheRequestAtItsTimeOut) {
  LocalServer server([](const ReceivedRequest&) { return Reply::silence(); });
  Text headers = "untouched";
  HttpBytesRequestOptions options;
  options.response_headers = &headers;
  // After the silence limit the result is empty and the headers read as 5000 spaces, as for any
  // failure after the request was opened.
  EXPECT_TRUE(http_request_bytes(server.url("/a.png"), options).empty());
  EXPECT_EQ(headers, Text(5000, ' '));
}

// Without the limit this reply would hold the call for 100 s, and a byte every
// 10 ms never trips the silence limit.
TEST(HttpRequestBytes, AReplyThatTricklesInEndsAtTheCallersTimeLimit) {
  const std::string picture(10000, 'p');
  LocalServer server([&](const ReceivedRequest&) { return Reply::drip(picture, 100); });
  HttpBytesRequestOptions options;
  // One second caps the whole call. The 30 s check below is loose; it only shows the call ended
  // long before the 100 s the reply would take.
  options.time_limit_ms = 1000;
  const auto start = std::chrono::steady_clock::now();
  const Bytes result = http_request_bytes(server.url("/a.png"), options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // As when the server goes silent mid-body: the bytes read so far.
  EXPECT_FALSE(result.empty());
  EXPECT_LT(result.size(), picture.size());
  // The bytes returned are a prefix of the picture, cut where the limit struck.
  EXPECT_EQ(result, bytes_of(picture.substr(0, result.size())));
}

TEST(HttpRequestBytes, RefusesABodyLargerThan32MiB) {
  // 32u << 20 is 33554432 bytes, 32 MiB. A body of exactly this size is accepted, and one byte
  // more is refused.
  constexpr uint64_t bound = 32u << 20;
  struct Case {
    std::string name;
    Reply reply;
    size_t length;
  };
  const Case cases[] = {
      // Refused on its announced length, before the bytes that came are kept.
      {"announced, cut off after a few bytes",
       Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\nabc"), 0},
      {"announced", Reply::large(100u << 20, false), 0},
      {"chunked, growing past the bound", Reply::large(bound + 1, true), 0},
      {"chunked, exactly the bound", Reply::large(bound, true), bound},
      {"announced, exactly the bound", Reply::large(bound, false), bound},
  };
  for (const Case& c : cases) {
    // Each case gets a new server, whose callback returns the case's reply by value each time it
    // is asked.
    LocalServer server([&c](const ReceivedRequest&) { return c.reply; });
    const Bytes result = http_request_bytes(server.url("/a.png"));
    EXPECT_EQ(result.size(), c.length) << c.name;
    // Accepted bodies must consist wholly of x bytes; an empty result passes this check trivially,
    // so the size check above carries the refusals.
    EXPECT_TRUE(std::all_of(result.begin(), result.end(), [](unsigned char b) { return b == 'x'; }))
        << c.name;
  }
}

TEST(HttpRequestBytes, VerifiesCertificates) {
  trust_local_ca();
  LocalServer trusted(
      [](const ReceivedRequest&) {
        return Reply{200, {}, "img"};
      },
      LocalServer::Scheme::https);
  LocalServer untrusted(
      [](const ReceivedRequest&) {
        return Reply{200, {}, "img"};
      },
      LocalServer::Scheme::https_untrusted);
  EXPECT_EQ(http_request_bytes(trusted.url("/a.png")), bytes_of("img"));
  EXPECT_EQ(trusted.last().request_line, "GET /a.png HTTP/1.1");
  EXPECT_TRUE(http_request_bytes(untrusted.url("/a.png")).empty());
  // The handshake fails before any request is sent, so the untrusted server records none and the
  // call returns empty.
  EXPECT_TRUE(untrusted.received().empty());
}

TEST(UrlParts, HostPortPathAndTextAfterColon) {
  struct HostCase {
    Text url;
    bool root_only;
    bool keep_port;
    std::optional<int> labels;
    Text host;
  };
  const HostCase hosts[] = {
      {"HTTP://WWW.Example.com:8080/a", false, false, std::nullopt, "www.example.com"},
      {"http://www.example.com:8080/a", false, true, std::nullopt, "www.example.com:8080"},
      {"https://a.b.example.com/x", true, false, std::nullopt, "example.com"},
      {"example.com", false, false, std::nullopt, "example.com"},
      {"https://Host", false, false, std::nullopt, "host"},
      {"http://a.b.c.example.com/x", true, false, 1, "example.com"},
      {"http://a.b.c.example.com/x", false, false, 1, "c.example.com"},
      {"https://a.b.com:81/x", false, true, 5, "a.b.com:81"},
  };
  // The host is lower-cased and stripped of scheme, port and path. keep_port keeps :port, and
  // root_only keeps the last two labels. labels keeps that many labels above those two, so 1 on
  // a.b.c.example.com gives c.example.com, unless root_only is set, which wins; a host shorter
  // than asked stays whole.
  for (const HostCase& c : hosts) {
    EXPECT_EQ(url_host(c.url, c.root_only, c.keep_port, c.labels), c.host) << c.url;
  }

  struct PortCase {
    Text url;
    int port;
  };
  const PortCase ports[] = {{"http://h.com:8080/x", 8080},
                            {"https://h.com/", 443},
                            {"HTTPS://h.com", 443},
                            {"http://h.com", 80},
                            {"h.com:81x", 81}};
  // Without an explicit port the scheme decides: 443 for https in any case, 80 otherwise.
  // h.com:81x gives 81, reading only the leading digits.
  for (const PortCase& c : ports) {
    EXPECT_EQ(url_port(c.url), c.port) << c.url;
  }

  const std::pair<Text, Text> paths[] = {{"http://h.com", "/"},
                                         {"http://h.com:81/a/b?q=1#f", "/a/b?q=1#f"},
                                         {"http://H.com/P?x=/y", "/P?x=/y"}};
  // A missing path reads as /, and query and fragment come along with their case.
  for (const auto& [url, path] : paths) {
    EXPECT_EQ(url_path(url), path) << url;
  }

  const std::pair<Text, Text> colons[] = {
      {"User-Agent:  X ", "X"}, {"none", ""}, {"a:b:c", "b:c"}, {"k:\xA1\xA1v\xA1\xA1", "v"}};
  // Returns the text after the first colon, trimmed of ASCII spaces and A1 A1 pairs at both ends;
  // it is empty when there is no colon.
  for (const auto& [text, after] : colons) {
    EXPECT_EQ(text_after_colon(text), after) << text;
  }
}

} // namespace
