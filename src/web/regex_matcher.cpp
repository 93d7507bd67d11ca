#include "web/regex_matcher.h"

#include "runtime/text_ops.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <iconv.h>
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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
};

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
  if (produced == 0 || produced > 3) {
    return 0;
  }
  Decoded value = static_cast<Decoded>(produced) << 24;
  for (size_t i = 0; i < produced; ++i) {
    value |= static_cast<Decoded>(static_cast<unsigned char>(out[i])) << (8 * i);
  }
  return value;
}

// Every GBK character decoded once per process, so that turning a catalogue of
// megabytes into UTF-8 is a table walk rather than an iconv call per run.
const DecodeTable& decode_table() {
  static const DecodeTable table = [] {
    DecodeTable t;
    iconv_t cd = iconv_open("UTF-8", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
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
    iconv_close(cd);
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

GbkCharacter gbk_character(const DecodeTable& table, const unsigned char* in, size_t i, size_t n) {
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

// Whether the eight bytes at p are all ASCII, which both forms share byte for byte.
bool ascii_word(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

struct Utf8Form {
  std::unique_ptr<char[]> bytes;
  size_t length = 0;
};

Utf8Form to_utf8(const Text& gbk_text) {
  const DecodeTable& table = decode_table();
  const auto* in = reinterpret_cast<const unsigned char*>(gbk_text.data());
  const size_t n = gbk_text.size();
  Utf8Form form;
  // Three bytes per GBK byte is the most a character can grow; pages never
  // written are never touched.
  form.bytes = std::make_unique_for_overwrite<char[]>(n * 3 + 1);
  char* out = form.bytes.get();
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && ascii_word(in + i)) {
      std::memcpy(out + o, in + i, 8);
      o += 8;
      i += 8;
      continue;
    }
    unsigned char c = in[i];
    if (c < 0x80) {
      out[o++] = static_cast<char>(c);
      ++i;
      continue;
    }
    GbkCharacter ch = gbk_character(table, in, i, n);
    for (size_t k = 0; k < utf8_length(ch.utf8); ++k) {
      out[o++] = static_cast<char>((ch.utf8 >> (8 * k)) & 0xFF);
    }
    i += ch.length;
  }
  form.length = o;
  return form;
}

// Turns offsets into the UTF-8 form back into GBK byte offsets by walking both
// texts side by side. Matches come left to right, so the walk mostly goes
// forward; a few saved places let it go back without starting over.
class OffsetWalker {
public:
  explicit OffsetWalker(const Text& gbk_text)
      : table_(decode_table()), in_(reinterpret_cast<const unsigned char*>(gbk_text.data())),
        n_(gbk_text.size()) {
    saved_.push_back({0, 0});
  }

  size_t gbk_offset(size_t utf8_offset) {
    if (utf8_offset < utf8_) {
      auto it =
          std::upper_bound(saved_.begin(), saved_.end(), utf8_offset,
                           [](size_t offset, const Place& place) { return offset < place.utf8; });
      utf8_ = std::prev(it)->utf8;
      gbk_ = std::prev(it)->gbk;
    }
    while (utf8_ < utf8_offset && gbk_ < n_) {
      if (utf8_offset - utf8_ >= 8 && gbk_ + 8 <= n_ && ascii_word(in_ + gbk_)) {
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
      if (utf8_ >= next_save_) {
        saved_.push_back({utf8_, gbk_});
        next_save_ = utf8_ + save_every;
      }
    }
    return gbk_;
  }

private:
  static constexpr size_t save_every = 4096;
  struct Place {
    size_t utf8;
    size_t gbk;
  };
  const DecodeTable& table_;
  const unsigned char* in_;
  size_t n_;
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
  std::unique_ptr<pcre2_code, CodeFree> code; // null when the pattern did not compile
};

struct RegexMatcher::Matches {
  static constexpr size_t unset = Text::npos;
  // Matches are kept in blocks of this many, so that a catalogue of thousands of
  // records never copies what it already found.
  static constexpr size_t per_block = 4096;

  Text subject;
  size_t pairs = 1; // the whole match and each capture group
  size_t found = 0;
  // For each match, `pairs` (start, end) GBK byte offsets; `unset` when a group
  // took no part.
  std::vector<std::vector<size_t>> blocks;

  size_t count() const { return found; }

  // Room for one more match, every pair unset.
  size_t* add() {
    const size_t slots = 2 * pairs;
    if (found % per_block == 0) {
      blocks.emplace_back().reserve(per_block * slots);
    }
    std::vector<size_t>& block = blocks.back();
    const size_t first = block.size();
    block.resize(first + slots);
    std::fill_n(block.data() + first, slots, unset);
    ++found;
    return block.data() + first;
  }

  // GBK byte range of pair `pair` of match `index` (0-based).
  std::pair<size_t, size_t> span(size_t index, size_t pair) const {
    const size_t* p = &blocks[index / per_block][((index % per_block) * pairs + pair) * 2];
    return {p[0], p[1]};
  }

  Text text(size_t index, size_t pair) const {
    auto [begin, end] = span(index, pair);
    return begin == unset ? Text() : subject.substr(begin, end - begin);
  }
};

namespace {

// Stores one match's pairs as GBK offsets, visiting them in ascending order so
// that the walker rarely steps back.
void store_match(RegexMatcher::Matches& matches, OffsetWalker& walker, const PCRE2_SIZE* ovector,
                 int rc, std::vector<std::pair<PCRE2_SIZE, size_t>>& order) {
  size_t* slots = matches.add();
  order.clear();
  // The whole match's end goes last, so a pattern whose groups follow each other
  // needs no sorting.
  order.push_back({ovector[0], 0});
  for (size_t k = 1; k < matches.pairs && k < static_cast<size_t>(rc); ++k) {
    PCRE2_SIZE begin = ovector[2 * k];
    PCRE2_SIZE end = ovector[2 * k + 1];
    if (begin == PCRE2_UNSET || end == PCRE2_UNSET) {
      continue;
    }
    order.push_back({begin, 2 * k});
    order.push_back({end, 2 * k + 1});
  }
  // \K can leave a match ending before it starts; read it as empty.
  order.push_back({std::max(ovector[0], ovector[1]), 1});
  if (!std::is_sorted(order.begin(), order.end())) {
    std::sort(order.begin(), order.end());
  }
  for (const auto& [utf8_offset, slot] : order) {
    slots[slot] = walker.gbk_offset(utf8_offset);
  }
}

} // namespace

void RegexMatcher::destroy() {
  regexp_.reset();
  matches_.reset();
}

bool RegexMatcher::execute(const Text& pattern, const Text& subject, bool case_sensitive,
                           bool multiline, bool global, bool quote_escape) {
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

  std::unique_ptr<pcre2_compile_context, CompileContextFree> compile_context(
      pcre2_compile_context_create(nullptr));
  if (!compile_context) {
    regexp_ = std::move(expression);
    return false;
  }
  pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF);
  uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY |
                     PCRE2_NEVER_BACKSLASH_C;
  if (!case_sensitive) {
    options |= PCRE2_CASELESS;
  }
  if (multiline) {
    options |= PCRE2_MULTILINE;
  }
  const std::string pattern_utf8 = utf8_from_gbk(expression->pattern);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  expression->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_utf8.data()),
                                       pattern_utf8.size(), options, &error, &error_offset,
                                       compile_context.get()));
  pcre2_code* code = expression->code.get();
  regexp_ = expression;
  if (code == nullptr) {
    return false;
  }
  // Without JIT support the interpreter runs the same pattern, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);

  std::unique_ptr<pcre2_match_data, MatchDataFree> match_data(
      pcre2_match_data_create_from_pattern(code, nullptr));
  std::unique_ptr<pcre2_match_context, MatchContextFree> match_context(
      pcre2_match_context_create(nullptr));
  // Lazy groups that cross whole records need more than the default 32 KB.
  std::unique_ptr<pcre2_jit_stack, JitStackFree> jit_stack(
      pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr));
  if (!match_data || !match_context) {
    return false;
  }
  if (jit_stack) {
    pcre2_jit_stack_assign(match_context.get(), nullptr, jit_stack.get());
  }

  auto matches = std::make_shared<Matches>();
  matches->subject = subject;
  Utf8Form form = to_utf8(subject);
  OffsetWalker walker(subject);
  std::vector<std::pair<PCRE2_SIZE, size_t>> order;
  uint32_t capture_count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  matches->pairs = capture_count + 1;

  const auto* text = reinterpret_cast<PCRE2_SPTR>(form.bytes.get());
  const size_t length = form.length;
  // The subject is checked for valid UTF-8 by the first search only; a catalogue
  // of megabytes would otherwise be checked again for every match.
  uint32_t match_options = 0;
  size_t start = 0;
  while (start <= length) {
    int rc = pcre2_match(code, text, length, start, match_options, match_data.get(),
                         match_context.get());
    match_options |= PCRE2_NO_UTF_CHECK;
    if (rc == PCRE2_ERROR_NOMATCH) {
      break;
    }
    if (rc < 0) {
      return false;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data.get());
    store_match(*matches, walker, ovector, rc, order);
    if (!global) {
      break;
    }
    size_t end = ovector[1];
    if (end > ovector[0]) {
      start = end;
      continue;
    }
    // After an empty match the search goes on one character further.
    start = std::max(end, start) + 1;
    while (start < length && (text[start] & 0xC0) == 0x80) {
      ++start;
    }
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
          out += m.text(index, two);
          i += 2;
        } else if (one >= 1 && one < m.pairs) {
          out += m.text(index, one);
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

// Match n (1-based): pair 0 is the whole match, pair g is group g.
Text read_pair(const RegexMatcher::Matches* matches, bool ignore_case, int n, size_t pair,
               int* position) {
  if (matches == nullptr || n < 1 || static_cast<size_t>(n) > matches->count()) {
    if (position != nullptr) {
      *position = 0;
    }
    return {};
  }
  const size_t index = static_cast<size_t>(n) - 1;
  Text result = pair < matches->pairs ? matches->text(index, pair) : Text();
  if (position != nullptr) {
    // The text is looked for from where its match begins, so a group reports the
    // first place its text occurs in the match.
    int64_t found = find_from(matches->subject, matches->span(index, 0).first, result, ignore_case);
    *position = found < 0 ? -2 : static_cast<int>(found);
  }
  return result;
}

} // namespace

Text RegexMatcher::match_text(int n, int* position) const {
  return read_pair(matches_.get(), regexp_ && regexp_->ignore_case, n, 0, position);
}

Text RegexMatcher::submatch_text(int n, int g, int* position) const {
  // Group numbers outside 1..count read as a group of no text.
  size_t pair = g >= 1 ? static_cast<size_t>(g) : Text::npos;
  return read_pair(matches_.get(), regexp_ && regexp_->ignore_case, n, pair, position);
}

int RegexMatcher::submatch_count() const {
  return (matches_ && matches_->count() > 0) ? static_cast<int>(matches_->pairs - 1) : 0;
}
