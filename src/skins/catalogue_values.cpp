/*
 * Checks that catalogue values used in paths cannot name anything outside their intended folder.
 */
#include "skins/catalogue_values.h"

#include "runtime/text_ops.h"

#include <string_view>

bool plain_file_name(const Text& value) {
  // The four-byte view includes the zero byte, which a plain literal would end at.
  return !value.empty() && value != "." && value != ".." &&
         value.find_first_of(std::string_view("/\\:\0", 4)) == Text::npos;
}

bool stays_inside(const Text& subpath) {
  if (!subpath.empty() && subpath[0] != '\\' && subpath[0] != '/') {
    return false;
  }
  if (subpath.find_first_of(std::string_view(":\0", 2)) != Text::npos) {
    return false;
  }
  for (const Text& part : split_text(replace_subtext(subpath, "/", "\\"), "\\")) {
    if (part == "..") {
      return false;
    }
  }
  return true;
}
