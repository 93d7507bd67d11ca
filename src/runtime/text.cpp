/*
 * Converts between GBK and UTF-8 through convert_charset and caches the GBK form of source
 * constants for callers that hold on to the reference.
 */
#include "runtime/text.h"

#include <map>
#include <mutex>

#include "runtime/code_page.h"

std::string utf8_from_gbk(std::string_view text) {
  return convert_charset(text, "CP936", "UTF-8", "\xEF\xBF\xBD", "\xEF\xBF\xBD").value_or("");
}

Text gbk_from_utf8(std::string_view utf8) {
  return convert_charset(utf8, "UTF-8", "CP936", "?", "?").value_or("");
}

// std::map nodes never move, so each reference returned stays valid as later constants are
// inserted; the mutex makes concurrent first uses safe, and std::less<> lets a string_view be
// looked up without building a string.
const Text& gbk(std::string_view utf8) {
  static std::mutex mutex;
  static std::map<std::string, Text, std::less<>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(utf8);
  if (it == cache.end()) {
    it = cache.emplace(std::string(utf8), gbk_from_utf8(utf8)).first;
  }
  return it->second;
}
