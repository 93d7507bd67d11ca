#pragma once
// Points WINEPREFIX at a fresh temporary folder (with an empty drive_c) while the
// object lives; restores the previous value and removes the folder afterwards.
#include <filesystem>
#include <optional>
#include <string>

class WinePrefix {
public:
  WinePrefix();
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path drive_c() const { return root_ / "drive_c"; }

private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};
