/*
 * Checks a GBK-aware regular expression runner. Each test calls execute() with a pattern, a
 * subject and optional flags, then reads the stored results through the count, text, position and
 * replace accessors. Matches and groups are numbered from 1. Any read outside the stored range
 * yields an empty string and a zero position. The tests fix flag defaults, byte-offset positions,
 * replacement syntax, recovery from syntax errors, copy() and destroy(), and that no match starts
 * or ends inside a double-byte character.
 */
#include "web/regex_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "中" and "文" in GBK.
const std::string zhong = "\xD6\xD0";
const std::string wen = "\xCE\xC4";

// Collects match_text for matches 1 through match_count(), because matches are numbered from 1 and
// index 0 reads empty.
std::vector<std::string> all_matches(const RegexMatcher& re) {
  std::vector<std::string> out;
  for (int i = 1; i <= re.match_count(); ++i) {
    out.push_back(re.match_text(i));
  }
  return out;
}

// The first case shows the defaults: case is ignored and every match is found.
TEST(RegexMatcher, FlagsDecideWhatMatches) {
  // The three flags are passed to execute() in field order: case_sensitive, multiline, global.
  struct Case {
    const char* what;
    std::string pattern;
    std::string subject;
    bool case_sensitive;
    bool multiline;
    bool global;
    std::vector<std::string> expected;
  };
  // In the "x*" case the three empty matches fall at byte 0, at byte 1 before the double-byte
  // character, and at byte 3 at the end, so stepping past an empty match skips both bytes of a
  // character. 0xFF is not a GBK lead byte, so it does not swallow the X after it. The trailing
  // lone 0x81 breaks nothing either.
  const std::vector<Case> cases = {
      {"defaults ignore case and find all",
       "abc",
       "ABC abc aBc",
       false,
       true,
       true,
       {"ABC", "abc", "aBc"}},
      {"case sensitive", "abc", "ABC abc", true, true, true, {"abc"}},
      {"not global finds the first only", "a", "aaa", false, true, false, {"a"}},
      {"multi-line anchors at line feeds", "^b$", "a\nb\nc", false, true, true, {"b"}},
      {"single-line anchors at the ends only", "^b$", "a\nb\nc", false, false, true, {}},
      {"dot stops at a line feed",
       "<meta.+?charset=",
       "<meta x\ncharset=gbk",
       false,
       true,
       true,
       {}},
      {"dot crosses a carriage return", "a.b", "a\rb", false, true, true, {"a\rb"}},
      {"[\\s\\S] crosses line feeds",
       "<meta[\\s\\S]*?charset=",
       "<meta x\ncharset=gbk",
       false,
       true,
       true,
       {"<meta x\ncharset="}},
      {"dot takes a whole double-byte character", "^.$", zhong, false, true, true, {zhong}},
      {"\\w is ASCII", "\\w+", "ab" + zhong + "cd", false, true, true, {"ab", "cd"}},
      {"mixed and negated sets", "[-\\w]+[^\\w]", "utf-8\"", false, true, true, {"utf-8\""}},
      {"a GBK pattern finds GBK text",
       zhong + "+",
       "a" + zhong + zhong + "b" + wen,
       false,
       true,
       true,
       {zhong + zhong}},
      {"empty matches step on one character", "x*", "a" + zhong, false, true, true, {"", "", ""}},
      {"an empty match after a match", "b*", "abc", false, true, true, {"", "b", "", ""}},
      {"invalid GBK bytes keep their place",
       "X",
       "\xFF"
       "X"
       "\xFF"
       "X"
       "\x81",
       false,
       true,
       true,
       {"X", "X"}},
  };
  // A fresh matcher per case keeps one case's results out of the next.
  for (const Case& c : cases) {
    RegexMatcher re;
    EXPECT_TRUE(re.execute(c.pattern, c.subject, c.case_sensitive, c.multiline, c.global))
        << c.what;
    EXPECT_EQ(all_matches(re), c.expected) << c.what;
  }
}

// Default flags ignore case, so the second record's upper-case TP and VHNAME keys still match and
// the catalogue yields two matches.
TEST(RegexMatcher, CatalogueGroupsComeBackAsGbk) {
  const std::string catalogue = "[{\"tp\":\"http://h/1.png\",\"vHname\":\"" + zhong + wen +
                                "\",\"pfid\":\"7\"},\n"
                                "{\"TP\":\"http://h/2.png\",\"VHNAME\":\"" +
                                wen + "\",\"pfid\":\"8\"}]";
  RegexMatcher re;
  // Group 2 spans the gap between the "," after the URL and vHname, which are adjacent, so this
  // lazy group takes nothing and submatch_text(1, 2) reads empty.
  ASSERT_TRUE(re.execute(R"re(tp":"([\s\S]*?)","([\s\S]*?)vHname":"([\s\S]*?)")re", catalogue));
  ASSERT_EQ(re.match_count(), 2);
  EXPECT_EQ(re.submatch_count(), 3);
  EXPECT_EQ(re.submatch_text(1, 1), "http://h/1.png");
  EXPECT_EQ(re.submatch_text(1, 3), zhong + wen);
  EXPECT_EQ(re.submatch_text(2, 1), "http://h/2.png");
  EXPECT_EQ(re.submatch_text(2, 3), wen);
  EXPECT_EQ(re.submatch_text(1, 2), "");
}

// Seven links give matches 1 to 7. Every match index from 8 up reads empty for every group number,
// including groups past the pattern's three.
TEST(RegexMatcher, MissingMatchesAndGroupsReadEmpty) {
  std::string page;
  for (int i = 0; i < 7; ++i) {
    page += "<a href=\"v" + std::to_string(i) + "\">t</a>";
  }
  RegexMatcher re;
  ASSERT_TRUE(re.execute(R"re(<a href="(v(\d))">(t)</a>)re", page));
  ASSERT_EQ(re.match_count(), 7);
  EXPECT_EQ(re.submatch_text(7, 1), "v6");
  for (int i = 8; i <= 20; ++i) {
    for (int g = 1; g <= 5; ++g) {
      EXPECT_EQ(re.submatch_text(i, g), "") << i << "," << g;
    }
  }
  // Zero and negative numbers on either axis, and group 4 of a three-group pattern, are all out of
  // range.
  const int bad_numbers[][2] = {{0, 1}, {-1, 1}, {1, 0}, {1, -3}, {1, 4}};
  for (const auto& [n, g] : bad_numbers) {
    EXPECT_EQ(re.submatch_text(n, g), "") << n << "," << g;
  }
  EXPECT_EQ(re.match_text(0), "");
  EXPECT_EQ(re.match_text(8), "");
}

// Only the second alternative takes part, so group 1 exists but reads empty.
TEST(RegexMatcher, NonParticipatingGroupIsEmpty) {
  RegexMatcher re;
  ASSERT_TRUE(re.execute("(a)|(b)", "b"));
  EXPECT_EQ(re.submatch_count(), 2);
  EXPECT_EQ(re.submatch_text(1, 1), "");
  EXPECT_EQ(re.submatch_text(1, 2), "b");
}

// An execute() that finds nothing still returns true, and replace() then gives back the subject
// unchanged.
TEST(RegexMatcher, NothingMatchedIsStillSuccess) {
  RegexMatcher re;
  EXPECT_TRUE(re.execute("zzz", "abc"));
  EXPECT_EQ(re.match_count(), 0);
  EXPECT_EQ(re.submatch_count(), 0);
  EXPECT_EQ(re.submatch_text(1, 1), "");
  EXPECT_EQ(re.replace("x"), "abc");
}

// Unlike the no-match case, a failed compile makes replace() return empty rather than the subject.
// The earlier results are dropped and the position out-parameter is reset to 0, yet pattern()
// still reports the rejected pattern.
TEST(RegexMatcher, SyntaxErrorGivesEmptyResultsAndTheObjectStaysUsable) {
  RegexMatcher re;
  ASSERT_TRUE(re.execute("a", "aaa"));
  EXPECT_FALSE(re.execute("(a", "aaa"));
  EXPECT_EQ(re.match_count(), 0);
  EXPECT_EQ(re.submatch_count(), 0);
  int position = 7;
  EXPECT_EQ(re.match_text(1, &position), "");
  EXPECT_EQ(position, 0);
  EXPECT_EQ(re.submatch_text(1, 1), "");
  EXPECT_EQ(re.replace("x"), "");
  EXPECT_EQ(re.pattern(), "(a");

  // The same object works again afterwards; "A" matches both lower-case a's because case is
  // ignored by default.
  EXPECT_TRUE(re.execute("A", "aXa"));
  EXPECT_EQ(re.match_count(), 2);
  EXPECT_EQ(re.replace("-"), "-X-");
}

// destroy() returns a used matcher to the same empty reads as one that was never executed.
TEST(RegexMatcher, ReadsBeforeAnyExecuteAndAfterDestroyAreEmpty) {
  RegexMatcher fresh;
  RegexMatcher destroyed;
  ASSERT_TRUE(destroyed.execute("a", "a"));
  destroyed.destroy();
  for (RegexMatcher* re : {&fresh, &destroyed}) {
    EXPECT_EQ(re->match_count(), 0);
    EXPECT_EQ(re->submatch_count(), 0);
    EXPECT_EQ(re->match_text(1), "");
    EXPECT_EQ(re->pattern(), "");
    EXPECT_EQ(re->replace("x"), "");
  }
}

// When the sixth execute() argument is true, the marker bytes in the pattern become a double quote
// before matching. The literal marker then no longer matches and pattern() returns the rewritten
// text. When false, the marker is matched as plain bytes.
TEST(RegexMatcher, QuoteMarkerStandsForADoubleQuote) {
  const std::string marker_pattern = "a" + std::string("#\xD2\xFD\xBA\xC5") + "b";
  struct Case {
    bool quote_escape;
    std::string subject;
    int expected;
  };
  const std::vector<Case> cases = {
      {true, "a\"b", 1},
      {true, marker_pattern, 0},
      {false, "a\"b", 0},
      {false, marker_pattern, 1},
  };
  for (const Case& c : cases) {
    RegexMatcher re;
    ASSERT_TRUE(re.execute(marker_pattern, c.subject, false, true, true, c.quote_escape));
    EXPECT_EQ(re.match_count(), c.expected) << c.quote_escape << " " << c.subject;
    EXPECT_EQ(re.pattern(), c.quote_escape ? "a\"b" : marker_pattern);
  }
}

// Positions are 0-based byte offsets into the subject, so a double-byte character advances them by
// two. In the fourth case zhong fills bytes 0-1, wen 2-3, a 4, X 5, zhong 6-7 and X 8, giving 8
// for the second X.
TEST(RegexMatcher, PositionsAreGbkByteOffsets) {
  struct Case {
    std::string pattern;
    std::string subject;
    int n;
    int g; // 0: match_text
    std::string text;
    int position;
  };
  // "\xFF" is closed before "aX" because a hex escape would otherwise swallow the hex digit a. A
  // group that takes no part, as in "(x)|(y)", reports its match's start. A missing match reports
  // position 0.
  const std::vector<Case> cases = {
      {"X", "aXbXc", 2, 0, "X", 3},
      {"a", "aaa", 2, 0, "a", 1},
      {"X", zhong + "X", 1, 0, "X", 2},
      {"X", zhong + wen + "aX" + zhong + "X", 2, 0, "X", 8},
      {"X",
       "\xFF"
       "aX",
       1, 0, "X", 2},
      {"(" + wen + ")", zhong + wen, 1, 1, wen, 2},
      {"a(b)", "xxabab", 2, 1, "b", 5},
      // A group reports where its text first occurs from the start of its match.
      {"b.(b)", "abxb", 1, 1, "b", 1},
      // Case folding never reaches the trail byte of a double-byte character.
      {"\xB0\x41(\xB0\x61)", "\xB0\x41\xB0\x61", 1, 1, "\xB0\x61", 2},
      {"(x)|(y)", "aay", 1, 1, "", 2},
      {"X", "aXbXc", 3, 0, "", 0},
      {"X", "aXbXc", 9, 2, "", 0},
  };
  for (const Case& c : cases) {
    RegexMatcher re;
    ASSERT_TRUE(re.execute(c.pattern, c.subject)) << c.pattern;
    // Preset to a value no case expects, which proves the call writes the position even when the
    // text comes back empty.
    int position = 99;
    std::string text =
        c.g == 0 ? re.match_text(c.n, &position) : re.submatch_text(c.n, c.g, &position);
    EXPECT_EQ(text, c.text) << c.pattern << " over " << c.subject;
    EXPECT_EQ(position, c.position) << c.pattern << " over " << c.subject;
  }
}

// The matches are a@b at byte 2 and c@d at byte 8. So $` inserts "x " and then "x a@b y ", and $'
// inserts " y c@d" and then nothing. $10 reads as group 1 followed by 0 because only two groups
// exist, and $01 and $02 are two-digit group numbers. $3, $0 and a lone trailing $ stay literal.
TEST(RegexMatcher, ReplaceFollowsTheReplacementSyntax) {
  struct Case {
    std::string replacement;
    std::string expected;
  };
  const std::string subject = "x a@b y c@d";
  const std::vector<Case> cases = {
      {"$2@$1", "x b@a y d@c"},
      {"[$&]", "x [a@b] y [c@d]"},
      {"$$", "x $ y $"},
      {"<$`>", "x <x > y <x a@b y >"},
      {"<$'>", "x < y c@d> y <>"},
      {"$3", "x $3 y $3"},
      {"$10", "x a0 y c0"},
      {"$01$02", "x ab y cd"},
      {"$0$", "x $0$ y $0$"},
      {"", "x  y "},
      {zhong + "$1", "x " + zhong + "a y " + zhong + "c"},
  };
  for (const Case& c : cases) {
    RegexMatcher re;
    ASSERT_TRUE(re.execute("(\\w)@(\\w)", subject));
    EXPECT_EQ(re.replace(c.replacement), c.expected) << c.replacement;
  }

  // Without the global flag only the first o is affected, and replace() with no argument removes
  // it.
  RegexMatcher first_only;
  ASSERT_TRUE(first_only.execute("o", zhong + "oo", false, true, false));
  EXPECT_EQ(first_only.replace(), zhong + "o");
}

// copy() carries the matches and pattern over, and a later execute() on the copy leaves the
// original's results as they were.
TEST(RegexMatcher, CopySharesResultsUntilItRunsAgain) {
  RegexMatcher original;
  ASSERT_TRUE(original.execute("(b)", "abcb"));
  RegexMatcher copy = original.copy();
  EXPECT_EQ(copy.match_count(), 2);
  EXPECT_EQ(copy.submatch_text(2, 1), "b");
  EXPECT_EQ(copy.pattern(), "(b)");

  ASSERT_TRUE(copy.execute("c", "ccc"));
  EXPECT_EQ(copy.match_count(), 3);
  EXPECT_EQ(original.match_count(), 2);
  EXPECT_EQ(original.pattern(), "(b)");
}

// Each lazy [\s\S]*? group runs up to the next literal key, so the groups alternate between field
// values and the text skipped between keys. Group 3 is vHname in both patterns, and the last group
// (7 or 13) is the final key's value.
const char* const hero_pattern =
    R"re("id":"([\s\S]*?)","([\s\S]*?)vHname":"([\s\S]*?)",([\s\S]*?)pf":"([\s\S]*?)"([\s\S]*?)pfid":"([\s\S]*?)")re";
const char* const skin_pattern =
    R"re(tp":"([\s\S]*?)","([\s\S]*?)vHname":"([\s\S]*?)","([\s\S]*?)pfid":"([\s\S]*?)"([\s\S]*?)uid":"([\s\S]*?)"([\s\S]*?)id":"([\s\S]*?)"([\s\S]*?)sycs":"([\s\S]*?)"([\s\S]*?)tp2":"([\s\S]*?)")re";

// One catalogue record with the given keys in order; `padding` quoted fields
// follow them, as a long description would.
std::string record(const std::vector<std::pair<std::string, std::string>>& fields, int padding) {
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    out += "\"" + key + "\":\"" + value + "\",";
  }
  for (int i = 0; i < padding; ++i) {
    out += "\"k" + std::to_string(i) + "\":\"v\",";
  }
  // The closing "z" field has no trailing comma, and each record ends with ",\n" so records follow
  // one another inside the array.
  return out + "\"z\":\"\"},\n";
}

// Four keys in the order hero_pattern expects. vHname is second, which the test reads through
// fields(0)[1].
std::vector<std::pair<std::string, std::string>> hero_fields(int i) {
  const std::string n = std::to_string(i);
  return {{"id", "http://h/" + n + ".png"}, {"vHname", zhong + n}, {"pf", "3"}, {"pfid", n}};
}

// Seven keys in skin_pattern's order; the "res\\\\" literal puts two backslash bytes into sycs.
std::vector<std::pair<std::string, std::string>> skin_fields(int i) {
  const std::string n = std::to_string(i);
  return {{"tp", "http://h/" + n + ".png"},    {"vHname", wen + n},
          {"pfid", std::to_string(20000 + i)}, {"uid", "u" + n + ".dll"},
          {"id", std::to_string(i % 120)},     {"sycs", "res\\\\" + n},
          {"tp2", "http://v/" + n + ".html"}};
}

TEST(RegexMatcher, MalformedTailKeepsTheRecordsBeforeIt) {
  struct Case {
    const char* what;
    std::string pattern;
    // A function pointer lets each case build its own records by index.
    std::vector<std::pair<std::string, std::string>> (*fields)(int);
    int name_group;
    int last_group;
  };
  const std::vector<Case> cases = {
      {"hero catalogue", hero_pattern, hero_fields, 3, 7},
      {"skin catalogue", skin_pattern, skin_fields, 3, 13},
      // The same meaning, searched over the characters rather than the bytes.
      {"skin catalogue, general search", "(?:" + std::string(skin_pattern) + ")", skin_fields, 3,
       13},
  };
  for (const Case& c : cases) {
    std::string catalogue = "[";
    for (int i = 0; i < 200; ++i) {
      catalogue += record(c.fields(i), 0);
    }
    // The last key is missing and a long description follows: the lazy groups
    // try every quote of it before giving up.
    auto broken = c.fields(200);
    // Dropping the last field (pfid for heroes, tp2 for skins) leaves the final record unable to
    // complete a match, so exactly the 200 full records must be found.
    broken.pop_back();
    catalogue += record(broken, 3000) + "]";

    RegexMatcher re;
    EXPECT_TRUE(re.execute(c.pattern, catalogue)) << c.what;
    ASSERT_EQ(re.match_count(), 200) << c.what;
    // fields(0)[1] is the first record's vHname value and fields(199).back() is the last full
    // record's final value, so both ends of the match list are checked.
    EXPECT_EQ(re.submatch_text(1, c.name_group), c.fields(0)[1].second) << c.what;
    EXPECT_EQ(re.submatch_text(200, c.last_group), c.fields(199).back().second) << c.what;
  }
}

// Every match and group, with the place of each group.
std::vector<std::string> everything(const RegexMatcher& re) {
  std::vector<std::string> out;
  for (int i = 1; i <= re.match_count(); ++i) {
    // g starts at 0 so each match's whole text and position come before its groups.
    for (int g = 0; g <= re.submatch_count(); ++g) {
      int position = 0;
      std::string text = g == 0 ? re.match_text(i, &position) : re.submatch_text(i, g, &position);
      out.push_back(text + "@" + std::to_string(position));
    }
  }
  return out;
}

TEST(RegexMatcher, KeysNeverMatchInsideADoubleByteCharacter) {
  // 0x81 0x74 is one character whose second byte is "t"; 0x81 0x76 ends in "v".
  const std::string t_trail = "\x81t";
  const std::string v_trail = "\x81v";
  struct Case {
    std::string pattern;
    std::string subject;
    std::vector<std::string> groups; // group 1 of each match
  };
  // In the first case the t of t_trail belongs to a double-byte character, so the leading apparent
  // tp": is skipped and only b is captured. Likewise the vH formed by v_trail's trail byte and H
  // is ignored, so the group runs on to the real vH. The empty pattern over zhong plus x matches
  // at bytes 0, 2 and 3.
  const std::vector<Case> cases = {
      {R"re(tp":"([\s\S]*?)")re", t_trail + "p\":\"a\" tp\":\"b\"", {"b"}},
      {R"re(tp":"([\s\S]*?)")re", "tp\":\"" + t_trail + "\"", {t_trail}},
      {R"re([\s\S]*?tp":"([\s\S]*?)")re", t_trail + "p\":\"a\" tp\":\"b\"", {"b"}},
      {R"re(:"([\s\S]*?)vH)re", ":\"" + zhong + v_trail + "H vH", {zhong + v_trail + "H "}},
      {R"re(a([\s\S]*?)b)re", zhong + "ab" + wen + "b", {""}},
      {R"re(([\s\S]*?))re", zhong + "x", {"", "", ""}},
      {R"re(TP":"([\s\S]+?)")re", "tp\":\"" + zhong + "\"", {zhong}},
  };
  for (const Case& c : cases) {
    RegexMatcher re;
    ASSERT_TRUE(re.execute(c.pattern, c.subject)) << c.pattern;
    std::vector<std::string> groups;
    for (int i = 1; i <= re.match_count(); ++i) {
      groups.push_back(re.submatch_text(i, 1));
    }
    EXPECT_EQ(groups, c.groups) << c.pattern << " over " << c.subject;

    // The same pattern inside a group that captures nothing is searched over
    // the characters in every case; both must agree on everything.
    RegexMatcher general;
    ASSERT_TRUE(general.execute("(?:" + c.pattern + ")", c.subject));
    // Comparing every match, group and position catches any split between the two search routes,
    // not just a differing group 1.
    EXPECT_EQ(everything(re), everything(general)) << c.pattern << " over " << c.subject;
  }
}

} // namespace
