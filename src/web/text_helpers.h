#pragma once
// Cutting a text at a separator or between two markers; a miss gives "".
#include "runtime/text.h"

// After the last `separator` lying wholly before byte len - `start` (`start` >= 0),
// or after the first one at or after byte -`start` (`start` < 0).
Text text_right_of(const Text& text, const Text& separator, int start = 0,
                   bool ignore_case = false);

// Before the first `separator` at or after byte max(`start`, 1) (`start` >= 0), or
// before the last one lying wholly before byte len - k (k = -`start`, -1 giving 0).
Text text_left_of(const Text& text, const Text& separator, int start = 0, bool ignore_case = false);

// Between the first `start_marker` at or after byte max(`start`, 1) and the next
// `end_marker`. "#引号" in a marker stands for a double quote.
Text text_between(const Text& text, const Text& start_marker, const Text& end_marker, int start = 0,
                  bool ignore_case = false);
