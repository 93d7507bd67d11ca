// Windows path texts to native paths: whatever the text, the path lies under
// the Wine prefix's C drive or its other drives, and never climbs out of them.
#include "fuzz_input.h"
#include "runtime/paths.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path& prefix() {
  static const fs::path path = [] {
    fs::path made = fs::temp_directory_path() / "brindex-fuzz-prefix";
    setenv("WINEPREFIX", made.c_str(), 1);
    return made;
  }();
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& wine_prefix = prefix();
  const Text windows_path(reinterpret_cast<const char*>(data), size);
  // The system sees the path up to its first zero byte.
  std::string native = native_path(windows_path).native();
  native.resize(std::min(native.size(), native.find('\0')));

  // An empty text names no file at all: every operation on it fails.
  if (windows_path.find('\0') == 0 || windows_path.empty()) {
    expect(native.empty(), "an empty text maps to no path");
    return 0;
  }
  const fs::path result(native);
  auto part = result.begin();
  for (const fs::path& prefix_part : wine_prefix) {
    expect(part != result.end() && *part == prefix_part, "the path lies in the Wine prefix");
    ++part;
  }
  expect(part != result.end() && (*part == "drive_c" || *part == "dosdevices"),
         "the path lies on one of the prefix's drives");
  for (; part != result.end(); ++part) {
    expect(*part != "..", "the path never climbs out of its drive");
  }
  return 0;
}
