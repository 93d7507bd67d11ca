#include "web/text_helpers.h"

#include "runtime/text_ops.h"

#include <algorithm>
#include <climits>

namespace {

// -`start` for a negative start, in a type that holds it even for INT_MIN.
long long negated(int start) {
  return -static_cast<long long>(start);
}

// A 1-based byte position as the searches take it; INT_MAX lies past the end of
// every text, as any larger position does.
int search_position(long long position) {
  return position > INT_MAX ? INT_MAX : static_cast<int>(position);
}

} // namespace

Text text_right_of(const Text& text, const Text& separator, int start, bool ignore_case) {
  int len = text_length(text);
  int p = start < 0 ? find_text(text, separator, search_position(negated(start)), ignore_case)
                    : find_text_reverse(text, separator, len - start, ignore_case);
  if (p == -1) {
    return {};
  }
  return text_right(text, len - text_length(separator) - p + 1);
}

Text text_left_of(const Text& text, const Text& separator, int start, bool ignore_case) {
  int len = text_length(text);
  int p;
  if (start >= 0) {
    p = find_text(text, separator, start, ignore_case);
  } else {
    long long k = start == -1 ? 0 : negated(start);
    p = find_text_reverse(text, separator, search_position(std::max(len - k, 0LL)), ignore_case);
  }
  if (p == -1) {
    return {};
  }
  return text_left(text, p - 1);
}

Text text_between(const Text& text, const Text& start_marker, const Text& end_marker, int start,
                  bool ignore_case) {
  const Text& quote_marker = gbk("#引号");
  Text opening = replace_subtext(start_marker, quote_marker, "\"");
  Text closing = replace_subtext(end_marker, quote_marker, "\"");
  int p = find_text(text, opening, start, ignore_case);
  if (p == -1) {
    return {};
  }
  int q = p + text_length(opening);
  int e = find_text(text, closing, q, ignore_case);
  if (e == -1) {
    return {};
  }
  return text_mid(text, q, e - q);
}
