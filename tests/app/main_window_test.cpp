#include "kit/kit.h"
#include "kit/picture.h"
#include "support/kit_testing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const window = "MainWindow";

// MainWindow loaded once for the whole program, as program_entry loads it;
// nothing is registered, so its created event and handlers do nothing.
class MainWindowTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    kit_start();
    ASSERT_TRUE(load_window(window));
    pump_ui(50);
  }

  // What the user would see now, read back from the rendered PNG.
  static std::shared_ptr<const Image> render(const std::string& file_name) {
    const std::string path = std::string(BRINDEX_BUILD_DIR) + "/" + file_name;
    if (!render_window_to_png(window, path)) {
      return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto picture = decode_picture(bytes);
    return picture ? picture->frame(0) : nullptr;
  }
};

uint32_t pixel(const Image& image, int x, int y) {
  return image.pixels[size_t(y) * image.width + x] & 0xFFFFFF;
}

bool dark(uint32_t rgb) {
  const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return r + g + b < 3 * 100;
}

int dark_pixels(const Image& image, const Rect& area) {
  int count = 0;
  for (int y = area.y; y < area.y + area.h; ++y) {
    for (int x = area.x; x < area.x + area.w; ++x) {
      count += dark(pixel(image, x, y));
    }
  }
  return count;
}

TEST_F(MainWindowTest, ShowsTheVersionLabelInsideItsPlace) {
  const Rect label = control_rect_in_window(window, "标签EX7");
  ASSERT_EQ(label, (Rect{16, 669, 227, 24}));

  auto image = render("main_window.png");
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width, 1164);
  ASSERT_EQ(image->height, 768);

  // "Brindex:1.0.0.3" in black on the navigation column; nothing dark just
  // above or below it.
  EXPECT_GT(dark_pixels(*image, label), 40);
  EXPECT_EQ(dark_pixels(*image, Rect{label.x, label.y + label.h + 1, label.w, 8}), 0);
  EXPECT_EQ(dark_pixels(*image, Rect{label.x, label.y - 3, label.w, 3}), 0);
}

TEST_F(MainWindowTest, ProgressBarFillsFromTheLeftOfItsPlace) {
  const Rect bar = control_rect_in_window(window, "进度条EX1");
  ASSERT_EQ(bar, (Rect{416, 8, 144, 24}));

  write_control_property(window, "进度条EX1", Property::bar_position, 0);
  auto idle = render("main_window_progress_0.png");
  write_control_property(window, "进度条EX1", Property::bar_position, 50);
  auto half = render("main_window_progress_50.png");
  write_control_property(window, "进度条EX1", Property::bar_position, 0);
  ASSERT_NE(idle, nullptr);
  ASSERT_NE(half, nullptr);

  const int mid_y = bar.y + bar.h / 2;
  const int left_quarter = bar.x + bar.w / 4, right_quarter = bar.x + bar.w * 3 / 4;
  // At 50 the left half changes and the right half stays as it was.
  EXPECT_NE(pixel(*half, left_quarter, mid_y), pixel(*idle, left_quarter, mid_y));
  EXPECT_EQ(pixel(*half, right_quarter, mid_y), pixel(*idle, right_quarter, mid_y));
  // Outside the bar nothing changes.
  EXPECT_EQ(pixel(*half, bar.x - 4, mid_y), pixel(*idle, bar.x - 4, mid_y));
  EXPECT_EQ(pixel(*half, bar.x + bar.w + 4, mid_y), pixel(*idle, bar.x + bar.w + 4, mid_y));
}

TEST_F(MainWindowTest, OpensOnTheFirstPageOfEveryTabControl) {
  for (const char* tabs : {"选择夹EX1", "英魂美化选择夹", "皮肤选择"}) {
    EXPECT_EQ(read_control_property(window, tabs, Property::current_page), 1) << tabs;
  }

  // The home page's heading is drawn; the skins page's category labels are not.
  auto image = render("main_window_home.png");
  ASSERT_NE(image, nullptr);
  const Rect heading = control_rect_in_window(window, "标签EX12");
  EXPECT_GT(dark_pixels(*image, heading), 20);
  const Rect category = control_rect_in_window(window, "英雄美化标签");
  const uint32_t blank = pixel(*image, category.x + category.w + 40, category.y + 2);
  int drawn = 0;
  for (int y = category.y; y < category.y + category.h; ++y) {
    for (int x = category.x; x < category.x + category.w; ++x) {
      drawn += pixel(*image, x, y) != blank;
    }
  }
  EXPECT_EQ(drawn, 0);
}

TEST_F(MainWindowTest, HiddenUnitsLieOutsideTheWindow) {
  const Rect whole{0, 0, 1164, 768};
  for (const char* name : {"标签_系统更新", "加载框1", "版本标题2"}) {
    const Rect place = control_rect_in_window(window, name);
    EXPECT_FALSE(place.empty()) << name;
    EXPECT_TRUE(place.intersect(whole).empty()) << name;
  }
}

// Places in window coordinates, through every parent and page they lie in.
TEST_F(MainWindowTest, ListsAndButtonsSitWhereTheirParentsPutThem) {
  struct Case {
    const char* name;
    Rect place;
  };
  const Case cases[] = {
      {"关闭", {1116, 23, 16, 16}},
      {"最小化", {1084, 23, 16, 16}},
      {"列表框EX1", {32, 257, 192, 87}},
      {"列表框EX2", {32, 371, 192, 85}},
      {"滚动条EX1", {1136, 64, 14, 624}},
      {"最新视频列表框", {256, 424, 856, 264}},
      {"英雄列表框", {256, 113, 856, 608}},
      {"皮肤列表框", {248, 120, 872, 612}},
      {"坐骑皮肤列表框", {259, 121, 869, 579}},
      {"其他皮肤列表框", {259, 121, 869, 579}},
      {"按钮EX2", {909, 627, 214, 33}},
      {"在线人数标签", {927, 720, 96, 26}},
      {"标签EX2", {1054, 725, 64, 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control_rect_in_window(window, c.name), c.place) << c.name;
  }
}

// A click where the user sees a control reaches the handler the layout names.
TEST_F(MainWindowTest, ClicksReachTheHandlersTheLayoutNames) {
  struct Case {
    int page; // of 选择夹EX1
    const char* control;
    const char* handler;
  };
  const Case cases[] = {
      {1, "关闭", "quit_program"},
      {1, "最小化", "minimize_main_window"},
      {2, "英雄美化标签", "select_hero_tab"},
      {2, "坐骑美化标签", "select_mount_tab"},
      {2, "其他标签", "select_other_tab"},
      {3, "按钮EX2", "clean_cache_and_restart"},
  };
  std::vector<std::string> ran;
  for (const auto& c : cases) {
    register_handler(c.handler,
                     [&ran, name = std::string(c.handler)](const Event&) { ran.push_back(name); });
  }
  for (const auto& c : cases) {
    write_control_property(window, "选择夹EX1", Property::current_page, c.page);
    pump_ui(10);
    ran.clear();
    const Rect place = control_rect_in_window(window, c.control);
    simulate_click(window, place.x + place.w / 2, place.y + place.h / 2);
    EXPECT_EQ(ran, std::vector<std::string>{c.handler}) << c.control;
  }
  write_control_property(window, "选择夹EX1", Property::current_page, 1);
}

// The loading check ticks every second from the start; the back-button timer
// waits until a hero is opened.
TEST_F(MainWindowTest, OnlyTheRunningTimersTick) {
  int loading_checks = 0, back_button_checks = 0;
  register_handler("hide_loading_panel", [&](const Event&) { ++loading_checks; });
  register_handler("update_back_button", [&](const Event&) { ++back_button_checks; });
  pump_ui(1300);
  EXPECT_GE(loading_checks, 1);
  EXPECT_EQ(back_button_checks, 0);
  EXPECT_EQ(read_control_property(window, "时钟4", Property::timer_period), 9000);
}

} // namespace
