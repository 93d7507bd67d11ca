/*
 * Text helpers for HTTP header blocks and cookie strings, using find_text's 1-based positions with
 * -1 for not found. normalize_header_block and header_value walk a block line by line at CRLF.
 * merge_cookie_strings tidies both cookie strings, splits them at "; ", lets the response's items
 * win by cookie_name, drops deleted ones, and removes exact repeats through
 * remove_duplicate_items. split_characters keeps double-byte characters and CRLF pairs whole,
 * which remove_duplicate_items relies on when no delimiter is given.
 */
#include "web/header_helpers.h"

#include "runtime/text_ops.h"
#include "web/text_helpers.h"

namespace {

const Text crlf = "\r\n";
const Text cookie_separator = "; ";

// Trims, and gives a cookie string that ends in ";" its space back so the last
// item splits off cleanly.
Text tidy_cookie_string(const Text& cookies) {
  Text tidy = trim_both_ends(cookies);
  if (!tidy.empty() && tidy.back() == ';') {
    tidy += ' ';
  }
  return tidy;
}

} // namespace

Text normalize_header_block(const Text& headers) {
  Text block;
  bool first = true;
  for (const Text& line : split_text(headers, crlf)) {
    int colon = find_text(line, ":");
    // Skips lines that have no colon.
    if (colon < 1) {
      continue;
    }
    Text name = text_left(line, colon - 1);
    Text capitalised;
    bool first_word = true;
    for (const Text& word : split_text(name, "-")) {
      if (!first_word) {
        capitalised += '-';
      }
      capitalised += capitalize_first_letter(word);
      first_word = false;
    }
    // A dash that ends the name makes no word of its own; keep it with the line.
    if (capitalised.size() < name.size()) {
      capitalised += '-';
    }
    if (!first) {
      block += crlf;
    }
    // Index colon - 1 is the colon's 0-based position, so the colon and everything after it,
    // spacing included, are kept byte for byte.
    block += capitalised + line.substr(static_cast<size_t>(colon - 1));
    first = false;
  }
  return block;
}

Text header_value(const Text& headers, const Text& name) {
  for (const Text& line : split_text(headers, crlf)) {
    // Only the first length-of-name bytes are compared, so the name "Content" also matches a
    // "Content-Length: 5" line, and the first such line decides.
    if (text_left(line, text_length(name)) == name) {
      return text_right_of(line, name + ": ");
    }
  }
  return "";
}

Text merge_cookie_strings(Text& old_cookies, Text& new_cookies) {
  old_cookies = tidy_cookie_string(old_cookies);
  new_cookies = tidy_cookie_string(new_cookies);
  std::vector<Text> old_items = split_text(old_cookies, cookie_separator);
  std::vector<Text> merged = split_text(new_cookies, cookie_separator);
  for (const Text& item : old_items) {
    // An old item stays only when the response set no cookie of that name, so a response's a=2
    // replaces the request's a=1.
    if (!cookie_list_has_name(merged, cookie_name(item))) {
      merged.push_back(item);
    }
  }
  Text joined;
  for (const Text& item : merged) {
    // Drops items such as "sid=deleted", going by their last 8 bytes.
    if (text_right(item, 8) != "=deleted") {
      joined += item + cookie_separator;
    }
  }
  if (!joined.empty()) {
    // Removes the "; " left after the last kept item.
    joined.resize(joined.size() - cookie_separator.size());
  }
  old_cookies = remove_duplicate_items(joined, cookie_separator);
  return old_cookies;
}

std::optional<Text> set_cookie_value(const Text& line) {
  if (text_left_of(line, ": ") != "Set-Cookie") {
    return std::nullopt;
  }
  // With a ";", only the part before it is taken, so "Set-Cookie: a=1; Path=/" gives "a=1".
  Text value = find_text(line, ";") == -1 ? replace_subtext(line, "Set-Cookie:", "", false)
                                          : text_between(line, "Set-Cookie:", ";");
  return trim_both_ends(value);
}

Text capitalize_first_letter(const Text& text) {
  return text_to_upper(text_left(text, 1)) + text_mid(text, 2, text_length(text));
}

Text cookie_name(const Text& cookie) {
  int equals = find_text(cookie, "=");
  // equals < 1 also treats a missing "=" (-1) as no value; " sid =x" gives "sid".
  return trim_both_ends(equals < 1 ? cookie : text_left(cookie, equals - 1));
}

bool cookie_list_has_name(const std::vector<Text>& cookies, const Text& name) {
  for (const Text& cookie : cookies) {
    if (cookie_name(cookie) == name) {
      return true;
    }
  }
  return false;
}

Text remove_duplicate_items(const Text& text, const std::optional<Text>& delimiter) {
  std::vector<Text> items;
  if (delimiter) {
    items = split_text(text, *delimiter);
  } else {
    split_characters(text, items);
  }
  // Without a delimiter, the characters are joined with nothing between them.
  const Text separator = delimiter.value_or("");
  std::vector<Text> seen;
  Text output;
  for (const Text& item : items) {
    if (find_in_text_array(seen, item) == -1) {
      seen.push_back(item);
      output += item + separator;
    }
  }
  // Strips the trailing separator; when no item was kept, the output is shorter than the separator
  // and stays empty.
  if (output.size() >= separator.size()) {
    output.resize(output.size() - separator.size());
  }
  return output;
}

int split_characters(const Text& text, std::vector<Text>& items) {
  items.clear();
  size_t i = 0;
  while (i < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    // A byte of 0x81 or above takes the next byte with it; a lone such byte at the very end stays
    // one item. "ab\r\n" gives "a", "b", "\r\n".
    bool pair = i + 1 < text.size() && (byte >= 0x81 || (byte == '\r' && text[i + 1] == '\n'));
    size_t width = pair ? 2 : 1;
    items.push_back(text.substr(i, width));
    i += width;
  }
  return static_cast<int>(items.size());
}

int find_in_text_array(const std::vector<Text>& array, const Text& text) {
  for (size_t i = 0; i < array.size(); ++i) {
    if (array[i] == text) {
      // 1-based, like find_text, so callers test for -1.
      return static_cast<int>(i) + 1;
    }
  }
  return -1;
}
