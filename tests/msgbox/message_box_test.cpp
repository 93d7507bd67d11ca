/*
 * Tests show_message_box by posting an action to the UI thread that runs once the box is on
 * screen, then calling show_message_box, which waits until the action closes the box with a click.
 * when_box_open keeps re-posting itself until the window is loaded, and optionally until it shows
 * a given message. Only then does the action read control properties, render a screenshot and
 * click a button. Values are captured by reference inside the action and checked after
 * show_message_box returns. render, hue_of, dominant_hue, pixels_of_hue, ink and text_lines turn
 * screenshots into counts, so icon colours, text colours and text wrapping can be checked by
 * pixel.
 */
#include "msgbox/message_box.h"

#include "kit/kit.h"
#include "kit/picture.h"
#include "support/kit_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

// Window name used by every lookup, click and render in these tests.
constexpr std::string_view box = "MessageWindow";

// Caption expected when show_message_box gets an empty caption; compared byte for byte with what
// the title control displays.
const Text default_caption = "\x51\x56\x45\xD0\xC5\xCF\xA2\xBF\xF2\xCC\xE1\xCA\xBE\xA3\xBA";
const Text ok_word = "\xC8\xB7\xB6\xA8";     // 确定
const Text cancel_word = "\xC8\xA1\xCF\xFB"; // 取消

class MessageBoxTest : public testing::Test {
protected:
  // Runs once for the whole suite, before any test. The kit must be started and the handlers
  // registered before any box can be shown.
  static void SetUpTestSuite() {
    kit_start();
    register_message_box_handlers();
  }
};

// Runs `act` on the UI thread as soon as the message box is on screen, the way a
// user acts on it while show_message_box waits for the answer.
void when_box_open(std::function<void()> act, const Text& with_message = {}) {
  // Re-posting instead of waiting lets the UI thread keep handling its own events between checks.
  // An empty with_message accepts any loaded box. A non-empty one waits for the box that shows
  // that text, which tells nested boxes apart.
  post_to_ui([act = std::move(act), with_message] {
    const bool open = window_loaded(box) &&
                      (with_message.empty() ||
                       read_control_text(box, "文本_内容", Property::display_text) == with_message);
    if (open)
      act();
    else
      when_box_open(act, with_message);
  });
}

void click(std::string_view control) {
  // Clicks the middle of the control: for a rect {363, 136, 120, 48} that is (423, 160) in window
  // coordinates.
  const Rect r = control_rect_in_window(box, control);
  simulate_click(box, r.x + r.w / 2, r.y + r.h / 2);
}

std::string shot_path(const std::string& name) {
  return std::string(BRINDEX_BUILD_DIR) + "/" + name + ".png";
}

// Gives null if the window cannot be rendered, the PNG cannot be reopened or it does not decode.
// Callers then skip their pixel checks.
std::shared_ptr<const Image> render(const std::string& name, std::string_view window = box) {
  const std::string path = shot_path(name);
  if (!render_window_to_png(window, path))
    return nullptr;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return nullptr;
  Bytes bytes;
  unsigned char chunk[4096];
  // Reads the file in 4096-byte pieces until fread returns 0, appending each piece to bytes.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  const auto picture = decode_picture(bytes);
  // Only the first frame is used.
  return picture ? picture->frame(0) : nullptr;
}

enum class Hue { none, green, blue, orange, red };

// The checks run in order, so the first match wins. For r=64, g=158, b=255, the green check fails
// and the blue check passes: 255 > 144 and 255 > 178. For r=230, g=120, b=40 the result is orange,
// because red needs g below 90.
Hue hue_of(uint32_t argb) {
  const int r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
  if (g > r + 50 && g > b + 50)
    return Hue::green;
  if (b > r + 80 && b > g + 20)
    return Hue::blue;
  if (r > 200 && g >= 100 && g <= 200 && b < 90)
    return Hue::orange;
  if (r > 170 && g < 90 && b < 90)
    return Hue::red;
  return Hue::none;
}

// The hue that covers most of a rectangle of the image, if any covers a third.
Hue dominant_hue(const Image& image, Rect area) {
  // counts is indexed by the Hue value. The loop below starts at 1, so none is only the fallback.
  // If two hues each reach a third, the one earlier in the enum wins. In a 30×30 area (900
  // pixels), 300 pixels of one hue are enough.
  int counts[5] = {};
  for (int y = area.y; y < area.y + area.h; ++y)
    for (int x = area.x; x < area.x + area.w; ++x)
      ++counts[static_cast<int>(hue_of(image.pixels[y * image.width + x]))];
  for (int hue = 1; hue < 5; ++hue)
    if (counts[hue] * 3 >= area.w * area.h)
      return static_cast<Hue>(hue);
  return Hue::none;
}

int pixels_of_hue(const Image& image, Rect area, Hue hue) {
  int count = 0;
  for (int y = area.y; y < area.y + area.h; ++y)
    for (int x = area.x; x < area.x + area.w; ++x)
      count += hue_of(image.pixels[y * image.width + x]) == hue;
  return count;
}

// Empty mode, icon and caption must give the defaults: default caption, black (0) caption and
// message text, and a hidden cancel button that still carries its word. They must also give a blue
// icon.
TEST_F(MessageBoxTest, AMessageAloneShowsTheDefaultsAndOkAnswersOne) {
  Text caption_shown, ok_shown, cancel_shown;
  int cancel_visible = -1, caption_colour_shown = -1, message_colour_shown = -1;
  Hue icon_hue = Hue::none;
  when_box_open([&] {
    caption_shown = read_control_text(box, "文本_标题", Property::display_text);
    caption_colour_shown = read_control_property(box, "文本_标题", Property::text_colour);
    message_colour_shown = read_control_property(box, "文本_内容", Property::text_colour);
    ok_shown = read_control_text(box, "按钮_确定", Property::display_text);
    cancel_shown = read_control_text(box, "按钮_取消", Property::display_text);
    cancel_visible = read_control_property(box, "按钮_取消", Property::visible);
    if (auto image = render("message_box_defaults"))
      icon_hue = dominant_hue(*image, control_rect_in_window(box, "Icon"));
    click("按钮_确定");
  });

  // The box must be unloaded by the time show_message_box returns its answer.
  EXPECT_EQ(show_message_box({}, {}, {}, "hello"), 1);
  EXPECT_FALSE(window_loaded(box));
  EXPECT_EQ(caption_shown, default_caption);
  EXPECT_EQ(caption_colour_shown, 0);
  EXPECT_EQ(message_colour_shown, 0);
  EXPECT_EQ(ok_shown, ok_word);
  EXPECT_EQ(cancel_shown, cancel_word);
  EXPECT_EQ(cancel_visible, 0);
  EXPECT_EQ(icon_hue, Hue::blue);
}

TEST_F(MessageBoxTest, EachWayOfClosingGivesItsAnswer) {
  struct Case {
    int mode;
    const char* control;
    int answer;
  };
  // Each case gives the mode, the control clicked and the answer expected. The cases share one
  // loop, so each box is opened and answered in turn.
  const Case cases[] = {
      {1, "按钮_确定", 1}, {2, "按钮_确定", 1}, {2, "按钮_取消", 0},
      {2, "按钮EX2", 0}, // after an OK just before: the close button still gives 0
      {1, "按钮EX2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " in mode " + std::to_string(c.mode));
    when_box_open([&] { click(c.control); });
    EXPECT_EQ(show_message_box(c.mode, 1, "t", "m"), c.answer);
    // The global result must hold the same answer that show_message_box returned.
    EXPECT_EQ(result, c.answer);
    EXPECT_FALSE(window_loaded(box));
  }
}

// In mode 1 the cancel button is hidden: a click on its place does not close the box. OK takes a
// fixed place, and cancel still receives the eighth argument as its text.
TEST_F(MessageBoxTest, ModeOneHidesCancelButStillGivesItItsText) {
  Rect ok_place;
  Text cancel_shown;
  bool open_after_click_on_hidden_cancel = false;
  when_box_open([&] {
    ok_place = control_rect_in_window(box, "按钮_确定");
    cancel_shown = read_control_text(box, "按钮_取消", Property::display_text);
    click("按钮_取消"); // nothing there for the user
    open_after_click_on_hidden_cancel = window_loaded(box);
    click("按钮_确定");
  });

  // The seventh and eighth arguments set the OK and cancel texts.
  EXPECT_EQ(show_message_box(1, 1, "t", "m", {}, {}, "\xB5\xDA\xD2\xBB", "\xB2\xBB\xD2\xAA"), 1);
  EXPECT_TRUE(open_after_click_on_hidden_cancel);
  EXPECT_EQ(ok_place, (Rect{363, 136, 120, 48}));
  EXPECT_EQ(cancel_shown, "\xB2\xBB\xD2\xAA");
}

TEST_F(MessageBoxTest, EachIconShowsItsColourInBothModes) {
  // Indexed by icon number, so only entries 1 to 5 are used. shown starts as blue, not none, so
  // icon 5 passes only when a render actually found no dominant hue.
  const Hue expected[] = {Hue::none, Hue::green, Hue::blue, Hue::orange, Hue::red, Hue::none};
  for (int mode = 1; mode <= 2; ++mode) {
    for (int icon_number = 1; icon_number <= 5; ++icon_number) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " icon " + std::to_string(icon_number));
      Hue shown = Hue::blue;
      bool rendered = false;
      when_box_open([&] {
        const std::string name =
            "message_box_mode" + std::to_string(mode) + "_icon" + std::to_string(icon_number);
        if (auto image = render(name)) {
          rendered = true;
          shown = dominant_hue(*image, control_rect_in_window(box, "Icon"));
        }
        click("按钮EX2");
      });
      // The answer is not checked here; the close button always ends the box.
      show_message_box(mode, icon_number, {}, "\xC7\xEB\xC9\xD4\xBA\xF2");
      EXPECT_TRUE(rendered);
      EXPECT_EQ(shown, expected[icon_number]);
    }
  }
}

TEST_F(MessageBoxTest, ColoursUseTheFirstThreeElementsAndMissingOnesCountAsZero) {
  int caption_shown = -1, message_shown = -1, red_in_title = 0;
  when_box_open([&] {
    caption_shown = read_control_property(box, "文本_标题", Property::text_colour);
    message_shown = read_control_property(box, "文本_内容", Property::text_colour);
    if (auto image = render("message_box_red_title"))
      red_in_title = pixels_of_hue(*image, control_rect_in_window(box, "文本_标题"), Hue::red);
    click("按钮_确定");
  });

  // Colours are read as {r, g, b}, and elements past the third are ignored. {255, 0, 0, 7} becomes
  // 0x0000FF with red in the low byte. {0, 128} has no blue, which counts as 0, and becomes
  // 0x008000.
  show_message_box(1, 2, "Brindex", "m", std::vector<int>{255, 0, 0, 7}, std::vector<int>{0, 128});
  EXPECT_EQ(caption_shown, 0x0000FF);
  EXPECT_EQ(message_shown, 0x008000);
  // More than 10 red pixels inside the title's rect show that the colour reaches the drawn text,
  // not just the property.
  EXPECT_GT(red_in_title, 10);
}

TEST_F(MessageBoxTest, CancelChangesColourUnderTheMouse) {
  int on = -1, off = -1;
  when_box_open([&] {
    const Rect cancel = control_rect_in_window(box, "按钮_取消");
    // The pointer starts on the window skin, so the cancel button is not hovered when its colour
    // is overwritten. The hover colours below must replace the written 0x123456 on enter and on
    // leave.
    simulate_mouse_move(box, 5, 190);
    write_control_property(box, "按钮_取消", Property::text_colour, 0x123456);
    simulate_mouse_move(box, cancel.x + 10, cancel.y + 10);
    on = read_control_property(box, "按钮_取消", Property::text_colour);
    simulate_mouse_move(box, 5, 190);
    off = read_control_property(box, "按钮_取消", Property::text_colour);
    click("按钮_取消");
  });

  EXPECT_EQ(show_message_box(2, 1, "t", "m"), 0);
  EXPECT_EQ(on, 0xFF9E40);  // RGB(64, 158, 255)
  EXPECT_EQ(off, 0x606060); // RGB(96, 96, 96)
}

TEST_F(MessageBoxTest, TitleAndContentDragTheWindowAsFarAsThePointerMoves) {
  struct Case {
    const char* what;
    int x, y;
    bool drags;
  };
  // Each case gives a press point inside the window; title and content group must drag, the bare
  // skin must not.
  const Case cases[] = {
      {"title", 60, 30, true},
      {"content group", 28, 59, true},
      {"window skin", 5, 190, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int moved_x = -1, moved_y = -1;
    when_box_open([&] {
      const int left = read_control_property(box, "", Property::left);
      const int top = read_control_property(box, "", Property::top);
      // The pointer goes (50, 30) in two steps and is let go there. Each event
      // gives its place inside the window as the window stands at that moment.
      auto inside = [&](int dx, int dy) {
        // Subtracts how far the window has already moved. For the title case, after the first move
        // shifts the window by (20, 10), the second move goes to (60+50-20, 30+30-10) = (90, 50).
        // For the skin case nothing moves, so it goes to (110, 60).
        return std::pair{c.x + dx - (read_control_property(box, "", Property::left) - left),
                         c.y + dy - (read_control_property(box, "", Property::top) - top)};
      };
      simulate_mouse_press(box, c.x, c.y);
      auto [x1, y1] = inside(20, 10);
      simulate_mouse_move(box, x1, y1);
      auto [x2, y2] = inside(50, 30);
      simulate_mouse_move(box, x2, y2);
      auto [x3, y3] = inside(50, 30);
      simulate_mouse_release(box, x3, y3);
      moved_x = read_control_property(box, "", Property::left) - left;
      moved_y = read_control_property(box, "", Property::top) - top;
      click("按钮EX2");
    });
    show_message_box(1, 2, "t", "m");
    // A dragging window must end exactly 50 right and 30 down, the full pointer travel.
    EXPECT_EQ(moved_x, c.drags ? 50 : 0);
    EXPECT_EQ(moved_y, c.drags ? 30 : 0);
  }
}

// Pixels darker than mid-grey: the black text's strokes.
int ink(const Image& image, const Rect& area) {
  int count = 0;
  for (int y = area.y; y < area.y + area.h; ++y)
    for (int x = area.x; x < area.x + area.w; ++x) {
      const uint32_t p = image.pixels[y * image.width + x];
      // A pixel counts as ink when its three channels sum below 384, which is 3 × 128.
      count += (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF) < 3 * 128;
    }
  return count;
}

// Rows of the area that hold ink, counted as runs: the lines of text.
int text_lines(const Image& image, const Rect& area) {
  // A line is counted when an inked row follows a blank row or the top of the area. A blank row
  // ends the current line.
  int lines = 0;
  bool in_line = false;
  for (int y = area.y; y < area.y + area.h; ++y) {
    const bool inked = ink(image, {area.x, y, area.w, 1}) > 0;
    lines += inked && !in_line;
    in_line = inked;
  }
  return lines;
}

// The message is first drawn on one 1600-pixel label in the same face and size, to measure the ink
// of all its strokes. The box with icon 4 must then wrap it into exactly 3 lines, keep its ink
// within 2 %, and leave none below the label.
TEST_F(MessageBoxTest, ALongFailureMessageWrapsBetweenCharactersAndShowsAllOfIt) {
  const Text message = gbk("皮肤:") + gbk("传说中的赤焰战神至尊无双限定典藏版皮肤之终极进化形态") +
                       gbk("传说中的赤焰战神至尊无双限定典藏版") +
                       gbk("替换失败原因:无权限请关闭游戏后替换");
  // The same text on one line of a label wide enough for all of it.
  add_test_form("OneLine", R"({ "window": "OneLine", "width": 1600, "height": 40,
    "controls": [ { "name": "line", "kind": "label", "left": 0, "top": 0, "width": 1600,
      "height": 40, "font": { "face": "微软雅黑", "size": 14 }, "align": 1 } ] })");
  ASSERT_TRUE(load_window("OneLine"));
  write_control_property("OneLine", "line", Property::display_text, message);
  const auto one_line = render("message_box_text_on_one_line", "OneLine");
  // The measuring window is removed before the message box is opened.
  destroy_window_or_control("OneLine");
  ASSERT_NE(one_line, nullptr);
  // The full area of the 1600×40 label, so every stroke on the line is counted.
  const int ink_of_text = ink(*one_line, {0, 0, 1600, 40});
  ASSERT_GT(ink_of_text, 0);
  ASSERT_GT(one_line->width, 0);

  std::shared_ptr<const Image> shown;
  Rect label;
  when_box_open([&] {
    label = control_rect_in_window(box, "文本_内容");
    shown = render("message_box_long_failure");
    click("按钮_确定");
  });
  show_message_box(1, 4, gbk("Brindex提示:"), message);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(text_lines(*shown, label), 3);
  // Every stroke of the one-line text is there: nothing is cut off.
  EXPECT_NEAR(ink(*shown, label), ink_of_text, ink_of_text / 50);
  // And nothing spills out of the label's box.
  const Rect below{label.x, label.y + label.h, label.w, 3};
  // The three rows just under the label must hold no ink.
  EXPECT_EQ(ink(*shown, below), 0);
}

// Shows a second box from inside the UI action of the first, while the first is still waiting. The
// two follow-up actions are keyed by message text, so OK goes only to the first box and cancel
// only to the second. The second box must not take the first one's answer.
TEST_F(MessageBoxTest, ASecondBoxWaitsForTheFirstAndEachGetsItsOwnAnswer) {
  const Text first = "\xB5\xDA\xD2\xBB", second = "\xB5\xDA\xB6\xFE";
  int second_answer = -1;
  when_box_open(
      [&] {
        // The user answers the first box, then the second that follows it.
        when_box_open([] { click("按钮_确定"); }, first);
        when_box_open([] { click("按钮_取消"); }, second);
        second_answer = show_message_box(2, 1, "t", second);
      },
      first);

  // The outer call returns 1 from the first box's OK, after which the second box gets its cancel.
  EXPECT_EQ(show_message_box(2, 1, "t", first), 1);
  EXPECT_EQ(second_answer, 0);
  EXPECT_FALSE(window_loaded(box));
}

} // namespace
