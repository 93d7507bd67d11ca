#include "runtime/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;
using CharsetPair = std::pair<std::string, std::string>;

// One converter per pair held for the whole run, so that iconv's modules stay
// loaded even when a thread that used them ends and closes its own.
void keep_loaded(const CharsetPair& pair) {
  static std::mutex mutex;
  static std::map<CharsetPair, Converter> held;
  std::lock_guard lock(mutex);
  if (held.find(pair) == held.end()) {
    iconv_t cd = iconv_open(pair.second.c_str(), pair.first.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      held.emplace(pair, Converter(cd));
    }
  }
}

constexpr std::string_view kUtf16Replacement("\xFD\xFF", 2);
constexpr std::string_view kZeroUnit("\0\0", 2);

bool is_gbk_lead(unsigned char byte) {
  return byte >= 0x81 && byte <= 0xFE;
}

// How many source bytes the failed character takes, and whether the source was
// readable (then the target lacks the character).
std::pair<size_t, bool> failed_character(std::string_view from, const char* src, size_t left) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(src[i]); };
  if (from == "UTF-8") {
    unsigned char lead = byte(0);
    size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (want == 1 || want > left) {
      return {1, false};
    }
    char32_t code = lead & (0x7F >> want);
    for (size_t i = 1; i < want; ++i) {
      if ((byte(i) & 0xC0) != 0x80) {
        return {1, false};
      }
      code = code << 6 | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are bad input
    // byte by byte, not characters the target lacks.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    bool character = code >= least[want] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return character ? std::pair{want, true} : std::pair{size_t{1}, false};
  }
  if (from == "UTF-16LE") {
    if (left < 2) {
      return {left, false};
    }
    unsigned unit = byte(0) | byte(1) << 8;
    if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
      unsigned next = byte(2) | byte(3) << 8;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        return {4, true};
      }
    }
    return {2, unit < 0xD800 || unit > 0xDFFF};
  }
  if (from == "CP936") {
    return {is_gbk_lead(byte(0)) && left >= 2 ? 2 : 1, false};
  }
  return {1, false};
}

// The iconv charset of a Windows code page; 0 (the ANSI code page) is GBK here.
std::string charset_of(int code_page) {
  switch (code_page) {
  case 0:
  case 936:
    return "CP936";
  case 65001:
    return "UTF-8";
  default:
    return "CP" + std::to_string(code_page);
  }
}

std::string_view units_of(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size() / 2 * 2};
}

// The units up to the first zero unit (`with_zero`: including it).
std::string_view up_to_zero_unit(std::string_view units, bool with_zero) {
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    if (units[i] == 0 && units[i + 1] == 0) {
      return units.substr(0, with_zero ? i + 2 : i);
    }
  }
  return units;
}

std::string_view up_to_zero_byte(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Decomposed letters (base + combining mark) that GBK holds only as one
// precomposed character: the pinyin letters.
struct Composition {
  char16_t base, mark, composed;
};
constexpr Composition kCompositions[] = {
    {u'a', 0x304, 0x101}, {u'a', 0x301, 0xE1},  {u'a', 0x30C, 0x1CE},  {u'a', 0x300, 0xE0},
    {u'e', 0x304, 0x113}, {u'e', 0x301, 0xE9},  {u'e', 0x30C, 0x11B},  {u'e', 0x300, 0xE8},
    {u'e', 0x302, 0xEA},  {u'i', 0x304, 0x12B}, {u'i', 0x301, 0xED},   {u'i', 0x30C, 0x1D0},
    {u'i', 0x300, 0xEC},  {u'o', 0x304, 0x14D}, {u'o', 0x301, 0xF3},   {u'o', 0x30C, 0x1D2},
    {u'o', 0x300, 0xF2},  {u'u', 0x304, 0x16B}, {u'u', 0x301, 0xFA},   {u'u', 0x30C, 0x1D4},
    {u'u', 0x300, 0xF9},  {u'u', 0x308, 0xFC},  {0xFC, 0x304, 0x1D6},  {0xFC, 0x301, 0x1D8},
    {0xFC, 0x30C, 0x1DA}, {0xFC, 0x300, 0x1DC}, {u'm', 0x301, 0x1E3F}, {u'n', 0x301, 0x144},
    {u'n', 0x30C, 0x148}, {u'n', 0x300, 0x1F9},
};

// Folds base + combining mark pairs into their precomposed letter, as the
// composite check of the Windows conversion does.
std::string compose(std::string_view units) {
  std::u16string out;
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    char16_t unit = static_cast<unsigned char>(units[i]) | static_cast<unsigned char>(units[i + 1])
                                                               << 8;
    if (!out.empty()) {
      auto it = std::find_if(
          std::begin(kCompositions), std::end(kCompositions),
          [&](const Composition& c) { return c.base == out.back() && c.mark == unit; });
      if (it != std::end(kCompositions)) {
        out.back() = it->composed;
        continue;
      }
    }
    out.push_back(unit);
  }
  std::string bytes;
  for (char16_t unit : out) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

} // namespace

iconv_t thread_converter(const char* from, const char* to) {
  thread_local std::map<CharsetPair, Converter> converters;
  CharsetPair pair(from, to);
  auto it = converters.find(pair);
  if (it == converters.end()) {
    // Unknown charsets are not remembered: the names may come from a peer.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      return nullptr;
    }
    keep_loaded(pair);
    it = converters.emplace(std::move(pair), Converter(cd)).first;
  }
  iconv_t cd = it->second.get();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return cd;
}

std::optional<std::string> convert_charset(std::string_view in, const char* from, const char* to,
                                           std::string_view bad_input,
                                           std::string_view bad_output) {
  iconv_t raw = thread_converter(from, to);
  if (raw == nullptr) {
    return std::nullopt;
  }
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
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) {
      continue;
    }
    auto [skip, readable] = failed_character(from, src, src_left);
    out.append(readable ? bad_output : bad_input);
    src += skip;
    src_left -= skip;
  }
  return out;
}

Bytes text_to_utf16(const Text& text, bool without_terminator) {
  if (text.empty()) {
    return {};
  }
  std::string units =
      convert_charset(up_to_zero_byte(text), "CP936", "UTF-16LE", kUtf16Replacement, "?")
          .value_or("");
  if (!without_terminator) {
    units.append(kZeroUnit);
  }
  return bytes_of(units);
}

Text utf16_to_text(const Bytes& bytes) {
  std::string units = compose(up_to_zero_unit(units_of(bytes), false));
  std::string text = convert_charset(units, "UTF-16LE", "CP936", "?", "?").value_or("");
  return Text(up_to_zero_byte(text));
}

Bytes text_to_utf16_in_codepage(const Text& text, int code_page) {
  std::string_view source = up_to_zero_byte(text);
  // The buffer is sized by reading the text as GBK (the ANSI code page), with
  // room for the zero unit; whatever the real conversion leaves unused stays zero.
  size_t capacity =
      convert_charset(source, "CP936", "UTF-16LE", kUtf16Replacement, "?").value_or("").size() + 2;
  std::string buffer(capacity, '\0');
  std::string charset = charset_of(code_page);
  if (auto units = convert_charset(source, charset.c_str(), "UTF-16LE", kUtf16Replacement, "?")) {
    buffer.replace(0, std::min(units->size(), capacity - 2), *units, 0, capacity - 2);
  }
  return bytes_of(buffer);
}

Text utf16_to_text_in_codepage(const Bytes& bytes, int code_page) {
  std::string_view units = up_to_zero_unit(units_of(bytes), true);
  // The buffer holds twice what the units take in GBK, filled with spaces; a
  // conversion without a zero unit leaves the spaces after it.
  size_t probe = convert_charset(units, "UTF-16LE", "CP936", "?", "?").value_or("").size();
  std::string buffer(2 * probe, ' ');
  std::string charset = charset_of(code_page);
  if (auto text = convert_charset(units, "UTF-16LE", charset.c_str(), "?", "?")) {
    buffer.replace(0, std::min(text->size(), buffer.size()), *text, 0, buffer.size());
  }
  return Text(up_to_zero_byte(buffer));
}

Text utf8_to_gbk(const Text& text) {
  return utf16_to_text_in_codepage(text_to_utf16_in_codepage(text), 936);
}
