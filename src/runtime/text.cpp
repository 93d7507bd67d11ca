#include "runtime/text.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Converts from one charset to another; an input byte sequence the source
// charset cannot read is replaced by `bad_input`, a character the target lacks
// by `bad_output`.
std::string convert(std::string_view in, const char* from, const char* to,
                    std::string_view bad_input, std::string_view bad_output) {
  iconv_t raw = iconv_open(to, from);
  if (raw == reinterpret_cast<iconv_t>(-1)) {
    return {};
  }
  std::unique_ptr<void, IconvCloser> cd(raw);
  std::string out;
  out.reserve(in.size() * 2);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buffer[4096];
  while (src_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    size_t rc = iconv(raw, &src, &src_left, &dst, &dst_left);
    out.append(buffer, dst - buffer);
    if (rc != static_cast<size_t>(-1)) {
      continue;
    }
    if (errno == E2BIG) {
      continue;
    }
    // EILSEQ or EINVAL: skip one source character. For UTF-8 input that is the
    // whole sequence when it is complete; otherwise one byte.
    size_t skip = 1;
    if (std::string_view(from) == "UTF-8") {
      unsigned char lead = static_cast<unsigned char>(*src);
      size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      bool complete = want <= src_left;
      for (size_t i = 1; complete && i < want; ++i) {
        complete = (static_cast<unsigned char>(src[i]) & 0xC0) == 0x80;
      }
      if (complete) {
        skip = want;
        out.append(bad_output);
      } else {
        out.append(bad_input);
      }
    } else {
      // A GBK lead byte takes its trail byte with it.
      unsigned char lead = static_cast<unsigned char>(*src);
      skip = (lead >= 0x81 && lead <= 0xFE && src_left >= 2) ? 2 : 1;
      out.append(bad_input);
    }
    src += skip;
    src_left -= skip;
  }
  return out;
}

} // namespace

std::string utf8_from_gbk(std::string_view text) {
  return convert(text, "CP936", "UTF-8", "\xEF\xBF\xBD", "\xEF\xBF\xBD");
}

Text gbk_from_utf8(std::string_view utf8) { return convert(utf8, "UTF-8", "CP936", "?", "?"); }

const Text& gbk(std::string_view utf8) {
  static std::mutex mutex;
  static std::map<std::string, Text, std::less<>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(utf8);
  if (it == cache.end()) {
    it = cache.emplace(std::string(utf8), gbk_from_utf8(utf8)).first;
  }
  return it->second;
}
