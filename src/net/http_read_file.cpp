#include "net/http_read_file.h"

#include "net/curl_easy.h"

namespace {

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Bytes*>(user);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  body->insert(body->end(), bytes, bytes + size * count);
  return size * count;
}

} // namespace

Bytes http_read_file(const Text& address) {
  CurlEasy curl(address);
  if (!curl) {
    return {};
  }
  Bytes body;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_follow_web_only(h);
  curl_give_up_when_silent(h);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(h) != CURLE_OK) {
    return {};
  }
  return body;
}
