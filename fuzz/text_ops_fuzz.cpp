// The run time's text operations, code-page conversions and the text helpers
// over any bytes and any numbers: results keep the shape their callers rely on.
#include "fuzz_input.h"
#include "runtime/code_page.h"
#include "runtime/text.h"
#include "runtime/text_ops.h"
#include "web/text_helpers.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Folds only ASCII capitals, so the case-blind checks here do not hang on the locale; bytes of
// 0x80 and above are compared as they are.
char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Tells whether sought occurs in text at the zero-based byte offset at; an offset that would run
// past the end gives false instead of reading out of range. For example, with text "abc" and
// sought "bc", at 1 gives true and at 2 gives false because 2 + 2 > 3.
bool same_at(const Text& text, size_t at, const Text& sought, bool ignore_case) {
  if (at + sought.size() > text.size()) {
    return false;
  }
  for (size_t i = 0; i < sought.size(); ++i) {
    const char a = text[at + i];
    const char b = sought[i];
    if (ignore_case ? fold(a) != fold(b) : a != b) {
      return false;
    }
  }
  return true;
}

// Counts 1 to 4 bytes per character from the lead byte and checks that each following byte has the
// 10xxxxxx form. For example, 0xE4 shifted right by 4 is 0xE, so two continuation bytes must
// follow it.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 0;
    // A lead byte of no known form (n is 0), or a character cut off at the end of the string,
    // fails here.
    if (n == 0 || i + n > s.size()) {
      return false;
    }
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += n;
  }
  return true;
}

// Remainders 0 to 4 of choice % 6 pick a listed page, and 5 passes the fuzzed number through, so
// the converters also see any page number. For example, choice 11 gives 11 % 6 = 5, which uses
// any.
int code_page(uint8_t choice, int32_t any) {
  static const int known[] = {0, 936, 65001, 1252, 20127};
  return choice % 6 < 5 ? known[choice % 6] : any;
}

} // namespace

// The input is read as an operation byte, a choice byte, two numbers and two texts, and the rest
// is the text under test. operation % 12 picks a check, and remainder 11 falls to the default
// case.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t operation = input.byte();
  const uint8_t choice = input.byte();
  // The low bit of choice is the case or endianness flag for every case; case 9 draws its code
  // pages from the higher bits instead.
  const bool flag = choice & 1;
  const int32_t number = input.number();
  const int32_t other = input.number();
  const Text sought = input.text();
  const Text third = input.text();
  const Text text = input.rest();
  const int length = text_length(text);

  switch (operation % 12) {
  case 0: {
    // Positions are 1-based, since same_at is given p - 1, and -1 means not found. A start below 1
    // counts as 1.
    const int p = find_text(text, sought, number, flag);
    if (sought.empty()) {
      expect(p == 1 || p == -1, "an empty sought text is found at 1 or not at all");
    } else {
      expect(p == -1 || (p >= std::max(number, 1) && same_at(text, p - 1, sought, flag)),
             "find_text finds the sought text at or after the start");
    }
    break;
  }
  case 1: {
    const int p = find_text_reverse(text, sought, number, flag);
    if (!sought.empty()) {
      // limit is the last 1-based position a match may end on. For example, number 5 on a 10-byte
      // text gives limit 4, so a 2-byte match may begin at 3 at most; a start past the length
      // allows matches up to the end.
      const long long limit = number > length ? length : std::max(number, 1) - 1LL;
      expect(p == -1 || (p + static_cast<long long>(sought.size()) - 1 <= limit &&
                         same_at(text, p - 1, sought, flag)),
             "find_text_reverse finds the sought text wholly before the start");
    }
    break;
  }
  case 2:
    // Replacing any sought text, the empty one included, by itself must give the text back; the
    // second call only has to return.
    expect(replace_subtext(text, sought, sought, true) == text, "replacing a text by itself");
    replace_subtext(text, sought, third, flag);
    break;
  case 3: {
    const std::vector<Text> pieces = split_text(text, sought);
    Text joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      joined += (i > 0 ? sought : Text()) + pieces[i];
    }
    // Separators are put back only between pieces, so a separator at the very end may be lost,
    // which joined + sought accepts. With an empty separator, an empty text must give no pieces.
    expect(sought.empty() ? (text.empty() ? pieces.empty() : joined == text)
                          : joined == text || joined + sought == text,
           "the pieces joined by the separator give the text back");
    break;
  }
  case 4: {
    const Text trimmed = trim_both_ends(text);
    expect(text.find(trimmed) != Text::npos, "trimming keeps a part of the text");
    expect(trimmed.empty() || trimmed.front() != ' ', "no space is left in front");
    break;
  }
  case 5: {
    const Text left = text_left(text, number);
    const Text right = text_right(text, number);
    const Text mid = text_mid(text, number, other);
    expect(text.compare(0, left.size(), left) == 0, "text_left is a prefix");
    expect(right.size() <= text.size() &&
               text.compare(text.size() - right.size(), right.size(), right) == 0,
           "text_right is a suffix");
    expect(text.find(mid) != Text::npos, "text_mid is a part of the text");
    break;
  }
  case 6: {
    const Text upper = text_to_upper(text);
    const Text lower = text_to_lower(text);
    expect(upper.size() == text.size() && lower.size() == text.size(), "case keeps the length");
    expect(text_to_lower(upper) == lower, "lowering after raising is lowering");
    expect(compare_text(upper, lower, false) == 0, "case-blind comparison ignores case");
    break;
  }
  case 7: {
    const int ab = compare_text(text, sought, flag);
    const int ba = compare_text(sought, text, flag);
    // Only the signs of the two results are compared, not their sizes.
    expect((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "comparison is antisymmetric");
    expect(compare_text(text, text, flag) == 0, "a text equals itself");
    break;
  }
  case 8: {
    const Bytes units = text_to_utf16(text, flag);
    expect(units.size() % 2 == 0, "UTF-16 comes in whole units");
    expect(!text.empty() || units.empty(), "an empty text gives no units");
    const Text back = utf16_to_text(units);
    // utf16_to_text stops at the first zero unit, so no NUL byte can reach the result.
    expect(back.find('\0') == Text::npos, "a converted text ends at its first zero unit");
    break;
  }
  case 9: {
    // The two pages come from different bits of choice, so text can be encoded in one page and
    // decoded in another.
    const Bytes units = text_to_utf16_in_codepage(text, code_page(choice >> 1, number));
    expect(units.size() % 2 == 0, "UTF-16 comes in whole units");
    utf16_to_text_in_codepage(units, code_page(choice >> 4, other));
    // The raw text bytes are also fed as UTF-16, odd lengths included.
    utf16_to_text_in_codepage(Bytes(text.begin(), text.end()), code_page(choice >> 4, other));
    break;
  }
  case 10: {
    // Only the GBK-to-UTF-8 result is checked; the other two conversions just have to return.
    expect(valid_utf8(utf8_from_gbk(text)), "GBK becomes valid UTF-8");
    gbk_from_utf8(text);
    utf8_to_gbk(text);
    break;
  }
  default: {
    const Text right = text_right_of(text, sought, number, flag);
    const Text left = text_left_of(text, sought, number, flag);
    const Text between = text_between(text, sought, third, other, flag);
    expect(right.size() <= text.size() &&
               text.compare(text.size() - right.size(), right.size(), right) == 0,
           "text_right_of is a suffix");
    expect(text.compare(0, left.size(), left) == 0, "text_left_of is a prefix");
    expect(text.find(between) != Text::npos, "text_between is a part of the text");
    break;
  }
  }
  return 0;
}
