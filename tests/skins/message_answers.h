#pragma once
// What the skins tests share: every message box answered with OK and recorded,
// a UI pump that waits for a condition, a whole file's bytes, and a ZIP archive
// damaged where only its extraction finds out.
#include "kit/kit.h"
#include "msgbox/message_box.h"
#include "support/kit_testing.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

struct Shown {
  int icon;
  Text text;
};
inline std::vector<Shown> shown;

// Every message box is read and answered with OK, as a user would.
inline void answer_every_message() {
  register_handler("setup_message_box", [](const Event&) {
    setup_message_box();
    shown.push_back(
        {icon, read_control_text("MessageWindow", "文本_内容", Property::display_text)});
    post_to_ui([] {
      const Rect ok = control_rect_in_window("MessageWindow", "按钮_确定");
      simulate_click("MessageWindow", ok.x + ok.w / 2, ok.y + ok.h / 2);
    });
  });
}

inline bool pump_until(const std::function<bool()>& done, int ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    pump_ui(5);
  }
  return true;
}

inline std::string file_content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The archive with bytes changed in its last entry's data, just before its
// directory: it opens, the entries before the last one are unpacked, and then
// the extraction fails. Empty for bytes that are no archive.
inline std::string damaged_in_last_entry(std::string archive) {
  const size_t end_record = archive.rfind("PK\x05\x06");
  uint32_t directory = 0;
  if (end_record == std::string::npos || end_record + 20 > archive.size()) {
    return {};
  }
  std::memcpy(&directory, archive.data() + end_record + 16, 4);
  if (directory < 1000 || directory > end_record) {
    return {};
  }
  for (size_t i = directory - 1000; i < directory - 900; ++i) {
    archive[i] = static_cast<char>(~archive[i]);
  }
  return archive;
}
