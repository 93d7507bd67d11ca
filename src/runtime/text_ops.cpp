/*
 * Byte-based text operations with 1-based positions over GBK texts. character_size decides where
 * each character starts, and the searches, case changes, trimming and splitting all step by it, so
 * a match or a change never begins on the second byte of a double-byte character. find_text drives
 * replace_subtext, and compare_text relies on text_to_lower.
 */
#include "runtime/text_ops.h"

#include <algorithm>
#include <cstdio>

namespace {

// ASCII letters only; bytes of 0x80 or more pass through unchanged.
char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `sought` stands at byte `at` of `text` (it must fit). Folding touches
// single-byte characters of `sought` only; double-byte ones match exactly.
bool matches_at(const Text& text, size_t at, const Text& sought, bool ignore_case) {
  // The step comes from `sought`, so a double-byte character in it is compared as both bytes
  // exactly even when case is ignored.
  for (size_t j = 0; j < sought.size();) {
    size_t size = character_size(sought, j);
    if (size == 1 && ignore_case) {
      if (fold(text[at + j]) != fold(sought[j])) {
        return false;
      }
    } else if (text.compare(at + j, size, sought, j, size) != 0) {
      return false;
    }
    j += size;
  }
  return true;
}

Text change_case(const Text& text, bool upper) {
  Text out = text;
  // Stepping by character leaves the second byte of a double-byte character alone, although it can
  // lie in the ASCII letter range.
  for (size_t i = 0; i < out.size(); i += character_size(out, i)) {
    char c = out[i];
    if (upper && c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    } else if (!upper) {
      out[i] = fold(c);
    }
  }
  return out;
}

bool is_space_at(const Text& text, size_t i) {
  // At the last byte the two-byte compare sees one byte only and fails, so a lone A1 there is not
  // a space.
  return text[i] == ' ' || text.compare(i, 2, "\xA1\xA1") == 0;
}

} // namespace

size_t character_size(std::string_view text, size_t i) {
  // A high byte at the very end counts as 1, so stepping with this never runs past the end of the
  // text.
  return static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
}

int find_text(const Text& text, const Text& sought, int start, bool ignore_case) {
  // A start of 0 or below is taken as 1; `from` is the 0-based byte offset.
  size_t from = static_cast<size_t>(std::max(start, 1)) - 1;
  if (from >= text.size()) {
    return -1;
  }
  if (sought.empty()) {
    return 1;
  }
  // Candidates start only where a character starts: in the text B0 A1, searching A1 skips position
  // 2, since the first step is 2 bytes.
  for (size_t i = from; i + sought.size() <= text.size(); i += character_size(text, i)) {
    if (matches_at(text, i, sought, ignore_case)) {
      return static_cast<int>(i) + 1;
    }
  }
  return -1;
}

int find_text_reverse(const Text& text, const Text& sought, int start, bool ignore_case) {
  // A start past the length searches the whole text; otherwise only the first start - 1 bytes
  // count.
  size_t limit =
      start > text_length(text) ? text.size() : static_cast<size_t>(std::max(start, 1)) - 1;
  if (limit == 0) {
    return -1;
  }
  if (sought.empty()) {
    return 1;
  }
  int found = -1;
  // Scans forward and keeps the last hit wholly inside the limit: in "abab" with "ab" and start 4
  // the limit is 3, so the hit at 1 is kept and the one at 3 does not fit.
  for (size_t i = 0; i + sought.size() <= limit; i += character_size(text, i)) {
    if (matches_at(text, i, sought, ignore_case)) {
      found = static_cast<int>(i) + 1;
    }
  }
  return found;
}

int text_length(const Text& text) {
  return static_cast<int>(text.size());
}

Text text_left(const Text& text, int n) {
  // substr caps a large `n` at the text's end.
  return n < 1 ? Text() : text.substr(0, n);
}

Text text_right(const Text& text, int n) {
  if (n < 1) {
    return {};
  }
  // The count is capped at the length, so a large `n` gives the whole text.
  size_t count = std::min(static_cast<size_t>(n), text.size());
  return text.substr(text.size() - count);
}

Text text_mid(const Text& text, int start, int n) {
  size_t from = static_cast<size_t>(std::max(start, 1)) - 1;
  if (n < 1 || from >= text.size()) {
    return {};
  }
  // substr caps `n` at what remains after `from`.
  return text.substr(from, n);
}

Text trim_both_ends(const Text& text) {
  size_t begin = 0;
  // Spaces are skipped a whole character at a time, so a leading A1 A1 counts as one full-width
  // space.
  while (begin < text.size() && is_space_at(text, begin)) {
    begin += character_size(text, begin);
  }
  // Walk forward so that a trailing A1 A1 counts only when it is a whole character.
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    size_t size = character_size(text, i);
    if (!is_space_at(text, i)) {
      end = i + size;
    }
    i += size;
  }
  return text.substr(begin, end - begin);
}

Text replace_subtext(const Text& text, const Text& sought, const Text& replacement,
                     bool case_sensitive) {
  if (sought.empty()) {
    return text;
  }
  Text out;
  int from = 1;
  // Each search resumes just past the last replacement, so the replacement is never searched again
  // and overlapping occurrences are counted only once: "aXbX" with "X" replaced by "--" gives
  // "a--b--".
  for (int at; (at = find_text(text, sought, from, !case_sensitive)) != -1;) {
    out.append(text, from - 1, at - from);
    out.append(replacement);
    from = at + text_length(sought);
  }
  // `from` is 1-based; it passes the size only when the text ended in an occurrence.
  if (static_cast<size_t>(from - 1) < text.size()) {
    out.append(text, from - 1);
  }
  return out;
}

std::vector<Text> split_text(const Text& text, const Text& separator) {
  std::vector<Text> pieces;
  if (text.empty()) {
    return pieces;
  }
  if (separator.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t piece_start = 0;
  // A separator is recognised only at a character start, because a non-match steps by character:
  // "a,,b," split on "," gives "a", "", "b".
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, separator.size(), separator) == 0) {
      pieces.push_back(text.substr(piece_start, i - piece_start));
      i += separator.size();
      piece_start = i;
    } else {
      i += character_size(text, i);
    }
  }
  if (piece_start < text.size()) {
    pieces.push_back(text.substr(piece_start));
  }
  return pieces;
}

Text to_text(double value) {
  char buffer[40];
  // %g switches to exponent form at 13 digits and more: 0.1 + 0.2 prints as "0.3", but 1e13 prints
  // as "1e+13".
  std::snprintf(buffer, sizeof buffer, "%.13g", value);
  return buffer;
}

Text to_text(const Bytes& bytes) {
  // Stops at the first zero byte, as in a zero-padded buffer; with no zero byte, all of the bytes
  // are taken.
  auto zero = std::find(bytes.begin(), bytes.end(), 0);
  return Text(bytes.begin(), zero);
}

Bytes to_bytes(const Text& text) {
  return Bytes(text.begin(), text.end());
}

Bytes blank_bytes(int n) {
  // Negative counts are clamped to zero bytes.
  return Bytes(static_cast<size_t>(std::max(n, 0)), 0);
}

Text text_to_lower(const Text& text) {
  return change_case(text, false);
}

Text text_to_upper(const Text& text) {
  return change_case(text, true);
}

int compare_text(const Text& a, const Text& b, bool case_sensitive) {
  // Only ASCII letters are lowered, so the order among other bytes can shift: "B" sorts before "_"
  // with case, but after it without.
  const Text& left = case_sensitive ? a : text_to_lower(a);
  const Text& right = case_sensitive ? b : text_to_lower(b);
  int order = left.compare(right);
  // std::string::compare may return any magnitude; it is reduced to -1, 0 or 1 here.
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}
