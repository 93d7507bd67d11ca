#include "net/http_read_file.h"

#include "net/curl_easy.h"

#include <utility>

namespace {

// Its replies are a version text and a count of a few bytes: a reply that
// trickles in for longer than the 20 s a silent server is given is given up too.
constexpr long time_limit_seconds = 20;

} // namespace

Bytes http_read_file(const Text& address) {
  CurlEasy curl(address);
  if (!curl) {
    return {};
  }
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_follow_web_only(h);
  curl_give_up_when_silent(h);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, time_limit_seconds);
  CurlReceived<Bytes> received;
  curl_capture(h, received);
  if (curl_easy_perform(h) != CURLE_OK) {
    return {};
  }
  return std::move(received.body);
}
