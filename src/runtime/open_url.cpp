#include "runtime/open_url.h"

#include <string_view>

#include "runtime/process.h"

namespace {

bool starts_without_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

} // namespace

void open_url(const Text& address) {
  // Only web addresses reach the browser: a catalogue must not open local files
  // or hand other schemes to their handlers.
  std::string_view text(address.c_str());
  if (!starts_without_case(text, "http://") && !starts_without_case(text, "https://")) {
    return;
  }
  start_process({"xdg-open", utf8_from_gbk(text)}, true, false);
}
