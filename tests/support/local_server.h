#pragma once
// In-process HTTP and HTTPS servers on 127.0.0.1 (ephemeral port) for the network
// tests. A server records every request exactly as it arrived (request line, raw
// header block in order, body) and answers with what the test's handler returns.
//
//   LocalServer server([](const ReceivedRequest& r) { return Reply{200, {}, "hello"}; });
//   http_request_text(server.url("/a.js"));
//   EXPECT_EQ(server.last().header_block, "Accept: */*\r\n...");
//
// HTTPS servers present a certificate for 127.0.0.1 and localhost signed by a CA
// made at run time; call trust_local_ca() before the process's first HTTPS
// request (it names the CA in CURL_CA_BUNDLE). Scheme::https_untrusted uses a CA nobody trusts.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ReceivedRequest {
  std::string request_line; // "GET /a.js HTTP/1.1", without CRLF
  std::string method;       // "GET"
  std::string target;       // "/a.js"
  std::string header_block; // header lines as received, each ended by CRLF; no request
                            // line and no closing empty line
  std::string body;         // de-chunked when sent chunked
  // The first value of a header, name compared without case; "" when absent.
  std::string header(std::string_view name) const;
};

// Writes bytes to the client; false once the client is gone or the server stops.
using ReplyWriter = std::function<bool(std::string_view bytes)>;

struct Reply {
  Reply(int status = 200, std::vector<std::pair<std::string, std::string>> headers = {},
        std::string body = {})
      : status(status), headers(std::move(headers)), body(std::move(body)) {}
  // Sends `bytes` as they are, then closes the connection.
  static Reply raw_bytes(std::string bytes) {
    Reply reply;
    reply.raw = std::move(bytes);
    return reply;
  }
  // Closes the connection without answering.
  static Reply no_answer() {
    Reply reply;
    reply.hang_up = true;
    return reply;
  }
  // Keeps the connection open and says nothing until the server stops.
  static Reply silence() {
    Reply reply;
    reply.silent = true;
    return reply;
  }
  // A 200 whose body, announced by Content-Length, trickles in a byte at a
  // time at this rate.
  static Reply drip(std::string body, int bytes_per_second);
  // A 200 with `length` bytes of 'x', made as they are sent and never held
  // whole: announced by Content-Length, or chunked without a length.
  static Reply large(uint64_t length, bool chunked);

  int status = 200;
  // Sent in this order. Content-Length is added from body unless given here or
  // the reply streams.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When not empty, these bytes are sent as they are (status line and all) and
  // the connection is closed: for broken or unusual replies.
  std::string raw;
  // When true, the connection is closed without any answer.
  bool hang_up = false;
  // When true, nothing is sent until the server stops.
  bool silent = false;
  // When set, the status line and headers go first, then this writes the body
  // (slowly if it likes); the connection is closed afterwards.
  std::function<void(const ReplyWriter&)> stream;
};

using RequestHandler = std::function<Reply(const ReceivedRequest&)>;

class LocalServer {
public:
  enum class Scheme { http, https, https_untrusted };

  explicit LocalServer(RequestHandler handler, Scheme scheme = Scheme::http);
  ~LocalServer(); // stops listening, ends open connections, joins its threads
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" (or https) followed by path.
  std::string url(std::string_view path = "/") const;
  // Every request so far, in arrival order.
  std::vector<ReceivedRequest> received() const;
  // The latest request (empty when none came).
  ReceivedRequest last() const;
  // How many connections the server has accepted.
  int connections_accepted() const;

  struct State;

private:
  std::unique_ptr<State> state_;
};

// Makes the test CA the one HTTPS peers are verified against, through
// CURL_CA_BUNDLE; the program reads it at its first TLS connection.
void trust_local_ca();
// The test CA's certificate as a PEM file.
const std::string& local_ca_pem_path();
// A port on 127.0.0.1 where nothing listens: a connection there is refused.
int closed_port();
