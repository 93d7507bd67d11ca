#include "web/regex_matcher.h"

#include "runtime/text_ops.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include "runtime/code_page.h"

#include <iconv.h>
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

// A decoded GBK character as UTF-8: bytes in the low 24 bits (first byte lowest),
// length in the top 8; 0 when the bytes are no character.
using Decoded = uint32_t;

constexpr Decoded replacement_character = (3u << 24) | 0xBDBFEF; // U+FFFD

struct DecodeTable {
  std::array<Decoded, 256> single{};
  std::vector<Decoded> pair = std::vector<Decoded>(65536, 0);
  // No character decodes to KELVIN SIGN or LONG S, the only characters outside
  // ASCII that caseless matching takes for an ASCII letter (k and s).
  bool ascii_folds_alone = true;
};

bool continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Whether the bytes are the well-formed UTF-8 of one character of the Basic
// Multilingual Plane (no surrogate). The table holds nothing else, so the UTF-8
// form it builds is valid by construction and PCRE2 need not check it again.
bool one_scalar_value(const unsigned char* u, size_t n) {
  switch (n) {
  case 1:
    return u[0] < 0x80;
  case 2:
    return u[0] >= 0xC2 && u[0] <= 0xDF && continuation(u[1]);
  case 3:
    return (u[0] & 0xF0) == 0xE0 && continuation(u[1]) && continuation(u[2]) &&
           (u[0] != 0xE0 || u[1] >= 0xA0) && (u[0] != 0xED || u[1] < 0xA0);
  default:
    return false;
  }
}

Decoded decode_with(iconv_t cd, const char* bytes, size_t length) {
  char in[2] = {bytes[0], length > 1 ? bytes[1] : '\0'};
  char out[8];
  char* src = in;
  size_t src_left = length;
  char* dst = out;
  size_t dst_left = sizeof out;
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return 0;
  }
  size_t produced = sizeof out - dst_left;
  const auto* u = reinterpret_cast<const unsigned char*>(out);
  if (!one_scalar_value(u, produced)) {
    return 0;
  }
  Decoded value = static_cast<Decoded>(produced) << 24;
  for (size_t i = 0; i < produced; ++i) {
    value |= static_cast<Decoded>(u[i]) << (8 * i);
  }
  return value;
}

// Every GBK character decoded once per process, so that turning a catalogue of
// megabytes into UTF-8 is a table walk rather than an iconv call per run.
const DecodeTable& decode_table() {
  static const DecodeTable table = [] {
    DecodeTable t;
    iconv_t cd = thread_converter("CP936", "UTF-8");
    if (cd == nullptr) {
      return t;
    }
    for (int b = 0x80; b <= 0xFF; ++b) {
      char one = static_cast<char>(b);
      t.single[b] = decode_with(cd, &one, 1);
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        t.pair[(lead << 8) | trail] = decode_with(cd, two, 2);
      }
    }
    constexpr Decoded kelvin_sign = (3u << 24) | 0xAA84E2;
    constexpr Decoded long_s = (2u << 24) | 0xBFC5;
    auto folds_to_ascii = [](Decoded d) { return d == kelvin_sign || d == long_s; };
    t.ascii_folds_alone = std::none_of(t.pair.begin(), t.pair.end(), folds_to_ascii) &&
                          std::none_of(t.single.begin(), t.single.end(), folds_to_ascii);
    return t;
  }();
  return table;
}

// The character at byte i of a GBK text: its UTF-8 form and how many GBK bytes it
// takes. A byte that starts no character stands alone as U+FFFD.
struct GbkCharacter {
  Decoded utf8;
  size_t length;
};

inline GbkCharacter gbk_character(const DecodeTable& table, const unsigned char* in, size_t i,
                                  size_t n) {
  if (i + 1 < n) {
    Decoded d = table.pair[(in[i] << 8) | in[i + 1]];
    if (d != 0) {
      return {d, 2};
    }
  }
  Decoded d = table.single[in[i]];
  return {d != 0 ? d : replacement_character, 1};
}

size_t utf8_length(Decoded d) {
  return d >> 24;
}

constexpr uint64_t high_bits = 0x8080808080808080ull;

uint64_t load_word(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whether the eight bytes at p are all ASCII, which both forms share byte for byte.
bool ascii_word(const unsigned char* p) {
  return (load_word(p) & high_bits) == 0;
}

// How many bytes of a word, in memory order, come before the first one whose
// bit is set in `high` (not 0).
size_t bytes_before_first(uint64_t high) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(high)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(high)) / 8;
  }
}

// Writes a decoded character's UTF-8 bytes at `out`; four bytes may be written,
// the length is returned.
size_t put_utf8(char* out, Decoded d) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &d, sizeof d);
  } else {
    for (size_t k = 0; k < 3; ++k) {
      out[k] = static_cast<char>((d >> (8 * k)) & 0xFF);
    }
  }
  return utf8_length(d);
}

struct Utf8Form {
  std::unique_ptr<char[]> bytes;
  size_t length = 0;
  // Every non-ASCII character came from a GBK pair, so each UTF-8 lead byte
  // stands for two GBK bytes and offsets map back without decoding.
  bool pairs_only = true;
};

Utf8Form to_utf8(const Text& gbk_text) {
  const DecodeTable& table = decode_table();
  const auto* in = reinterpret_cast<const unsigned char*>(gbk_text.data());
  const size_t n = gbk_text.size();
  Utf8Form form;
  // Three bytes per GBK byte is the most a character can grow, and the slack
  // lets every store write a whole word; pages never written are never touched.
  form.bytes = std::make_unique_for_overwrite<char[]>(n * 3 + 16);
  char* out = form.bytes.get();
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    if (in[i] < 0x80) {
      if (i + 8 > n) {
        out[o++] = static_cast<char>(in[i++]);
        continue;
      }
      // ASCII is the same in both forms: copy a word, keep its ASCII prefix.
      const uint64_t word = load_word(in + i);
      std::memcpy(out + o, &word, sizeof word);
      const uint64_t high = word & high_bits;
      const size_t ascii = high == 0 ? 8 : bytes_before_first(high);
      o += ascii;
      i += ascii;
      continue;
    }
    // Chinese text comes in runs of characters.
    do {
      GbkCharacter ch = gbk_character(table, in, i, n);
      const size_t produced = put_utf8(out + o, ch.utf8);
      form.pairs_only = form.pairs_only && ch.length == 2 && produced >= 2;
      o += produced;
      i += ch.length;
    } while (i < n && in[i] >= 0x80);
  }
  form.length = o;
  return form;
}

// GBK bytes behind eight bytes of a UTF-8 form made of ASCII and GBK pairs: one
// for each ASCII byte, two for each lead byte, none for a continuation byte.
size_t gbk_bytes_of_word(const unsigned char* p) {
  const uint64_t word = load_word(p);
  const uint64_t ascii = (~word & high_bits) >> 7;
  const uint64_t lead = (word & (word << 1) & high_bits) >> 6;
  // Each byte now holds 0, 1 or 2; the multiplication adds them up in the top byte.
  return static_cast<size_t>(((ascii + lead) * 0x0101010101010101ull) >> 56);
}

size_t gbk_bytes_of_byte(unsigned char b) {
  return b < 0x80 ? 1 : (b >= 0xC0 ? 2 : 0);
}

// Turns offsets into the UTF-8 form back into GBK byte offsets by walking both
// texts side by side. Matches come left to right, so the walk mostly goes
// forward; a few saved places let it go back without starting over.
class OffsetWalker {
public:
  OffsetWalker(const Text& gbk_text, const Utf8Form& form)
      : table_(decode_table()), in_(reinterpret_cast<const unsigned char*>(gbk_text.data())),
        n_(gbk_text.size()), utf8_text_(reinterpret_cast<const unsigned char*>(form.bytes.get())),
        utf8_n_(form.length), pairs_only_(form.pairs_only) {
    saved_.push_back({0, 0});
  }

  size_t gbk_offset(size_t utf8_offset, bool /*group_begin*/ = false) {
    // Almost every offset lies a little ahead of the one before.
    if (pairs_only_ && utf8_offset >= utf8_ && utf8_offset < next_save_) {
      walk_utf8(utf8_offset);
      return gbk_;
    }
    return gbk_offset_anywhere(utf8_offset);
  }

private:
  size_t gbk_offset_anywhere(size_t utf8_offset) {
    if (utf8_offset < utf8_) {
      auto it =
          std::upper_bound(saved_.begin(), saved_.end(), utf8_offset,
                           [](size_t offset, const Place& place) { return offset < place.utf8; });
      utf8_ = std::prev(it)->utf8;
      gbk_ = std::prev(it)->gbk;
    }
    utf8_offset = std::min(utf8_offset, utf8_n_);
    while (utf8_ < utf8_offset) {
      const size_t step_end = std::min(utf8_offset, next_save_);
      if (pairs_only_) {
        walk_utf8(step_end);
      } else {
        walk_gbk(step_end);
      }
      if (utf8_ >= next_save_) {
        saved_.push_back({utf8_, gbk_});
        next_save_ = utf8_ + save_every;
      }
    }
    return gbk_;
  }

  // Counts GBK bytes straight off the UTF-8 form; a place may fall inside a
  // character, whose two GBK bytes were counted at its lead byte.
  void walk_utf8(size_t end) {
    while (end - utf8_ >= 8) {
      gbk_ += gbk_bytes_of_word(utf8_text_ + utf8_);
      utf8_ += 8;
    }
    while (utf8_ < end) {
      gbk_ += gbk_bytes_of_byte(utf8_text_[utf8_++]);
    }
  }

  // Decodes the GBK text again, for texts with bytes that stood alone.
  void walk_gbk(size_t end) {
    while (utf8_ < end && gbk_ < n_) {
      if (end - utf8_ >= 8 && gbk_ + 8 <= n_ && ascii_word(in_ + gbk_)) {
        utf8_ += 8;
        gbk_ += 8;
      } else if (in_[gbk_] < 0x80) {
        ++utf8_;
        ++gbk_;
      } else {
        GbkCharacter ch = gbk_character(table_, in_, gbk_, n_);
        utf8_ += utf8_length(ch.utf8);
        gbk_ += ch.length;
      }
    }
    utf8_ = std::max(utf8_, end);
  }

  static constexpr size_t save_every = 4096;
  struct Place {
    size_t utf8;
    size_t gbk;
  };
  const DecodeTable& table_;
  const unsigned char* in_;
  size_t n_;
  const unsigned char* utf8_text_;
  size_t utf8_n_;
  bool pairs_only_;
  size_t utf8_ = 0;
  size_t gbk_ = 0;
  size_t next_save_ = save_every;
  std::vector<Place> saved_;
};

struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

// The first occurrence of `sought` in `subject` at or after the 0-based offset
// `start`, by the run time's search (double-byte characters whole, case folded
// on ASCII letters only); an empty text stands where it is looked for. -1 when
// there is none.
int64_t find_from(const Text& subject, size_t start, const Text& sought, bool ignore_case) {
  if (sought.empty()) {
    return start <= subject.size() ? static_cast<int64_t>(start) : -1;
  }
  int found = find_text(subject, sought, static_cast<int>(start) + 1, ignore_case);
  return found < 0 ? -1 : found - 1;
}

} // namespace

struct RegexMatcher::Expression {
  Text pattern;
  bool ignore_case = true;
};

struct RegexMatcher::Matches {
  // GBK byte offsets; `execute` refuses subjects they cannot address.
  using Offset = uint32_t;
  static constexpr Offset unset = std::numeric_limits<Offset>::max();
  // Offsets are kept in blocks of about this many, so that a catalogue of
  // thousands of records never copies what it already found.
  static constexpr size_t block_slots = 16 * 1024;

  Text subject;
  size_t pairs = 1; // the whole match and each capture group
  // Matches per block, a power of two so that finding a match costs no division.
  unsigned block_shift = 0;
  size_t found = 0;
  // For each match, `pairs` (start, end) offsets; `unset` when a group took no part.
  std::vector<std::unique_ptr<Offset[]>> blocks;

  void set_pairs(size_t count) {
    pairs = count;
    block_shift =
        static_cast<unsigned>(std::bit_width(std::max<size_t>(1, block_slots / (2 * pairs))) - 1);
  }

  size_t count() const { return found; }

  void forget_matches() {
    found = 0;
    blocks.clear();
  }

  // Room for one more match; the caller fills every slot.
  Offset* add() {
    const size_t slots = 2 * pairs;
    const size_t in_block = found & ((size_t{1} << block_shift) - 1);
    if (in_block == 0) {
      blocks.push_back(std::make_unique_for_overwrite<Offset[]>(slots << block_shift));
    }
    ++found;
    return blocks.back().get() + in_block * slots;
  }

  // GBK byte range of pair `pair` of match `index` (0-based).
  std::pair<Offset, Offset> span(size_t index, size_t pair) const {
    const size_t in_block = index & ((size_t{1} << block_shift) - 1);
    const Offset* p = blocks[index >> block_shift].get() + (in_block * pairs + pair) * 2;
    return {p[0], p[1]};
  }

  std::string_view view(size_t index, size_t pair) const {
    auto [begin, end] = span(index, pair);
    return begin == unset ? std::string_view()
                          : std::string_view(subject.data() + begin, end - begin);
  }
};

namespace {

using Offset = RegexMatcher::Matches::Offset;

// Stores one match's pairs as GBK offsets. Offsets are visited in ascending
// order so that the walker rarely steps back; groups that follow each other
// (the catalogue patterns) are already in that order.
template <class Map>
void store_match(RegexMatcher::Matches& matches, Map& walker, const PCRE2_SIZE* ovector, int rc,
                 std::vector<std::pair<PCRE2_SIZE, size_t>>& order) {
  constexpr Offset unset = RegexMatcher::Matches::unset;
  Offset* slots = matches.add();
  const size_t pairs = matches.pairs;
  const size_t set_pairs = std::min(pairs, static_cast<size_t>(rc));
  // \K can leave a match ending before it starts; read it as empty.
  const PCRE2_SIZE match_end = std::max(ovector[0], ovector[1]);
  PCRE2_SIZE last = ovector[0];
  bool ascending = true;
  for (size_t k = 1; k < set_pairs && ascending; ++k) {
    if (ovector[2 * k] != PCRE2_UNSET) {
      ascending = ovector[2 * k] >= last && ovector[2 * k + 1] >= ovector[2 * k];
      last = ovector[2 * k + 1];
    }
  }
  if (ascending && match_end >= last) {
    slots[0] = static_cast<Offset>(walker.gbk_offset(ovector[0]));
    for (size_t k = 1; k < pairs; ++k) {
      if (k < set_pairs && ovector[2 * k] != PCRE2_UNSET) {
        slots[2 * k] = static_cast<Offset>(walker.gbk_offset(ovector[2 * k], true));
        slots[2 * k + 1] = static_cast<Offset>(walker.gbk_offset(ovector[2 * k + 1]));
      } else {
        slots[2 * k] = slots[2 * k + 1] = unset;
      }
    }
    slots[1] = static_cast<Offset>(walker.gbk_offset(match_end));
    return;
  }
  order.clear();
  order.push_back({ovector[0], 0});
  order.push_back({match_end, 1});
  for (size_t k = 1; k < pairs; ++k) {
    if (k < set_pairs && ovector[2 * k] != PCRE2_UNSET) {
      order.push_back({ovector[2 * k], 2 * k});
      order.push_back({ovector[2 * k + 1], 2 * k + 1});
    } else {
      slots[2 * k] = slots[2 * k + 1] = unset;
    }
  }
  std::sort(order.begin(), order.end());
  for (const auto& [utf8_offset, slot] : order) {
    slots[slot] = static_cast<Offset>(walker.gbk_offset(utf8_offset));
  }
}

} // namespace

void RegexMatcher::destroy() {
  regexp_.reset();
  matches_.reset();
}

namespace {

// Whether a pattern is made only of ASCII literals and capture groups that each
// hold one run of any characters ("([\s\S]*?)" and the like), as the catalogue
// patterns are. Every literal then starts where the match or a group is
// reported to begin or end, and ASCII that starts between two characters stays
// between characters; so the pattern finds the same in the GBK bytes as in the
// characters whenever every place it reports falls between two characters.
bool literals_and_captured_runs(const Text& pattern) {
  static constexpr std::string_view specials = "\\^$.|?*+()[]{}";
  static constexpr std::string_view runs[] = {"([\\s\\S]", "([\\S\\s]"};
  size_t i = 0;
  while (i < pattern.size()) {
    const unsigned char c = static_cast<unsigned char>(pattern[i]);
    const std::string_view rest = std::string_view(pattern).substr(i);
    if (rest.starts_with(runs[0]) || rest.starts_with(runs[1])) {
      i += runs[0].size();
      if (i < pattern.size() && (pattern[i] == '*' || pattern[i] == '+' || pattern[i] == '?')) {
        ++i;
        if (i < pattern.size() && pattern[i] == '?') {
          ++i;
        }
      }
      if (i >= pattern.size() || pattern[i] != ')') {
        return false;
      }
      ++i;
    } else if (c == '\\' && i + 1 < pattern.size() &&
               specials.find(pattern[i + 1]) != std::string_view::npos) {
      i += 2;
    } else if (c >= 0x20 && c < 0x7F &&
               specials.find(static_cast<char>(c)) == std::string_view::npos) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// Offsets of a search over the GBK bytes themselves, checked to fall between
// two characters; the search is given up at the first one that does not.
class BoundaryCheck {
public:
  explicit BoundaryCheck(const Text& gbk_text)
      : table_(decode_table()), in_(reinterpret_cast<const unsigned char*>(gbk_text.data())),
        n_(gbk_text.size()) {}

  bool misaligned() const { return misaligned_; }

  // A group of the patterns searched this way begins where the match begins,
  // where the group before it ends, or right after ASCII literals that start at
  // such a place: it falls between two characters when those places do.
  size_t gbk_offset(size_t offset, bool group_begin = false) {
    if (!group_begin && !at_boundary(offset)) {
      misaligned_ = true;
    }
    return offset;
  }

  // Bytes of the character at `offset` (1 at the end).
  size_t character_length(size_t offset) const {
    return offset < n_ ? gbk_character(table_, in_, offset, n_).length : 1;
  }

private:
  bool at_boundary(size_t b) {
    if (b == 0 || b >= n_) {
      return b <= n_;
    }
    // No trail byte is below 0x40: such a byte starts a character of its own.
    // Testing the smaller of the two keeps this a branch that rarely misses.
    if (std::min(in_[b], in_[b - 1]) < 0x40) {
      return true;
    }
    if (b < known_) {
      known_ = b - 1;
      while (known_ > 0 && in_[known_ - 1] >= 0x40) {
        --known_;
      }
    }
    while (known_ < b) {
      known_ += gbk_character(table_, in_, known_, n_).length;
    }
    return known_ == b;
  }

  const DecodeTable& table_;
  const unsigned char* in_;
  size_t n_;
  size_t known_ = 0; // a place known to fall between two characters
  bool misaligned_ = false;
};

struct Compiled {
  std::unique_ptr<pcre2_code, CodeFree> code;
  bool jit = false;
};

Compiled compile(std::string_view pattern, uint32_t options) {
  Compiled compiled;
  std::unique_ptr<pcre2_compile_context, CompileContextFree> context(
      pcre2_compile_context_create(nullptr));
  if (!context) {
    return compiled;
  }
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  compiled.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                    options, &error, &error_offset, context.get()));
  // Without JIT support the interpreter runs the same pattern, only slower.
  compiled.jit = compiled.code && pcre2_jit_compile(compiled.code.get(), PCRE2_JIT_COMPLETE) == 0;
  return compiled;
}

// Runs a compiled pattern over `text` and stores every match through `map`,
// which turns the text's offsets into GBK offsets. `next_start` gives where the
// search goes on after an empty match. False when the match context cannot be
// made or `map` gave up.
template <class Map, class NextStart>
bool find_all(const Compiled& compiled, PCRE2_SPTR text, size_t length, bool global, Map& map,
              NextStart next_start, RegexMatcher::Matches& matches) {
  pcre2_code* code = compiled.code.get();
  std::unique_ptr<pcre2_match_data, MatchDataFree> match_data(
      pcre2_match_data_create_from_pattern(code, nullptr));
  std::unique_ptr<pcre2_match_context, MatchContextFree> match_context(
      pcre2_match_context_create(nullptr));
  // A lazy group spanning a whole catalogue record needs more room than the
  // default 32 KB of JIT stack.
  std::unique_ptr<pcre2_jit_stack, JitStackFree> jit_stack(
      pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr));
  if (!match_data || !match_context) {
    return false;
  }
  if (jit_stack) {
    pcre2_jit_stack_assign(match_context.get(), nullptr, jit_stack.get());
  }
  // A well-formed record costs about as many steps as it has bytes, so these
  // limits are far beyond any real catalogue; they stop only the runaway
  // backtracking of a malformed tail, whose matches before it are kept.
  pcre2_set_match_limit(match_context.get(), 50'000'000);
  pcre2_set_depth_limit(match_context.get(), 50'000'000);
  pcre2_set_heap_limit(match_context.get(), 1024 * 1024); // KiB

  uint32_t capture_count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  matches.set_pairs(capture_count + 1);
  std::vector<std::pair<PCRE2_SIZE, size_t>> order;
  size_t start = 0;
  while (start <= length) {
    // Both texts searched are valid by construction (the UTF-8 form) or need
    // no check (bytes), so neither call checks them again.
    int rc = compiled.jit ? pcre2_jit_match(code, text, length, start, 0, match_data.get(),
                                            match_context.get())
                          : pcre2_match(code, text, length, start, PCRE2_NO_UTF_CHECK,
                                        match_data.get(), match_context.get());
    if (rc < 0) {
      // No further match, or a limit reached: what was found so far stands.
      return true;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data.get());
    store_match(matches, map, ovector, rc, order);
    if constexpr (requires { map.misaligned(); }) {
      if (map.misaligned()) {
        return false;
      }
    }
    if (!global) {
      return true;
    }
    const size_t end = ovector[1];
    // After an empty match the search goes on one character further.
    start = end > ovector[0] ? end : next_start(std::max(end, start));
  }
  return true;
}

} // namespace

bool RegexMatcher::execute(const Text& pattern, Text subject, bool case_sensitive, bool multiline,
                           bool global, bool quote_escape) {
  regexp_.reset();
  matches_.reset();

  auto expression = std::make_shared<Expression>();
  expression->ignore_case = !case_sensitive;
  if (quote_escape) {
    const Text& marker = gbk("#引号");
    size_t copied = 0;
    for (size_t at = pattern.find(marker); at != Text::npos; at = pattern.find(marker, copied)) {
      expression->pattern.append(pattern, copied, at - copied).push_back('"');
      copied = at + marker.size();
    }
    expression->pattern.append(pattern, copied);
  } else {
    expression->pattern = pattern;
  }
  regexp_ = expression;

  uint32_t options =
      PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
  if (!case_sensitive) {
    options |= PCRE2_CASELESS;
  }
  if (multiline) {
    options |= PCRE2_MULTILINE;
  }
  if (subject.size() >= Matches::unset) {
    return false;
  }
  auto matches = std::make_shared<Matches>();
  matches->subject = std::move(subject);
  const Text& text_searched = matches->subject;

  // The catalogue patterns search the GBK bytes directly, which saves turning
  // megabytes into UTF-8 and every offset back; an offset inside a character
  // sends the search down the general path.
  if (literals_and_captured_runs(expression->pattern) && decode_table().ascii_folds_alone) {
    const Compiled bytewise = compile(expression->pattern, options);
    BoundaryCheck check(text_searched);
    if (bytewise.code &&
        find_all(
            bytewise, reinterpret_cast<PCRE2_SPTR>(text_searched.data()), text_searched.size(),
            global, check, [&](size_t at) { return at + check.character_length(at); }, *matches)) {
      matches_ = std::move(matches);
      return true;
    }
    matches->forget_matches();
  }

  const Compiled compiled = compile(utf8_from_gbk(expression->pattern), options | PCRE2_UTF);
  if (!compiled.code) {
    return false;
  }
  const Utf8Form form = to_utf8(text_searched);
  OffsetWalker walker(text_searched, form);
  const auto* text = reinterpret_cast<PCRE2_SPTR>(form.bytes.get());
  auto next_character = [&](size_t at) {
    ++at;
    while (at < form.length && (text[at] & 0xC0) == 0x80) {
      ++at;
    }
    return at;
  };
  if (!find_all(compiled, text, form.length, global, walker, next_character, *matches)) {
    return false;
  }
  matches_ = std::move(matches);
  return true;
}

Text RegexMatcher::pattern() const {
  return regexp_ ? regexp_->pattern : Text();
}

Text RegexMatcher::replace(const Text& replacement) const {
  if (!regexp_ || !matches_) {
    return {};
  }
  const Matches& m = *matches_;
  const Text& subject = m.subject;
  Text out;
  size_t copied = 0;
  for (size_t index = 0; index < m.count(); ++index) {
    auto [begin, end] = m.span(index, 0);
    out.append(subject, copied, begin - copied);
    for (size_t i = 0; i < replacement.size(); ++i) {
      char c = replacement[i];
      char next = i + 1 < replacement.size() ? replacement[i + 1] : '\0';
      if (c != '$' || next == '\0') {
        out += c;
      } else if (next == '$') {
        out += '$';
        ++i;
      } else if (next == '&') {
        out.append(subject, begin, end - begin);
        ++i;
      } else if (next == '`') {
        out.append(subject, 0, begin);
        ++i;
      } else if (next == '\'') {
        out.append(subject, end);
        ++i;
      } else if (next >= '0' && next <= '9') {
        // Two digits when they name a group, else one digit when it does, else
        // the dollar stands for itself.
        size_t one = static_cast<size_t>(next - '0');
        char third = i + 2 < replacement.size() ? replacement[i + 2] : '\0';
        size_t two = (third >= '0' && third <= '9') ? one * 10 + (third - '0') : 0;
        if (two >= 1 && two < m.pairs) {
          out += m.view(index, two);
          i += 2;
        } else if (one >= 1 && one < m.pairs) {
          out += m.view(index, one);
          i += 1;
        } else {
          out += c;
        }
      } else {
        out += c;
      }
    }
    copied = end;
  }
  out.append(subject, copied);
  return out;
}

int RegexMatcher::match_count() const {
  return matches_ ? static_cast<int>(matches_->count()) : 0;
}

namespace {

// Pair `pair` of match n (1-based): pair 0 is the whole match, pair g is group
// g; "" when either does not exist.
std::string_view read_pair(const RegexMatcher::Matches* matches, int n, size_t pair) {
  if (matches == nullptr || n < 1 || static_cast<size_t>(n) > matches->count() ||
      pair >= matches->pairs) {
    return {};
  }
  return matches->view(static_cast<size_t>(n) - 1, pair);
}

// Where `text` first occurs from the start of match n on (0-based GBK offset),
// -2 when nowhere; 0 for a match that does not exist.
int position_in_match(const RegexMatcher::Matches* matches, bool ignore_case, int n,
                      std::string_view text) {
  if (matches == nullptr || n < 1 || static_cast<size_t>(n) > matches->count()) {
    return 0;
  }
  const size_t match_start = matches->span(static_cast<size_t>(n) - 1, 0).first;
  int64_t found = find_from(matches->subject, match_start, Text(text), ignore_case);
  return found < 0 ? -2 : static_cast<int>(found);
}

// Group numbers below 1 read as a group of no text.
size_t group_pair(int g) {
  return g >= 1 ? static_cast<size_t>(g) : Text::npos;
}

} // namespace

Text RegexMatcher::match_text(int n, int* position) const {
  std::string_view text = read_pair(matches_.get(), n, 0);
  if (position != nullptr) {
    *position = position_in_match(matches_.get(), regexp_ && regexp_->ignore_case, n, text);
  }
  return Text(text);
}

Text RegexMatcher::submatch_text(int n, int g, int* position) const {
  std::string_view text = read_pair(matches_.get(), n, group_pair(g));
  if (position != nullptr) {
    *position = position_in_match(matches_.get(), regexp_ && regexp_->ignore_case, n, text);
  }
  return Text(text);
}

std::string_view RegexMatcher::match_view(int n) const {
  return read_pair(matches_.get(), n, 0);
}

std::string_view RegexMatcher::submatch_view(int n, int g) const {
  return read_pair(matches_.get(), n, group_pair(g));
}

int RegexMatcher::submatch_count() const {
  return (matches_ && matches_->count() > 0) ? static_cast<int>(matches_->pairs - 1) : 0;
}
