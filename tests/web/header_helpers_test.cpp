/*
 * Table-driven checks of the header and cookie text helpers. Each failed expectation streams the
 * case's name or input, so the report shows which row broke. Several inputs mix ASCII with
 * double-byte sequences to pin that these are kept whole: bytes such as 0x81 and 0xD6 take the
 * next byte with them, while 0x80 stands alone.
 */
#include "web/header_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One named row; the name goes only into the failure message.
struct TextCase {
  const char* name;
  Text input;
  Text expected;
};

// Trace of the mixed block. The line without a colon and the empty line are dropped, and the
// trailing CRLF is not kept. Each letter that opens a name or follows a dash is raised, so x-a-b
// becomes X-A-B, while bytes after the first colon stay as sent.
TEST(NormalizeHeaderBlock, CapitalisesNamesAndDropsLinesWithoutColon) {
  const TextCase cases[] = {
      {"mixed block",
       "content-type: text/html\r\naccept-encoding:gzip\r\nno colon here\r\n\r\nx-a-b: 1\r\n",
       "Content-Type: text/html\r\nAccept-Encoding:gzip\r\nX-A-B: 1"},
      {"empty", "", ""},
      {"no colon anywhere", "abc\r\ndef\r\n", ""},
      {"rest of the name keeps its case", "content-TYPE: A-b", "Content-TYPE: A-b"},
      {"dash at the end of the name", "x-: 1", "X-: 1"},
      {"value keeps every byte", "user-agent:  a-b: c-d ", "User-Agent:  a-b: c-d "},
      {"digits and double-byte words stay", "1x-\xD6\xD0-y: v", "1x-\xD6\xD0-Y: v"},
      // 0x2D is the second byte of the pair D6 2D, so it is no dash; 0x3A likewise.
      {"trail bytes are no dash or colon", "a\xD6-b\x81:c: v", "A\xD6-b\x81:c: v"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(normalize_header_block(c.input), c.expected) << c.name;
  }
}

// Matching is case-sensitive and takes the first line that begins with the name even when a dash
// follows it. So Connection-Id hides the later Connection line and yields empty. A value of only
// spaces is empty too.
TEST(HeaderValue, ReadsTheFirstLineThatStartsWithTheName) {
  struct Case {
    Text headers;
    Text expected;
  };
  const Case cases[] = {
      {"Connection: keep-alive\r\nX: y", "keep-alive"},
      {"connection: close", ""},
      {"Connection-Id: 3\r\nConnection: close", ""},
      {"X: y\r\nConnection: close\r\nConnection: keep-alive", "close"},
      {"Connection: ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header_value(c.headers, "Connection"), c.expected) << c.headers;
  }
}

// In the first row, b=3 from the response replaces b=2 and c=deleted is dropped as a deletion; the
// unset a=1 then follows. sid=deleted likewise removes sid. Repeated old names keep their first
// item, and identical new items collapse, but the new x=1; x=2 stays whole.
TEST(MergeCookieStrings, ResponseCookiesFirstThenUnsetRequestCookies) {
  struct Case {
    Text old_cookies;
    Text new_cookies;
    Text merged;
    Text new_after;
  };
  const Case cases[] = {
      {"a=1; b=2", "b=3; c=deleted", "b=3; a=1", "b=3; c=deleted"},
      {"sid=1", "sid=deleted", "", "sid=deleted"},
      {" a=1;", "", "a=1", ""},
      {"", " b=2; ", "b=2", "b=2; "},
      {"x=1; x=2", "", "x=1", ""},
      {"", "x=1; x=1", "x=1", "x=1; x=1"},
      {"", "x=1; x=2", "x=1; x=2", "x=1; x=2"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    // These are copies because the call writes its result into the old string and may trim the new
    // one, as the leading space of " b=2; " shows.
    Text old_cookies = c.old_cookies;
    Text new_cookies = c.new_cookies;
    EXPECT_EQ(merge_cookie_strings(old_cookies, new_cookies), c.merged) << c.old_cookies;
    EXPECT_EQ(old_cookies, c.merged) << c.old_cookies;
    EXPECT_EQ(new_cookies, c.new_after) << c.new_cookies;
  }
}

// Empty items count as items: the first stays and later ones go, which is why a,b,a,,c,, ends as
// a,b,,c. Without a separator the text is deduplicated by characters, with CRLF and double-byte
// pairs counting as one.
TEST(RemoveDuplicateItems, KeepsFirstOccurrences) {
  EXPECT_EQ(remove_duplicate_items("a,b,a,,c,,", ","), "a,b,,c");
  EXPECT_EQ(remove_duplicate_items("a; b; a", "; "), "a; b");
  EXPECT_EQ(remove_duplicate_items("", "; "), "");
  EXPECT_EQ(remove_duplicate_items("abca"), "abc");
  EXPECT_EQ(remove_duplicate_items("a\r\nb\r\n"), "a\r\nb");
  EXPECT_EQ(remove_duplicate_items("\xD6\xD0\xD6\xD1\xD6\xD0"), "\xD6\xD0\xD6\xD1");
}

TEST(SplitCharacters, PairsDoubleByteCharactersAndCrlf) {
  struct Case {
    Text text;
    std::vector<Text> items;
  };
  const Case cases[] = {
      {"a\r\nb", {"a", "\r\n", "b"}},
      {"\r\r\n", {"\r", "\r\n"}},
      {"\xD6\xD0x\xB0", {"\xD6\xD0", "x", "\xB0"}},
      {"\x80x\n", {"\x80", "x", "\n"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // The vector is seeded with a stale item to show it is cleared rather than appended to, and
    // that the returned count matches its size.
    std::vector<Text> items{"stale"};
    EXPECT_EQ(split_characters(c.text, items), static_cast<int>(c.items.size()));
    EXPECT_EQ(items, c.items);
  }
}

// cookie_name trims ASCII spaces and the A1 A1 pair before the equals sign. cookie_list_has_name
// and find_in_text_array compare case-sensitively; find_in_text_array gives the 1-based index of
// the first match, or -1 when there is none. capitalize_first_letter raises only a lower-case
// first byte, with no dash rule.
TEST(CookieHelpers, NamesAndLookups) {
  const TextCase names[] = {
      {"spaces", " sid = 1 ", "sid"},
      {"no equals", "flag", "flag"},
      {"leading equals", "=v", ""},
      {"full-width spaces", "\xA1\xA1k=v", "k"},
  };
  for (const TextCase& c : names) {
    EXPECT_EQ(cookie_name(c.input), c.expected) << c.name;
  }
  EXPECT_TRUE(cookie_list_has_name({"a=1", " b =2"}, "b"));
  EXPECT_FALSE(cookie_list_has_name({"a=1", "B=2"}, "b"));
  EXPECT_FALSE(cookie_list_has_name({}, ""));

  EXPECT_EQ(find_in_text_array({"a", "b", "a"}, "a"), 1);
  EXPECT_EQ(find_in_text_array({"a", "b"}, "b"), 2);
  EXPECT_EQ(find_in_text_array({"a"}, "A"), -1);
  EXPECT_EQ(find_in_text_array({}, "a"), -1);

  const TextCase capitals[] = {
      {"dash word", "x-y", "X-y"},   {"empty", "", ""},
      {"digit", "1a", "1a"},         {"double byte", "\xE1\xB2", "\xE1\xB2"},
      {"already upper", "Ab", "Ab"},
  };
  for (const TextCase& c : capitals) {
    EXPECT_EQ(capitalize_first_letter(c.input), c.expected) << c.name;
  }
}

} // namespace
