// The RegexMatcher over any pattern, subject and replacement: what it reports is
// taken from the subject at the place it names, and a catalogue-like pattern
// finds the same whether it is searched over the GBK bytes or the characters.
#include "fuzz_input.h"
#include "web/regex_matcher.h"

#include <string>
#include <vector>

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) {
      return false;
    }
  }
  return true;
}

// Every match and group with its place.
std::vector<std::string> everything(const RegexMatcher& re) {
  std::vector<std::string> out;
  for (int i = 1; i <= re.match_count(); ++i) {
    for (int g = 0; g <= re.submatch_count(); ++g) {
      int position = 0;
      std::string text = g == 0 ? re.match_text(i, &position) : re.submatch_text(i, g, &position);
      out.push_back(text + "@" + std::to_string(position));
    }
  }
  return out;
}

void check_reports(const RegexMatcher& re, const Text& subject, bool ok, bool ignore_case,
                   bool global) {
  const int count = re.match_count();
  expect(count >= 0 && (ok || count == 0), "a failed search reports no match");
  expect(global || count <= 1, "a search that is not global finds one match at most");
  for (int i = 1; i <= count && i <= 64; ++i) {
    int position = -1;
    const Text text = re.match_text(i, &position);
    expect(text == re.match_view(i), "a match reads the same as text and as view");
    // A match's text stands where the match begins.
    expect(position >= 0 && static_cast<size_t>(position) + text.size() <= subject.size(),
           "a match lies in the subject");
    std::string_view there = std::string_view(subject).substr(position, text.size());
    expect(ignore_case ? equal_ignoring_ascii_case(there, text) : there == text,
           "a match's text is the subject's at its place");
    for (int g = 1; g <= re.submatch_count() + 1 && g <= 16; ++g) {
      int group_position = -1;
      const Text group = re.submatch_text(i, g, &group_position);
      expect(group == re.submatch_view(i, g), "a group reads the same as text and as view");
      expect(group_position == -2 ||
                 (group_position >= 0 &&
                  static_cast<size_t>(group_position) + group.size() <= subject.size()),
             "a group's place lies in the subject");
    }
  }
  expect(re.submatch_text(count + 1, 1).empty(), "no group past the last match");
}

// A pattern made of catalogue keys, punctuation and runs of any characters, as
// the catalogue patterns are; at most three runs, so that no search comes near
// the backtracking limits.
std::string catalogue_like_pattern(FuzzInput& input) {
  static const char* const pieces[] = {"tp\":\"", "vHname\":\"", "id\":\"", "\",\"", "\"",   ":",
                                       ",",       "t",           "v",       "H",     "\\\"", " "};
  std::string pattern;
  int runs = 0;
  for (int n = input.byte() % 8; n > 0; --n) {
    const uint8_t choice = input.byte();
    if (choice % 4 == 0 && runs < 3) {
      static const char* const forms[] = {"([\\s\\S]*?)", "([\\s\\S]+?)", "[\\s\\S]*?",
                                          "([\\S\\s]*)"};
      pattern += forms[(choice / 4) % 4];
      ++runs;
    } else {
      pattern += pieces[choice % (sizeof pieces / sizeof pieces[0])];
    }
  }
  return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t flags = input.byte();
  const bool case_sensitive = flags & 1;
  const bool multiline = flags & 2;
  const bool global = !(flags & 4);
  const bool quote_escape = flags & 8;

  if (flags & 16) {
    const std::string pattern = catalogue_like_pattern(input);
    const Text subject = input.rest().substr(0, 256);
    RegexMatcher re;
    const bool ok = re.execute(pattern, subject, case_sensitive, multiline, global);
    check_reports(re, subject, ok, !case_sensitive, global);
    // A group that captures nothing keeps the pattern's meaning but takes it
    // off the byte-wise search.
    RegexMatcher general;
    expect(general.execute("(?:" + pattern + ")", subject, case_sensitive, multiline, global) == ok,
           "both searches compile alike");
    expect(everything(re) == everything(general), "byte-wise and character searches agree");
    return 0;
  }

  const Text pattern = input.text();
  const Text replacement = input.text();
  const Text subject = input.rest();
  RegexMatcher re;
  const bool ok = re.execute(pattern, subject, case_sensitive, multiline, global, quote_escape);
  check_reports(re, subject, ok, !case_sensitive, global);
  const Text replaced = re.replace(replacement);
  expect(ok || replaced.empty(), "a failed search replaces nothing");
  expect(!ok || re.match_count() > 0 || replaced == subject,
         "a search without matches replaces nothing");
  RegexMatcher copy = re.copy();
  expect(copy.match_count() == re.match_count(), "a copy reads the same");
  re.destroy();
  expect(re.match_count() == 0 && re.pattern().empty(), "a destroyed matcher reads empty");
  return 0;
}
