#pragma once
// The program's regular-expression object. The catalogues and pages are taken
// apart with it: `execute` a pattern over a GBK text, then read matches and
// groups by number (1-based). The engine is PCRE2 (UTF mode, JIT) over the UTF-8
// form of the text; patterns made of ASCII keys and captured runs of any
// characters (the catalogue patterns) run over the GBK bytes themselves, with
// the same results. Every text and position handed out is GBK.
//
// Dialect: ECMAScript-style syntax, "." stops only at a line feed, \w \s \d are
// ASCII, a group that took no part in a match reads "". A pattern that does not
// compile makes `execute` false and every result empty; the object stays usable.
#include "runtime/text.h"

#include <memory>
#include <string_view>

class RegexMatcher {
public:
  RegexMatcher() = default;
  // A copy shares the compiled expression and the matches with its source until
  // either of them runs `execute`.
  RegexMatcher(const RegexMatcher&) = default;
  RegexMatcher& operator=(const RegexMatcher&) = default;
  ~RegexMatcher() = default;

  // Releases the expression, the matches and the subject; the object reads as
  // freshly built afterwards.
  void destroy();
  RegexMatcher copy() const { return *this; }

  // True when the expression compiled and ran, also when nothing matched; a
  // search stopped by a backtracking limit keeps the matches found before it.
  // With `quote_escape`, every "#引号" in the pattern stands for a double quote.
  // The object keeps the subject: a caller done with its text may move it in.
  bool execute(const Text& pattern, Text subject, bool case_sensitive = false,
               bool multiline = true, bool global = true, bool quote_escape = false);
  void noop() const {}

  // The pattern of the last `execute` (after the quote marker was replaced).
  Text pattern() const;
  // The subject of the last `execute` with its matches replaced; `replacement`
  // knows $1..$99, $&, $`, $' and $$.
  Text replace(const Text& replacement = "") const;
  int match_count() const;
  // `position` (when given) receives the 0-based GBK byte offset of the text
  // from the start of its match, -2 when it is not found there, 0 for a match
  // that does not exist.
  Text match_text(int n, int* position = nullptr) const;
  Text submatch_text(int n, int g, int* position = nullptr) const;
  // The same texts without a copy: they point into this object's subject and
  // stay valid until it runs `execute` or `destroy` again or is destroyed.
  std::string_view match_view(int n) const;
  std::string_view submatch_view(int n, int g) const;
  // The number of capture groups of the first match; 0 when nothing matched.
  int submatch_count() const;

  struct Expression;
  struct Matches;

private:
  std::shared_ptr<const Expression> regexp_;
  std::shared_ptr<const Matches> matches_;
};
