/*
 * Checks http_read_file against a LocalServer that answers each request through a lambda. The
 * result is the body bytes whatever the status, and a redirect is followed. A refused connection,
 * a short body, an empty or non-HTTP address, a body over 32 MiB, and a slow or silent server each
 * give an empty byte vector. Each test sets up its own servers, fetches one or more URLs, and then
 * checks what a server received or how many connections it accepted.
 */
#include "net/http_read_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/local_server.h"

namespace {

// Copies the characters one by one, so a zero byte inside a string built with an explicit length
// is kept.
Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Headers default to none; the redirect test passes its Location header this way.
Reply reply(int status, std::string body,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
  Reply r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

TEST(HttpReadFile, GivesTheBodyWhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
  };
  // A binary body with a zero byte (its length of 8 is given so the byte is kept), an error page,
  // and an empty 500 body, which must come back as zero bytes.
  const Case cases[] = {
      {200, std::string("1.0.0\0\x03\xFF", 8)},
      {404, "<h1>not here</h1>"},
      {500, ""},
  };
  for (const Case& c : cases) {
    // The lambda holds c by reference, which is sound because the server lives only for this one
    // iteration.
    LocalServer server([&](const ReceivedRequest&) { return reply(c.status, c.body); });
    EXPECT_EQ(http_read_file(server.url("/brx/zxbb.txt")), bytes_of(c.body)) << c.status;
    // Exactly one request per fetch, so an error status is not retried.
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.last().request_line, "GET /brx/zxbb.txt HTTP/1.1");
  }
}

TEST(HttpReadFile, FollowsARedirect) {
  LocalServer server([](const ReceivedRequest& r) {
    if (r.target == "/old") {
      // A relative Location; the body the caller gets comes from the second request, for /new.
      return reply(302, "moved", {{"Location", "/new"}});
    }
    return reply(200, "here");
  });
  EXPECT_EQ(http_read_file(server.url("/old")), bytes_of("here"));
}

TEST(HttpReadFile, NothingReadGivesNoBytes) {
  LocalServer cut_off([](const ReceivedRequest&) {
    Reply r;
    // The header promises 100 bytes but only 9 follow, so the read ends short and must count as
    // nothing read.
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part";
    return r;
  });
  // A port with no listener, the cut-off reply, an empty text, and a scheme other than HTTP.
  const std::string addresses[] = {
      "http://127.0.0.1:" + std::to_string(closed_port()) + "/brx/zxbb.txt",
      cut_off.url("/brx/zxbb.txt"),
      "",
      "file:///etc/hostname",
  };
  for (const std::string& address : addresses) {
    EXPECT_TRUE(http_read_file(address).empty()) << address;
  }
}

TEST(HttpReadFile, ReadsFromOneServerShareAFewConnections) {
  LocalServer server([](const ReceivedRequest&) { return reply(200, "42"); });
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(http_read_file(server.url("/brx/zxrs.txt")), bytes_of("42"));
  }
  // With 100 reads in a row and at most 2 accepted connections, a new connection cannot have been
  // opened for each call.
  EXPECT_LE(server.connections_accepted(), 2);
}

TEST(HttpReadFile, ABodyLargerThan32MiBGivesNoBytes) {
  // 32 << 20 is 33,554,432 bytes, which is 32 MiB.
  constexpr uint64_t bound = 32u << 20;
  struct Case {
    std::string name;
    Reply reply;
    size_t length;
  };
  // A declared 100 MiB body fails, and so does a chunked body one byte past the bound. A chunked
  // body of exactly the bound comes back whole, so the bound itself is allowed.
  const Case cases[] = {
      {"announced", Reply::large(100u << 20, false), 0},
      {"chunked, growing past the bound", Reply::large(bound + 1, true), 0},
      {"chunked, exactly the bound", Reply::large(bound, true), bound},
  };
  for (const Case& c : cases) {
    LocalServer server([&c](const ReceivedRequest&) { return c.reply; });
    EXPECT_EQ(http_read_file(server.url("/brx/zxbb.txt")).size(), c.length) << c.name;
  }
}

// Waits out the real limit, 20 seconds in all: at 2 bytes a second the silence
// limit never ends it, and the whole body would take 500 s.
TEST(HttpReadFile, AReplyThatTricklesInGivesNoBytesAtTheTimeLimit) {
  // 1000 bytes sent at 2 bytes a second.
  LocalServer server([](const ReceivedRequest&) { return Reply::drip(std::string(1000, '4'), 2); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(http_read_file(server.url("/brx/zxrs.php")).empty());
  // 40 s leaves room above the 20 s limit and still rules out waiting for the whole 500 s body.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
}

// Waits out the real limit: 20 seconds without a byte.
TEST(HttpReadFile, ASilentServerGivesNoBytesAtTheTimeOut) {
  LocalServer server([](const ReceivedRequest&) { return Reply::silence(); });
  EXPECT_TRUE(http_read_file(server.url("/brx/zxbb.txt")).empty());
  // One request only, so the time-out is not followed by a retry.
  EXPECT_EQ(server.received().size(), 1u);
}

} // namespace
