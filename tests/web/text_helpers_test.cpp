/*
 * Checks three text-slicing helpers through tables of named cases; each case is a lambda whose
 * result check() compares with the expected Text. The tables probe the optional start argument,
 * whose sign changes how the marker is searched, down to INT_MIN and INT_MAX. They also cover
 * empty inputs, missing markers, double-byte boundaries and case folding.
 */
#include "web/text_helpers.h"

#include <climits>
#include <functional>

#include <gtest/gtest.h>

namespace {

// Wrapping the call in std::function means each case is evaluated only inside check(), where a
// failure is tagged with its name.
struct Case {
  const char* name;
  std::function<Text()> call;
  Text expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.name;
  }
}

// Without a start, the last marker wins. A negative start -n instead searches from 1-based byte n
// for the first marker, so -3 over "a=b=c" skips the = at byte 2 and returns c.
TEST(TextHelpers, TextRightOf) {
  check({
      {"last occurrence", [] { return text_right_of("a=b=c", "="); }, "c"},
      {"one ending on the last byte", [] { return text_right_of("k=v=", "="); }, "v="},
      {"only one, at the end", [] { return text_right_of("abc=", "="); }, ""},
      {"first from byte 1", [] { return text_right_of("a=b=c", "=", -1); }, "b=c"},
      {"first from byte 3", [] { return text_right_of("a=b=c", "=", -3); }, "c"},
      {"start past the length", [] { return text_right_of("a=b=c", "=", 5); }, ""},
      {"header value", [] { return text_right_of("Connection: close", "Connection: "); }, "close"},
      {"empty text", [] { return text_right_of("", ""); }, ""},
      {"start INT_MIN lies past the end", [] { return text_right_of("a=b", "=", INT_MIN); }, ""},
      {"start INT_MAX leaves nothing", [] { return text_right_of("a=b", "=", INT_MAX); }, ""},
      {"start INT_MIN + 1", [] { return text_right_of("a=b", "=", INT_MIN + 1); }, ""},
  });
}

// Without a start, the first marker is used. A negative start looks for the last marker in a
// shortened text, -1 dropping the final byte and -2 dropping three. So "a;b;" with -1 searches
// "a;b" and returns a.
TEST(TextHelpers, TextLeftOf) {
  // In the straddling case, \xA1\xB0 appears only across the boundary of two double-byte
  // characters, so it counts as missing.
  check({
      {"first occurrence", [] { return text_left_of("Name: v: w", ": "); }, "Name"},
      {"last, all but the last byte", [] { return text_left_of("a;b;c", ";", -1); }, "a;b"},
      {"last one ends on the last byte", [] { return text_left_of("a;b;", ";", -1); }, "a"},
      {"-2 leaves out three bytes", [] { return text_left_of("a;b;;c", ";", -2); }, "a"},
      {"at byte 1", [] { return text_left_of(";a", ";"); }, ""},
      {"missing", [] { return text_left_of("abc", ";"); }, ""},
      {"straddling double-byte", [] { return text_left_of("\xB0\xA1\xB0\xA1", "\xA1\xB0"); }, ""},
      {"empty text", [] { return text_left_of("", ""); }, ""},
      {"start INT_MIN leaves nothing", [] { return text_left_of("a;b;c", ";", INT_MIN); }, ""},
      {"start INT_MAX lies past the end", [] { return text_left_of("a;b", ";", INT_MAX); }, ""},
      {"start -len - 1 leaves nothing", [] { return text_left_of("a;b", ";", -4); }, ""},
  });
}

// Arguments run text, start marker, end marker, start byte, then a case-folding flag. An empty end
// marker gives empty, and an empty start marker reads from the beginning. The folded Set-Cookie
// case keeps the space that follows the colon.
TEST(TextHelpers, TextBetween) {
  check({
      {"markers", [] { return text_between("x<a>y</a>", "<a>", "</a>"); }, "y"},
      {"missing end", [] { return text_between("x<a>y", "<a>", "</a>"); }, ""},
      {"empty end", [] { return text_between("x<a>y", "<a>", ""); }, ""},
      {"empty start", [] { return text_between("ab;cd;", "", ";"); }, "ab"},
      {"quote markers",
       [] { return text_between("k=\"v\" w=\"z\"", "#\xD2\xFD\xBA\xC5", "#\xD2\xFD\xBA\xC5"); },
       "v"},
      {"adjacent markers", [] { return text_between("<a></a>", "<a>", "</a>"); }, ""},
      {"from a start byte", [] { return text_between("[1][2]", "[", "]", 2); }, "2"},
      {"case folded",
       [] { return text_between("set-cookie: a=1; path=/", "Set-Cookie:", ";", 0, true); }, " a=1"},
      {"case kept", [] { return text_between("set-cookie: a=1; path=/", "Set-Cookie:", ";"); }, ""},
      {"host", [] { return text_between("http://h.cn:8/x", "http://", "/"); }, "h.cn:8"},
      {"empty text", [] { return text_between("", "", ""); }, ""},
  });
}

} // namespace
