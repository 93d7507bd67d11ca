#pragma once
// Header blocks and cookie strings for the two HTTP requests: capitalising header
// names, reading a header's value, and merging the cookies a request sent with
// the cookies its response set. Plain GBK text work; lines are split at CRLF,
// cookie items at "; ", and double-byte characters are never split.
#include "runtime/text.h"

#include <optional>
#include <vector>

// Every line with a ":" keeps its bytes, its name capitalised at the start and
// after each "-" ('content-type: x' -> 'Content-Type: x'); other lines (empty ones
// too) are dropped. Lines are joined by CRLF, none after the last.
Text normalize_header_block(const Text& headers);

// The value after `name` + ": " on the first line that starts with `name` (case
// respected); "" when there is no such line or it has no value.
Text header_value(const Text& headers, const Text& name);

// The response's cookies (`new_cookies`) first, then the request's cookies
// (`old_cookies`) whose names the response did not set; items ending in
// "=deleted" are dropped, identical items kept once. `old_cookies` receives the
// result too, `new_cookies` its trimmed form.
Text merge_cookie_strings(Text& old_cookies, Text& new_cookies);

// The name=value pair of a response line named exactly "Set-Cookie" (what follows
// up to the first ";", trimmed); nullopt for any other line.
std::optional<Text> set_cookie_value(const Text& line);

// The text with its first byte upper-cased when that is a-z.
Text capitalize_first_letter(const Text& text);

// The part of a cookie item before its first "=" (all of it without one), trimmed.
Text cookie_name(const Text& cookie);

// True when some item of `cookies` has exactly the name `name`.
bool cookie_list_has_name(const std::vector<Text>& cookies, const Text& name);

// The items of `text` (split at `delimiter`, or its characters when no delimiter
// is given) with every repeat of an item removed, joined by the delimiter.
Text remove_duplicate_items(const Text& text, const std::optional<Text>& delimiter = std::nullopt);

// Splits `text` into characters: a GBK double-byte character and a CRLF are one
// item each, every other byte is an item. Returns the number of items.
int split_characters(const Text& text, std::vector<Text>& items);

// The 1-based index of the first member equal to `text`, or -1.
int find_in_text_array(const std::vector<Text>& array, const Text& text);
