#include "support/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

// Deleters that let unique_ptr free the OpenSSL objects made below.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The context names issuer and subject so that "keyid" and "hash" can read their keys;
// X509_add_ext keeps its own copy, so the made extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               bool is_ca, long serial) {
  Cert cert(X509_new());
  // The version field counts from zero, so 2 means X.509 version 3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour before now until a week after.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return cert;
}

// A CA and a server certificate it signed.
struct Authority {
  Key ca_key;
  Cert ca_cert;
  Key server_key;
  Cert server_cert;
};

// The CA must exist first: the server certificate names it as issuer and is signed with its key.
Authority make_authority(const char* ca_name) {
  Authority a;
  a.ca_key.reset(EVP_EC_gen("P-256"));
  a.ca_cert = make_cert(a.ca_key.get(), ca_name, nullptr, nullptr, true, 1);
  a.server_key.reset(EVP_EC_gen("P-256"));
  a.server_cert =
      make_cert(a.server_key.get(), "127.0.0.1", a.ca_cert.get(), a.ca_key.get(), false, 2);
  return a;
}

// Made on first use and kept for the process, so every https server and the PEM file share one CA.
Authority& trusted_authority() {
  static Authority a = make_authority("Brindex test CA");
  return a;
}

// A second CA that is never written out, so a client trusting only the test CA rejects servers
// using it.
Authority& untrusted_authority() {
  static Authority a = make_authority("Untrusted test CA");
  return a;
}

// Held while the constructor or the PEM writer makes or reads the authorities.
std::mutex authority_mutex;

// Goes through unsigned char because tolower is undefined for negative values other than EOF.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Any status not listed gets the generic phrase "Status".
const char* reason_phrase(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 204:
    return "No Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 307:
    return "Temporary Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 500:
    return "Internal Server Error";
  default:
    return "Status";
  }
}

} // namespace

Reply Reply::drip(std::string body, int bytes_per_second) {
  Reply reply(200, {{"Content-Length", std::to_string(body.size())}});
  // At 4 bytes per second: 1000000 / 4 = 250000 microseconds between bytes.
  const auto pause = std::chrono::microseconds(1000000 / bytes_per_second);
  // Sends one byte, then sleeps; the first failed write ends it, so a departed client or a
  // stopping server cuts it short.
  reply.stream = [body = std::move(body), pause](const ReplyWriter& write) {
    for (const char& byte : body) {
      if (!write(std::string_view(&byte, 1))) {
        return;
      }
      std::this_thread::sleep_for(pause);
    }
  };
  return reply;
}

// No body is set, so head_of adds no Content-Length and the header chosen here is the only
// framing.
Reply Reply::large(uint64_t length, bool chunked) {
  Reply reply;
  reply.headers = {
      chunked ? std::pair<std::string, std::string>{"Transfer-Encoding", "chunked"}
              : std::pair<std::string, std::string>{"Content-Length", std::to_string(length)}};
  reply.stream = [length, chunked](const ReplyWriter& write) {
    // Sent in 64 KiB blocks: chunked, 70000 bytes go as "10000" then 65536 bytes, "1170" then 4464
    // bytes, then the end marker.
    const std::string block(64 * 1024, 'x');
    char size_line[32];
    for (uint64_t left = length; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      const std::string_view part(block.data(), n);
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      if (!(chunked ? write(size_line) && write(part) && write("\r\n") : write(part))) {
        return;
      }
      left -= n;
    }
    // Reached only when every block was written; the zero-size chunk and empty trailer end the
    // body.
    if (chunked) {
      write("0\r\n\r\n");
    }
  };
  return reply;
}

// Returns the first matching line with leading blanks removed: "content-length:  5" gives "5" for
// "Content-Length".
std::string ReceivedRequest::header(std::string_view name) const {
  size_t pos = 0;
  while (pos < header_block.size()) {
    size_t end = header_block.find("\r\n", pos);
    if (end == std::string::npos) {
      end = header_block.size();
    }
    std::string_view line(header_block.data() + pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      return std::string(value);
    }
    // Skips the CRLF; a last line without one moves pos past the end and ends the loop.
    pos = end + 2;
  }
  return "";
}

// Owned by the LocalServer through a pointer; its threads hold a raw pointer to it, which stays
// valid because the destructor joins them all.
struct LocalServer::State {
  RequestHandler handler;
  Scheme scheme = Scheme::http;
  std::unique_ptr<SSL_CTX, CtxFree> tls;
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<ReceivedRequest> requests;
  // Never detached; joined only by the destructor.
  std::vector<std::thread> connections;
  // Sockets of connections still being served, so the destructor can shut them down.
  std::vector<int> open_fds;
  // Counts every accepted connection, closed ones included.
  int accepted = 0;

  void accept_loop();
  void serve(int fd);
};

namespace {

// One client connection, plain or TLS, with a buffer of bytes read ahead.
class Connection {
public:
  Connection(int fd, SSL* ssl, const std::atomic<bool>& stopping)
      : fd_(fd), ssl_(ssl), stopping_(stopping) {}

  // Reads until the buffer holds at least n bytes; false on end or stop.
  bool fill(size_t n) {
    while (buffer_.size() < n) {
      if (!read_some()) {
        return false;
      }
    }
    return true;
  }
  // Reads until the buffer holds the delimiter; returns its position or npos.
  size_t fill_until(std::string_view delimiter) {
    size_t from = 0;
    for (;;) {
      size_t at = buffer_.find(delimiter, from);
      if (at != std::string::npos) {
        return at;
      }
      // Restarts the search just short of the old end, so a delimiter split across two reads is
      // still found: with 6 bytes held and a 4-byte delimiter, the search resumes at 3.
      from = buffer_.size() >= delimiter.size() ? buffer_.size() - delimiter.size() + 1 : 0;
      if (!read_some()) {
        return std::string::npos;
      }
    }
  }
  // Removes the first n bytes from the buffer and returns them.
  std::string take(size_t n) {
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }
  bool write(std::string_view bytes) {
    // Loops because a send may take only part of the bytes; a stop request ends the loop between
    // pieces.
    while (!bytes.empty()) {
      if (stopping_) {
        return false;
      }
      ssize_t n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                  : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

private:
  bool read_some() {
    char chunk[16384];
    // Bytes already decrypted inside the SSL object never show on the socket, so polling would
    // wait for nothing; only when none are held is the socket polled.
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      // Wake now and then so a stopping server does not wait on an idle client.
      for (;;) {
        if (stopping_) {
          return false;
        }
        pollfd p{fd_, POLLIN, 0};
        // A 0 result is a timeout: the loop checks stopping again and keeps waiting.
        int r = ::poll(&p, 1, 50);
        if (r > 0) {
          break;
        }
        if (r < 0) {
          return false;
        }
      }
    }
    ssize_t n =
        ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero or less means the peer closed or the read failed.
    if (n <= 0) {
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
  std::string buffer_;
};

// Reads one request; false when the client closes or the server stops before it is whole.
bool read_request(Connection& c, ReceivedRequest& r) {
  size_t end = c.fill_until("\r\n\r\n");
  if (end == std::string::npos) {
    return false;
  }
  std::string head = c.take(end + 4);
  size_t line_end = head.find("\r\n");
  r.request_line = head.substr(0, line_end);
  // For "GET / HTTP/1.1\r\nA: b\r\n\r\n", line_end is 14 and the block is "A: b\r\n", dropping the
  // closing CRLF; with no header lines it is empty.
  r.header_block = head.substr(line_end + 2, head.size() - 2 - (line_end + 2));
  size_t sp1 = r.request_line.find(' ');
  // Without a first space the method and target stay empty, but the request is still recorded.
  size_t sp2 = r.request_line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 != std::string::npos) {
    r.method = r.request_line.substr(0, sp1);
    r.target = r.request_line.substr(sp1 + 1,
                                     sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
  }
  // Chunked framing wins over Content-Length when both are sent.
  if (iequals(r.header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      size_t at = c.fill_until("\r\n");
      if (at == std::string::npos) {
        return false;
      }
      // strtoul stops at the CRLF or at a chunk extension, so only the hex size counts.
      size_t size = std::strtoul(c.take(at + 2).c_str(), nullptr, 16);
      if (!c.fill(size + 2)) {
        return false;
      }
      r.body += c.take(size);
      // Drops the CRLF that ends each chunk's data.
      c.take(2);
      // The zero-size chunk ends the body; trailer lines are not read, only the one CRLF after it.
      if (size == 0) {
        return true;
      }
    }
  }
  std::string length = r.header("Content-Length");
  if (!length.empty()) {
    size_t n = std::strtoul(length.c_str(), nullptr, 10);
    if (!c.fill(n)) {
      return false;
    }
    r.body = c.take(n);
  }
  return true;
}

// add_length is false for streamed replies, whose own headers give the framing.
std::string head_of(const Reply& reply, bool add_length) {
  std::string out =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    out += name + ": " + value + "\r\n";
    has_length = has_length || iequals(name, "Content-Length");
  }
  if (add_length && !has_length) {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  return out + "\r\n";
}

} // namespace

// Answers requests on one connection until the client leaves, the server stops or a reply ends the
// connection; the caller closes fd.
void LocalServer::State::serve(int fd) {
  std::unique_ptr<SSL, SslFree> ssl;
  if (tls) {
    ssl.reset(SSL_new(tls.get()));
    SSL_set_fd(ssl.get(), fd);
    // On a failed handshake the error queue is cleared and nothing is recorded.
    if (SSL_accept(ssl.get()) <= 0) {
      ERR_clear_error();
      return;
    }
  }
  Connection c(fd, ssl.get(), stopping);
  for (;;) {
    ReceivedRequest request;
    if (!read_request(c, request)) {
      break;
    }
    {
      // Recorded before the handler runs, so received() shows it even if the handler blocks.
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(request);
    }
    Reply reply = handler(request);
    if (reply.hang_up) {
      break;
    }
    if (reply.silent) {
      // Waits for the destructor to set stopping, sending nothing.
      while (!stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      break;
    }
    if (!reply.raw.empty()) {
      // Raw and streamed replies end the connection, as the client cannot tell where they stop.
      c.write(reply.raw);
      break;
    }
    if (reply.stream) {
      if (c.write(head_of(reply, false))) {
        reply.stream([&c](std::string_view bytes) { return c.write(bytes); });
      }
      break;
    }
    std::string out = head_of(reply, true);
    // A HEAD reply keeps its Content-Length but carries no body.
    if (request.method != "HEAD") {
      out += reply.body;
    }
    if (!c.write(out)) {
      break;
    }
  }
  // Sends the TLS close notice before the thread closes the socket.
  if (ssl) {
    SSL_shutdown(ssl.get());
  }
}

void LocalServer::State::accept_loop() {
  // The 50 ms poll lets the loop see stopping soon after the destructor sets it.
  while (!stopping) {
    pollfd p{listen_fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      continue;
    }
    int fd = ::accept(listen_fd, nullptr, nullptr);
    if (fd < 0) {
      continue;
    }
    // Held while the thread is started, so the thread cannot erase fd from open_fds before it is
    // added.
    std::lock_guard<std::mutex> lock(mutex);
    // Small TLS records (session tickets, then the reply) would otherwise wait
    // for the client's delayed acknowledgement.
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    open_fds.push_back(fd);
    ++accepted;
    // The thread removes and closes its own socket under the mutex, so the destructor never shuts
    // down a closed or reused number.
    connections.emplace_back([this, fd] {
      serve(fd);
      std::lock_guard<std::mutex> inner(mutex);
      open_fds.erase(std::find(open_fds.begin(), open_fds.end(), fd));
      ::close(fd);
    });
  }
}

// Builds the TLS context when asked, then listens on a free loopback port and starts the accept
// thread.
LocalServer::LocalServer(RequestHandler handler, Scheme scheme)
    : state_(std::make_unique<State>()) {
  // A client that leaves mid-reply must not end the test process: TLS writes
  // cannot ask for MSG_NOSIGNAL.
  static std::once_flag ignore_broken_pipes;
  std::call_once(ignore_broken_pipes, [] { std::signal(SIGPIPE, SIG_IGN); });
  state_->handler = std::move(handler);
  state_->scheme = scheme;
  if (scheme != Scheme::http) {
    std::lock_guard<std::mutex> lock(authority_mutex);
    // https uses the trusted authority, https_untrusted the other one.
    Authority& a = scheme == Scheme::https ? trusted_authority() : untrusted_authority();
    state_->tls.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(state_->tls.get(), a.server_cert.get());
    // The CA is sent along with the server certificate.
    SSL_CTX_add1_chain_cert(state_->tls.get(), a.ca_cert.get());
    SSL_CTX_use_PrivateKey(state_->tls.get(), a.server_key.get());
  }
  state_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(state_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads which one.
  address.sin_port = 0;
  ::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(state_->listen_fd, 64);
  socklen_t length = sizeof address;
  ::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([s = state_.get()] { s->accept_loop(); });
}

// Order matters: stopping first, then joining the acceptor so no new connection is added, then
// shutting down open sockets to wake blocked reads and writes.
LocalServer::~LocalServer() {
  state_->stopping = true;
  state_->acceptor.join();
  ::close(state_->listen_fd);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (int fd : state_->open_fds) {
      ::shutdown(fd, SHUT_RDWR);
    }
    // Joined outside the lock, since each ending thread needs the mutex to remove its socket.
    threads.swap(state_->connections);
  }
  for (std::thread& t : threads) {
    t.join();
  }
}

int LocalServer::port() const {
  return state_->port;
}

std::string LocalServer::url(std::string_view path) const {
  std::string scheme = state_->scheme == Scheme::http ? "http" : "https";
  return scheme + "://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<ReceivedRequest> LocalServer::received() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

ReceivedRequest LocalServer::last() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A default ReceivedRequest, all fields empty, when none came.
  return state_->requests.empty() ? ReceivedRequest{} : state_->requests.back();
}

int LocalServer::connections_accepted() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->accepted;
}

const std::string& local_ca_pem_path() {
  // The file goes away with the process.
  struct TempFile {
    std::string path;
    ~TempFile() { std::remove(path.c_str()); }
  };
  // Made once per process; the name carries the process id so test processes running side by side
  // use separate files. If the file cannot be opened the path is still returned.
  static const TempFile file = [] {
    std::lock_guard<std::mutex> lock(authority_mutex);
    TempFile made{(std::filesystem::temp_directory_path() /
                   ("brindex_test_ca_" + std::to_string(::getpid()) + ".pem"))
                      .string()};
    FILE* out = std::fopen(made.path.c_str(), "wb");
    if (out != nullptr) {
      PEM_write_X509(out, trusted_authority().ca_cert.get());
      std::fclose(out);
    }
    return made;
  }();
  return file.path;
}

void trust_local_ca() {
  static std::once_flag once;
  // Set once per process, overwriting any value already there.
  std::call_once(once, [] { ::setenv("CURL_CA_BUNDLE", local_ca_pem_path().c_str(), 1); });
}

// Binds port 0 so the kernel picks a free port, reads its number and closes the socket without
// listening.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}
