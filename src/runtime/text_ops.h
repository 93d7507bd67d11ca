#pragma once
// The run time's text operations on GBK texts. Positions and lengths count bytes,
// positions start at 1, and the searches and case changes step over double-byte
// characters (a byte of 0x80 or more and the byte after it).
#include <concepts>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text.h"

// Bytes taken by the character at byte `i` (0-based): 2 for a byte of 0x80 or
// more that has a byte after it, else 1.
size_t character_size(std::string_view text, size_t i);

// Position of the first `sought` at or after byte `start` (below 1 counts as 1), or -1.
// An empty `sought` gives 1 when the part searched holds a byte, else -1.
int find_text(const Text& text, const Text& sought, int start = 1, bool ignore_case = false);

// Position of the last `sought` lying wholly within the first `start` - 1 bytes
// (all bytes when `start` is omitted or past the end), or -1.
int find_text_reverse(const Text& text, const Text& sought,
                      int start = std::numeric_limits<int>::max(), bool ignore_case = false);

int text_length(const Text& text);
// The first / last `n` bytes (all of them when `n` is larger; "" when `n` < 1).
Text text_left(const Text& text, int n);
Text text_right(const Text& text, int n);
// `n` bytes from byte `start` (1-based); "" when `start` lies past the end.
Text text_mid(const Text& text, int start, int n);

// Removes ASCII spaces and full-width spaces (A1 A1) at both ends.
Text trim_both_ends(const Text& text);

// Every occurrence of `sought` replaced; an empty `sought` changes nothing.
Text replace_subtext(const Text& text, const Text& sought, const Text& replacement,
                     bool case_sensitive = true);

// The pieces between separators: none for an empty text, an empty piece for a
// leading separator or two in a row, none after a final separator. An empty
// separator gives the whole text as one piece.
std::vector<Text> split_text(const Text& text, const Text& separator);

// Decimal text of an integer.
template <std::integral T> Text to_text(T value) {
  return std::to_string(value);
}
// A double with 13 significant digits, so whole numbers print without a fraction.
Text to_text(double value);
// The bytes up to the first zero byte.
Text to_text(const Bytes& bytes);

// A text's bytes (no terminator).
Bytes to_bytes(const Text& text);
// `n` zero bytes (none when `n` < 1).
Bytes blank_bytes(int n);

// ASCII letters only; double-byte characters are left as they are.
Text text_to_lower(const Text& text);
Text text_to_upper(const Text& text);

// <0, 0 or >0 as `a` sorts before, equal to or after `b`, byte for byte;
// without `case_sensitive` ASCII letters compare regardless of case.
int compare_text(const Text& a, const Text& b, bool case_sensitive = true);
