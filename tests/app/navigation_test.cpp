/*
 * Tests the main window's navigation on a real MainWindow loaded through the kit, driven by
 * simulated presses, clicks and wheel turns and by pumping the UI so timers fire. The suite starts
 * the kit and registers the navigation handlers once; each test then loads a fresh window, fills
 * the navigation lists as start-up does, and destroys the window afterwards, so no page, scroll
 * position or timer period carries over. Checks read control properties back, and some tests also
 * render PNGs into the build folder to be looked at.
 */
#include "app/navigation.h"

#include "app/globals.h"
#include "kit/kit.h"
#include "support/kit_testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::string_view main_window = "MainWindow";
constexpr int grey = 0x808080;

// The category row as the user sees it: the underline and the three label colours,
// and the category page shown.
struct Category {
  // Fields are in the order category_shown reads them, so a brace list in the tests reads as
  // underline left, underline width, the three label colours, then the page of 英魂美化选择夹.
  int underline_left, underline_width, hero_colour, mount_colour, other_colour, page;
  bool operator==(const Category&) const = default;
};

class NavigationTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    kit_start();
    register_navigation_handlers();
  }

  void SetUp() override {
    // videos_loaded is global state the loading check reads; it is reset here because the
    // loading-panel test sets it to 1.
    videos_loaded = 0;
    // Start-up is not registered here: MainWindow loads as the description has
    // it, and the lists are filled the way start-up fills them.
    ASSERT_TRUE(load_window(main_window));
    fill_navigation_lists();
  }

  void TearDown() override { destroy_window_or_control(main_window); }

  static int read(std::string_view control, Property property) {
    return read_control_property(main_window, control, property);
  }

  // Sends a separate press and release at the control's centre rather than one click.
  static void press(std::string_view control) {
    const Rect r = control_rect_in_window(main_window, control);
    simulate_mouse_press(main_window, r.x + r.w / 2, r.y + r.h / 2);
    simulate_mouse_release(main_window, r.x + r.w / 2, r.y + r.h / 2);
  }

  // Clicks item n (1-based) of a navigation list at its place.
  static void choose(std::string_view list, int item) {
    const Rect r = control_rect_in_window(main_window, list);
    const int item_height = 40;
    // Items are taken as 40 pixels high from the list's top, so item 2 of 列表框EX1 (at 32, 257, 192
    // wide) is clicked at x = 128, y = 257 + 40 + 20 = 317.
    simulate_click(main_window, r.x + r.w / 2, r.y + (item - 1) * item_height + item_height / 2);
  }

  static void screenshot(const std::string& name) {
    EXPECT_TRUE(
        render_window_to_png(main_window, std::string(BRINDEX_BUILD_DIR) + "/" + name + ".png"));
  }

  static Category category_shown() {
    return {read("滑动", Property::left),
            read("滑动", Property::width),
            read("英雄美化标签", Property::text_colour),
            read("坐骑美化标签", Property::text_colour),
            read("其他标签", Property::text_colour),
            read("英魂美化选择夹", Property::current_page)};
  }
};

TEST_F(NavigationTest, StartsOnTheHomePageWithHomeSelected) {
  EXPECT_EQ(listbox_selected_item(main_window, "列表框EX1"), 1);
  EXPECT_EQ(listbox_selected_item(main_window, "列表框EX2"), 0);
  EXPECT_EQ(read("选择夹EX1", Property::current_page), 1);
  EXPECT_EQ(read("英魂美化选择夹", Property::current_page), 1);
  EXPECT_EQ(read("皮肤选择", Property::current_page), 1);
  EXPECT_EQ(read("返回上一层", Property::visible), 0);
  // All three categories grey, the underline under the hero label.
  EXPECT_EQ(category_shown(), (Category{8, 72, grey, grey, grey, 1}));
  screenshot("navigation_home");
}

TEST_F(NavigationTest, CategoryLabelsMoveTheUnderlineColourAndPage) {
  choose("列表框EX1", 2);
  ASSERT_EQ(read("选择夹EX1", Property::current_page), 2);

  struct Step {
    const char* label;
    Category shown;
    const char* screenshot;
  };
  // The repeated 坐骑美化标签 step checks that pressing the label already selected changes nothing.
  const Step steps[] = {
      {"其他标签", {190, 48, grey, grey, 0, 3}, "navigation_other"},
      {"坐骑美化标签", {95, 80, grey, 0, grey, 2}, "navigation_mount"},
      {"坐骑美化标签", {95, 80, grey, 0, grey, 2}, nullptr}, // pressed again: the same
      {"英雄美化标签", {8, 72, 0, grey, grey, 1}, "navigation_heroes"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    press(s.label);
    EXPECT_EQ(category_shown(), s.shown);
    if (s.screenshot)
      screenshot(s.screenshot);
  }
}

TEST_F(NavigationTest, BackButtonShowsExactlyWhileAHerosSkinsAreShown) {
  choose("列表框EX1", 2);
  // What opening a hero does: its skins on page 2, the back-button timer running.
  write_control_property(main_window, "皮肤选择", Property::current_page, 2);
  // A non-zero period starts the back-button timer, which is what lets the button appear at all.
  write_control_property(main_window, "时钟3", Property::timer_period, 100);

  struct Step {
    const char* pressed;
    int back_visible;
    int hero_page;
  };
  const Step steps[] = {
      {nullptr, 1, 2},
      {"坐骑美化标签", 0, 2},
      {"英雄美化标签", 1, 2},
      {"返回上一层", 0, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.pressed ? s.pressed : "timer only");
    if (s.pressed)
      press(s.pressed);
    // The timer shows or hides the button at its next ticks.
    for (int i = 0; i < 200 && read("返回上一层", Property::visible) != s.back_visible; ++i)
      pump_ui(10);
    // A further 300 ms of ticks checks the state holds rather than flickering back.
    pump_ui(300); // and keeps it so
    EXPECT_EQ(read("返回上一层", Property::visible), s.back_visible);
    EXPECT_EQ(read("皮肤选择", Property::current_page), s.hero_page);
  }
  screenshot("navigation_hero_list_after_back");
}

TEST_F(NavigationTest, NavigationListsSwitchPagesAndKeepTheInnerPages) {
  choose("列表框EX1", 2);
  press("坐骑美化标签");
  write_control_property(main_window, "皮肤选择", Property::current_page, 2);

  choose("列表框EX2", 1);
  EXPECT_EQ(read("选择夹EX1", Property::current_page), 3);
  // Choosing from one navigation list clears the other's selection, as 0 here shows.
  EXPECT_EQ(listbox_selected_item(main_window, "列表框EX1"), 0);
  screenshot("navigation_personal");

  choose("列表框EX1", 2);
  EXPECT_EQ(read("选择夹EX1", Property::current_page), 2);
  EXPECT_EQ(listbox_selected_item(main_window, "列表框EX1"), 2);
  EXPECT_EQ(listbox_selected_item(main_window, "列表框EX2"), 0);
  // The inner pages chosen before leaving page 2 are still there on return.
  EXPECT_EQ(read("英魂美化选择夹", Property::current_page), 2);
  EXPECT_EQ(read("皮肤选择", Property::current_page), 2);

  choose("列表框EX1", 1);
  EXPECT_EQ(read("选择夹EX1", Property::current_page), 1);
  EXPECT_EQ(listbox_selected_item(main_window, "列表框EX1"), 1);
}

TEST_F(NavigationTest, ScrollBarMovesHomeAndSkinsPagesTogether) {
  write_control_property(main_window, "滚动条EX1", Property::bar_maximum, 400);
  const Rect bar = control_rect_in_window(main_window, "滚动条EX1");

  // A negative wheel amount scrolls down, so the bar position rises above 0.
  simulate_wheel(main_window, bar.x + bar.w / 2, bar.y + bar.h / 2, -3);
  const int p = read("滚动条EX1", Property::bar_position);
  ASSERT_GT(p, 0);
  // Both page groups move up by twice the bar position, e.g. position 10 puts their tops at -20;
  // their left edges stay put.
  EXPECT_EQ(read("分组框EX1", Property::top), -2 * p);
  EXPECT_EQ(read("分组框EX2", Property::top), -2 * p);
  EXPECT_EQ(read("分组框EX1", Property::left), 16);
  EXPECT_EQ(read("分组框EX2", Property::left), 8);

  // A large upward turn brings the position back to 0, not below it.
  simulate_wheel(main_window, bar.x + bar.w / 2, bar.y + bar.h / 2, 400);
  ASSERT_EQ(read("滚动条EX1", Property::bar_position), 0);
  EXPECT_EQ(read("分组框EX1", Property::top), 0);
  EXPECT_EQ(read("分组框EX2", Property::top), 0);
}

TEST_F(NavigationTest, WheelOverAPageMovesTheBarAsOverTheBarItself) {
  write_control_property(main_window, "滚动条EX1", Property::bar_maximum, 400);
  write_control_property(main_window, "最新视频列表框", Property::visible, 1); // videos are in
  const Rect bar = control_rect_in_window(main_window, "滚动条EX1");
  simulate_wheel(main_window, bar.x + bar.w / 2, bar.y + bar.h / 2, -1);
  // One notch over the bar itself gives the reference distance every scrollable case must match.
  const int notch = read("滚动条EX1", Property::bar_position);
  ASSERT_GT(notch, 0);

  struct Case {
    const char* what;
    int main_page;
    std::string_view under; // the member the pointer is over
    int moved;              // bar position after one notch down from 0
  };
  const Case cases[] = {
      {"the home page's videos", 1, "最新视频列表框", notch},
      {"the home page's title", 1, "标签EX12", notch},
      {"the hero cards", 2, "英雄列表框", notch},
      {"the skins page's category row", 2, "其他标签", notch},
      {"the personal centre, which the bar does not move", 3, "按钮EX2", 0},
      {"the navigation list", 1, "列表框EX1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_control_property(main_window, "选择夹EX1", Property::current_page, c.main_page);
    // Each case starts from position 0, and scroll_pages puts the groups back at their tops before
    // the wheel turns.
    write_control_property(main_window, "滚动条EX1", Property::bar_position, 0);
    scroll_pages();
    const Rect r = control_rect_in_window(main_window, c.under);
    simulate_wheel(main_window, r.x + r.w / 2, r.y + r.h / 2, -1);
    EXPECT_EQ(read("滚动条EX1", Property::bar_position), c.moved);
    EXPECT_EQ(read("分组框EX1", Property::top), -2 * c.moved);
    EXPECT_EQ(read("分组框EX2", Property::top), -2 * c.moved);
  }
  screenshot("navigation_wheel");
}

TEST_F(NavigationTest, LoadingPanelLeavesOnceTheVideosAreIn) {
  // Static so the capture-less handler can count without capturing.
  static int checks;
  checks = 0;
  register_handler("hide_loading_panel", [](const Event&) {
    ++checks;
    hide_loading_panel();
  });
  // Where start-up puts the panel: over the video list.
  write_control_property(main_window, "加载框1", Property::left, -8);
  write_control_property(main_window, "加载框1", Property::top, 336);

  // The loading clock ticks every 1000 ms, so up to 300 × 10 ms = 3 s is allowed per check.
  for (int i = 0; i < 300 && checks < 1; ++i)
    pump_ui(10);
  ASSERT_EQ(checks, 1); // a check with no videos yet changes nothing
  EXPECT_EQ(read("加载框1", Property::left), -8);
  EXPECT_EQ(read("加载框1", Property::top), 336);
  EXPECT_EQ(read("最新视频列表框", Property::visible), 0);
  EXPECT_EQ(read("加载检测时钟", Property::timer_period), 1000);

  videos_loaded = 1;
  for (int i = 0; i < 300 && checks < 2; ++i)
    pump_ui(10);
  ASSERT_EQ(checks, 2);
  // Left 1304 lies beyond the 1164-pixel window, so the panel is moved out of sight; the clock's
  // period 0 stops further checks.
  EXPECT_EQ(read("加载框1", Property::left), 1304);
  EXPECT_EQ(read("加载框1", Property::top), 48);
  EXPECT_EQ(read("最新视频列表框", Property::visible), 1);
  EXPECT_EQ(read("加载检测时钟", Property::timer_period), 0);

  // Registers the suite's handlers again in place of the counting hide_loading_panel handler, so
  // later tests see the real one.
  register_navigation_handlers();
}

TEST_F(NavigationTest, MinimiseButtonMinimisesTheWindow) {
  const Rect r = control_rect_in_window(main_window, "最小化");
  simulate_click(main_window, r.x + r.w / 2, r.y + r.h / 2);
  // An empty control name reads the window's own property; 2 is the minimised state.
  EXPECT_EQ(read("", Property::window_state), 2);
}

TEST_F(NavigationTest, CloseButtonEndsTheProgramWithCodeZero) {
  // The threadsafe style runs the death statement in a freshly started test process, so the exit
  // it checks comes from the close handler alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Rect r = control_rect_in_window(main_window, "关闭");
  EXPECT_EXIT(simulate_click(main_window, r.x + r.w / 2, r.y + r.h / 2), testing::ExitedWithCode(0),
              "");
}

} // namespace
