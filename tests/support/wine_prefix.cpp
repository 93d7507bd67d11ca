/*
 * Points WINEPREFIX at a new temporary folder holding an empty drive_c while the object lives,
 * then restores the earlier value or unsets it and removes the folder.
 */
#include "support/wine_prefix.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

WinePrefix::WinePrefix() {
  if (const char* old = std::getenv("WINEPREFIX")) {
    previous_ = old;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "brindex-wine-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place; on failure root_ stays empty and nothing is removed
  // later.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary Wine prefix";
    return;
  }
  root_ = pattern;
  std::filesystem::create_directory(drive_c());
  setenv("WINEPREFIX", root_.c_str(), 1);
}

WinePrefix::~WinePrefix() {
  if (previous_) {
    setenv("WINEPREFIX", previous_->c_str(), 1);
  } else {
    unsetenv("WINEPREFIX");
  }
  if (!root_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}
