/*
 * Checks the runtime text helpers against tables of inputs and expected results: forward and
 * reverse search, splitting, trimming, replacing, number formatting, byte slicing, case changes
 * and comparison. Positions are 1-based byte positions, and -1 means not found. Several rows use
 * high bytes that form double-byte pairs. They show that each helper reads such a pair as one
 * character, so a match or separator starting on the pair's second byte does not count. Each table
 * loop prints the failing row's input alongside the failure.
 */
#include "runtime/text_ops.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

// Start value for rows meant to search the whole text. The int maximum lies past the end of every
// test text, so, as with the start of 100 below, every byte takes part.
constexpr int kOmitted = std::numeric_limits<int>::max();

// One search row: start is a 1-based byte position, and expected is the 1-based position of the
// match's first byte, or -1.
struct SearchCase {
  Text text;
  Text sought;
  int start;
  bool ignore_case;
  int expected;
};

// The first match at or after start wins. In "abcabc" from 3, the "bc" at bytes 2-3 is passed over
// and the one at 5 is found. An empty sought gives 1 as long as start still lies on a byte.
TEST(TextOps, FindTextForward) {
  const SearchCase cases[] = {
      {"abcabc", "bc", 1, false, 2},
      {"abcabc", "bc", 3, false, 5},
      {"abcabc", "bc", 0, false, 2}, // below 1 counts as 1
      {"abc", "c", 4, false, -1},    // start past the end
      {"abc", "abcd", 1, false, -1}, // must fit before the end
      {"abc", "", 3, false, 1},      // empty sought, bytes left
      {"abc", "", 4, false, -1},     // empty sought, nothing left
      {"", "", 1, false, -1},
      {"xABc", "abC", 1, true, 2},
      {"xABc", "abC", 1, false, -1},
      // A1 B0 straddles two characters, unless the search starts inside one.
      {"\xB0\xA1\xB0\xA1", "\xA1\xB0", 1, false, -1},
      {"\xB0\xA1\xB0\xA1", "\xA1\xB0", 2, false, 2},
      // A colon that is a trail byte is not found.
      {"\x81:x:", ":", 1, false, 4},
      // Case folding leaves double-byte characters alone, trail letters too.
      {"\xB0\x41", "\xB0\x61", 1, true, -1},
      {"\xD6\xD0"
       "ABC",
       "abc", 1, true, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_text(c.text, c.sought, c.start, c.ignore_case), c.expected)
        << "'" << c.text << "' / '" << c.sought << "' from " << c.start;
  }
  // With start and the case flag left out, the search begins at byte 1 and is case-sensitive.
  EXPECT_EQ(find_text("abcabc", "c"), 3);
}

// A match must end before byte start. From 4 in "a=b=c", only bytes 1 to 3 are searched, so the
// "=" at 2 is found. An empty sought needs at least one byte before start: from 2 it gives 1, from
// 1 it gives -1.
TEST(TextOps, FindTextReverse) {
  const SearchCase cases[] = {
      {"a=b=c", "=", kOmitted, false, 4},
      {"a=b=", "=", kOmitted, false, 4},
      {"a=b=c", "=", 4, false, 2}, // only bytes 1 to 3 take part
      {"abc", "c", 3, false, -1},  // ends on byte `start`
      {"abc", "c", 100, false, 3}, // past the end: all bytes
      {"abc", "a", 1, false, -1},
      {"abc", "", 1, false, -1},
      {"abc", "", 2, false, 1},
      {"abcABC", "abc", kOmitted, true, 4},
      {"\xB0\xA1\xB0\xA1", "\xA1\xB0", kOmitted, false, -1},
  };
  for (const auto& c : cases) {
    int found = c.start == kOmitted ? find_text_reverse(c.text, c.sought, kOmitted, c.ignore_case)
                                    : find_text_reverse(c.text, c.sought, c.start, c.ignore_case);
    EXPECT_EQ(found, c.expected) << "'" << c.text << "' / '" << c.sought << "' before " << c.start;
  }
  EXPECT_EQ(find_text_reverse("a=b=", "="), 4);
}

// A single trailing empty piece is dropped: "a," gives ["a"] and "," gives [""]. An empty text
// gives no pieces, and an empty separator leaves the text whole.
TEST(TextOps, SplitText) {
  struct Case {
    Text text, separator;
    std::vector<Text> pieces;
  };
  const Case cases[] = {
      {"a; ; b; ", "; ", {"a", "", "b"}},
      {"", ",", {}},
      {",a,,b", ",", {"", "a", "", "b"}},
      {"a,", ",", {"a"}},
      {",", ",", {""}},
      {"abc", ",", {"abc"}},
      {"abc", "", {"abc"}},
      {"l1\r\nl2\r\n", "\r\n", {"l1", "l2"}},
      // A separator byte that is the second byte of a double-byte pair does not split.
      {"\x81\r\n", "\r\n", {"\x81\r\n"}},
      {"a:\xB0:b", ":", {"a", "\xB0:b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_text(c.text, c.separator), c.pieces) << "'" << c.text << "'";
  }
}

// Only spaces and full-width space pairs are trimmed; tab, CR and LF stay. Pairs are read from the
// start of the text, so a lone A1 that ends a double-byte character is not mistaken for half a
// space.
TEST(TextOps, TrimBothEnds) {
  const std::pair<Text, Text> cases[] = {
      {"  a b  ", "a b"},
      {"\xA1\xA1 a\xA1\xA1", "a"},
      {"\ta\r\n", "\ta\r\n"},
      {"   ", ""},
      {"", ""},
      // B0 A1 is a character: the lone A1 after it is no full-width space.
      {"\xB0\xA1\xA1", "\xB0\xA1\xA1"},
      {"\xB0\xA1\xA1\xA1", "\xB0\xA1"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_both_ends(text), trimmed) << "'" << text << "'";
  }
}

// Matches are replaced left to right without overlap, so "aaa" with "aa" becomes "ba". An empty
// sought changes nothing.
TEST(TextOps, ReplaceSubtext) {
  struct Case {
    Text text, sought, replacement;
    bool case_sensitive;
    Text expected;
  };
  const Case cases[] = {
      {"a-b-c", "-", "+", true, "a+b+c"},
      {"aXbxc", "x", "_", false, "a_b_c"},
      {"aXbxc", "x", "_", true, "aXb_c"},
      {"abc", "", "Z", true, "abc"},
      {"aaa", "aa", "b", true, "ba"},
      {"xx", "x", "", true, ""},
      {"\xB0\xA1\xB0\xA1", "\xA1\xB0", "!", true, "\xB0\xA1\xB0\xA1"},
      {"#\xD2\xFD\xBA\xC5x#\xD2\xFD\xBA\xC5", "#\xD2\xFD\xBA\xC5", "\"", true, "\"x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_subtext(c.text, c.sought, c.replacement, c.case_sensitive), c.expected)
        << "'" << c.text << "'";
  }
}

// Doubles lose trailing zeros, and 1/3 comes out with thirteen digits after the point. Bytes
// convert up to the first zero byte, so {'a','b',0,'c'} gives "ab".
TEST(TextOps, ToText) {
  const std::pair<double, Text> doubles[] = {
      {3.0, "3"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.3333333333333"},
      {1234567890123.0, "1234567890123"},
  };
  for (const auto& [value, text] : doubles) {
    EXPECT_EQ(to_text(value), text);
  }
  EXPECT_EQ(to_text(57), "57");
  EXPECT_EQ(to_text(-1), "-1");
  EXPECT_EQ(to_text(int64_t{9999999999}), "9999999999");
  EXPECT_EQ(to_text(Bytes{'a', 'b', 0, 'c'}), "ab");
  EXPECT_EQ(to_text(Bytes{}), "");
}

// Lengths and slices count bytes, not characters: one double-byte pair plus "a" has length 3.
// text_mid takes a 1-based start and a count, stops at the end of the text, and gives "" for a
// start past the end or a negative count.
TEST(TextOps, LengthsAndParts) {
  EXPECT_EQ(text_length("\xD6\xD0"
                        "a"),
            3);
  EXPECT_EQ(text_left("abc", 2), "ab");
  EXPECT_EQ(text_left("abc", 5), "abc");
  EXPECT_EQ(text_left("abc", 0), "");
  EXPECT_EQ(text_right("abc", 2), "bc");
  EXPECT_EQ(text_right("abc", 5), "abc");
  EXPECT_EQ(text_right("abc", -1), "");
  EXPECT_EQ(text_mid("abcdef", 2, 3), "bcd");
  EXPECT_EQ(text_mid("abc", 3, 5), "c");
  EXPECT_EQ(text_mid("abc", 4, 1), "");
  EXPECT_EQ(text_mid("abc", 2, -1), "");
}

// blank_bytes(n) is n zero bytes; a negative n gives an empty result.
TEST(TextOps, BytesOfText) {
  EXPECT_EQ(to_bytes("a\xD6"), (Bytes{0x61, 0xD6}));
  EXPECT_EQ(to_bytes(""), Bytes{});
  EXPECT_EQ(blank_bytes(3), (Bytes{0, 0, 0}));
  EXPECT_EQ(blank_bytes(-1), Bytes{});
}

// A letter byte right after a lead byte belongs to the pair, so it keeps its case.
TEST(TextOps, CaseChangesStepOverDoubleByteCharacters) {
  EXPECT_EQ(text_to_upper("ab\xB0\x61z-1"), "AB\xB0\x61Z-1");
  EXPECT_EQ(text_to_lower("AB\xB0\x41Z"), "ab\xB0\x41z");
  EXPECT_EQ(text_to_upper(""), "");
}

// Passing false as the third argument makes the comparison ignore case; the default is
// case-sensitive. Bytes compare unsigned, and folding never reaches a pair's trail byte.
TEST(TextOps, CompareText) {
  EXPECT_EQ(compare_text("Location: ", "location: ", false), 0);
  EXPECT_NE(compare_text("Location: ", "location: "), 0);
  EXPECT_EQ(compare_text("", ""), 0);
  EXPECT_LT(compare_text("a", "b"), 0);
  EXPECT_GT(compare_text("\xB0", "a"), 0); // bytes compare unsigned
  EXPECT_NE(compare_text("\xB0\x61", "\xB0\x41", false), 0);
}

} // namespace
