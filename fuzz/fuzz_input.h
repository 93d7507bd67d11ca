#pragma once
// Takes a fuzz input apart: small numbers and flags from its leading bytes, then
// texts that end at a zero byte (the last one runs to the end of the input).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

class FuzzInput {
public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next byte; 0 once the input is used up.
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

  // The next four bytes as a number, lowest first.
  int32_t number() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      value |= static_cast<uint32_t>(byte()) << (8 * i);
    }
    int32_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
  }

  // The bytes up to the next zero byte, which is taken too.
  std::string text() {
    const size_t begin = at_;
    while (at_ < size_ && data_[at_] != 0) {
      ++at_;
    }
    std::string out(reinterpret_cast<const char*>(data_) + begin, at_ - begin);
    if (at_ < size_) {
      ++at_;
    }
    return out;
  }

  // Everything not taken yet.
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return out;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A property every input must keep; a broken one ends the run as a fault.
inline void expect(bool kept, const char* property) {
  if (!kept) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}
