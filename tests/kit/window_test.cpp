// Mouse input on a window: which control gets it and which events it raises.
#include "kit/kit.h"
#include "kit/scroll_bar.h"
#include "support/desktop_session.h"
#include "support/kit_testing.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The fixture window holds a button ok beside a label title, a group box with a child inside,
// two-page tabs whose page 2 is filled by the button second, and a scrollbar along the right edge;
// every event goes to input_log.
class WindowInput : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(kit_start());
    add_test_form("InputWindow", R"({
      "window": "InputWindow", "left": 0, "top": 0, "width": 200, "height": 120,
      "controls": [
        { "name": "ok", "kind": "button", "left": 10, "top": 10, "width": 60, "height": 20,
          "caption": "确定",
          "events": { "clicked": "input_log", "mouse_pressed": "input_log" } },
        { "name": "title", "kind": "label", "left": 80, "top": 10, "width": 60, "height": 20,
          "events": { "clicked": "input_log", "mouse_pressed": "input_log" } },
        { "name": "box", "kind": "group", "left": 10, "top": 40, "width": 100, "height": 60,
          "events": { "clicked": "input_log", "mouse_enters": "input_log",
                      "mouse_leaves": "input_log" } },
        { "name": "inside", "kind": "label", "parent": "box", "left": 10, "top": 10,
          "width": 30, "height": 20,
          "events": { "clicked": "input_log", "mouse_enters": "input_log",
                      "mouse_leaves": "input_log" } },
        { "name": "tabs", "kind": "tabs", "left": 120, "top": 40, "width": 60, "height": 60,
          "pages": 2, "events": { "clicked": "input_log" } },
        { "name": "second", "kind": "button", "parent": "tabs", "page": 2, "left": 0, "top": 0,
          "width": 60, "height": 60, "events": { "clicked": "input_log" } },
        { "name": "scroll", "kind": "scrollbar", "left": 190, "top": 0, "width": 10,
          "height": 120, "events": { "position_changed": "input_log" } }
      ] })");
    // An empty window, loaded only as the modal dialog.
    add_test_form("InputDialog", R"({
      "window": "InputDialog", "left": 0, "top": 0, "width": 50, "height": 50, "controls": [] })");
    log.clear();
    register_handler("input_log", [this](const Event& event) {
      // kinds is indexed by the integer value of the event's EventKind, so its entries must keep
      // the enum's order.
      static const char* const kinds[] = {
          "created",          "periodic",       "clicked",         "mouse_enters",
          "mouse_leaves",     "mouse_pressed",  "item_chosen",     "item_element_clicked",
          "position_changed", "feedback_event", "extract_progress"};
      // Each entry reads "control kind", e.g. "ok clicked"; position_changed also carries the new
      // position, as in "scroll position_changed 10".
      std::string entry = event.control + " " + kinds[static_cast<int>(event.kind)];
      if (event.kind == EventKind::position_changed)
        entry += " " + std::to_string(event.a);
      log.push_back(entry);
    });
    ASSERT_TRUE(load_window("InputWindow"));
  }
  void TearDown() override { destroy_window_or_control("InputWindow"); }

  std::vector<std::string> log;
};

using Log = std::vector<std::string>;

// A click goes to the topmost control under the point; only ok and title subscribe to
// mouse_pressed, so only they log it.
TEST_F(WindowInput, ClicksReachTheControlUnderThePointer) {
  struct Case {
    int x, y;
    Log expected; // hover events left out
  };
  // (20,15) lies in ok's 10..70 by 10..30 and (100,20) in title's 80..140; inside sits at window
  // 20..50 by 50..70, so (25,55) hits it while (15,45) hits only box; (5,110) is on no control.
  const Case cases[] = {
      {20, 15, {"ok mouse_pressed", "ok clicked"}},
      {100, 20, {"title mouse_pressed", "title clicked"}},
      {25, 55, {"inside clicked"}}, // children lie over their parents
      {15, 45, {"box clicked"}},
      {5, 110, {}},
  };
  for (const Case& c : cases) {
    log.clear();
    simulate_click("InputWindow", c.x, c.y);
    // Hover entries are dropped before comparing, since the cases list only press and click.
    std::erase_if(log, [](const std::string& entry) {
      return entry.ends_with("mouse_enters") || entry.ends_with("mouse_leaves");
    });
    EXPECT_EQ(log, c.expected) << "click at " << c.x << "," << c.y;
  }
}

// The press lands on ok and the release over title; a click needs both on the same control, so
// only the press is logged.
TEST_F(WindowInput, ReleaseOutsideThePressedControlIsNoClick) {
  simulate_mouse_press("InputWindow", 20, 15);
  simulate_mouse_release("InputWindow", 100, 20);
  EXPECT_EQ(log, (Log{"ok mouse_pressed"}));
}

// The pointer counts as in one control at a time: moving from box onto its child logs box leaving
// before inside entering, and (150,5) is over no control, so inside leaves.
TEST_F(WindowInput, HoverRaisesEntersAndLeaves) {
  simulate_mouse_move("InputWindow", 15, 45); // the group only
  simulate_mouse_move("InputWindow", 25, 55); // its child
  simulate_mouse_move("InputWindow", 150, 5); // nothing
  EXPECT_EQ(log, (Log{"box mouse_enters", "box mouse_leaves", "inside mouse_enters",
                      "inside mouse_leaves"}));
}

// (150,70) falls in tabs (120..180 by 40..100); on page 1 the tabs control takes the click, and
// once page 2 is current the button second covering it does.
TEST_F(WindowInput, OnlyTheCurrentTabPageTakesInput) {
  simulate_click("InputWindow", 150, 70);
  write_control_property("InputWindow", "tabs", Property::current_page, 2);
  simulate_click("InputWindow", 150, 70);
  EXPECT_EQ(log, (Log{"tabs clicked", "second clicked"}));
}

// With ok hidden, a click at its place reaches nothing that logs.
TEST_F(WindowInput, HiddenControlsTakeNoInput) {
  write_control_property("InputWindow", "ok", Property::visible, 0);
  simulate_click("InputWindow", 20, 15);
  EXPECT_TRUE(log.empty());
}

TEST_F(WindowInput, ScrollBarMovesByWheelAndThumbAndReportsIt) {
  write_control_property("InputWindow", "scroll", Property::bar_maximum, 100);
  // With a maximum of 100, one notch down (-1) moves 10; five notches up from 10 would go below 0,
  // so the position stops at 0.
  simulate_wheel("InputWindow", 195, 60, -1); // one step down
  ASSERT_EQ(log, (Log{"scroll position_changed 10"}));
  simulate_wheel("InputWindow", 195, 60, 5); // up past the top stops at 0
  EXPECT_EQ(log.back(), "scroll position_changed 0");

  log.clear();
  // The bar's rectangle in window coordinates: pressing 2 pixels below its top and dragging 40
  // past its bottom must pull the position to the maximum, 100.
  Rect bar = control_rect_in_window("InputWindow", "scroll");
  simulate_mouse_press("InputWindow", 195, bar.y + 2);
  simulate_mouse_move("InputWindow", 195, bar.y + bar.h + 40); // dragged past the end
  simulate_mouse_release("InputWindow", 195, bar.y + bar.h + 40);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "scroll position_changed 100");
  EXPECT_EQ(read_control_property("InputWindow", "scroll", Property::bar_position), 100);
  log.clear();
  // Writes made through write_control_property raise no position_changed, even after pending
  // events are processed.
  write_control_property("InputWindow", "scroll", Property::bar_position, 30);
  process_pending_events();
  EXPECT_TRUE(log.empty()) << "the program's own writes raise nothing";
}

// page is a 600-high group inside frame; aside is frame's child, not page's; bar's handler moves
// page, and scrollbar_drives ties bar to page.
TEST(WindowWheel, AWheelOverWhatABarDrivesMovesTheBar) {
  ASSERT_TRUE(kit_start());
  // The bar's handler moves the page, as a program's own handler would.
  add_test_form("PagedWindow", R"({
    "window": "PagedWindow", "left": 0, "top": 0, "width": 300, "height": 200,
    "controls": [
      { "name": "frame", "kind": "group", "left": 0, "top": 0, "width": 280, "height": 200 },
      { "name": "page", "kind": "group", "parent": "frame", "left": 0, "top": 0, "width": 280,
        "height": 600 },
      { "name": "cards", "kind": "iconbox", "parent": "page", "left": 0, "top": 0,
        "width": 280, "height": 100, "card": { "width": 100, "height": 40 } },
      { "name": "long cards", "kind": "iconbox", "parent": "page", "left": 0, "top": 100,
        "width": 280, "height": 50, "card": { "width": 100, "height": 40 } },
      { "name": "aside", "kind": "label", "parent": "frame", "left": 0, "top": 150,
        "width": 280, "height": 50 },
      { "name": "bar", "kind": "scrollbar", "left": 285, "top": 0, "width": 15, "height": 200,
        "events": { "position_changed": "move_page" } }
    ] })");
  // Sets page's top to minus the position, e.g. position 40 puts page at -40, which is why each
  // case expects page y to equal -bar.
  register_handler("move_page", [](const Event& event) {
    write_control_property(event.window, "page", Property::top, -event.a);
  });
  // Registered before load_window, naming page as what bar drives.
  scrollbar_drives("PagedWindow", "bar", {"page"});
  ASSERT_TRUE(load_window("PagedWindow"));
  write_control_property("PagedWindow", "bar", Property::bar_maximum, 400);
  // Filling long cards gives it more content than its 50 pixels show, so it can scroll on its own;
  // cards gets no items.
  for (int i = 0; i < 12; ++i) // three rows in a list two rows high
    iconlist_insert_item("PagedWindow", "long cards");

  struct Case {
    const char* what;
    int x, y;
    int bar; // position after one notch down from 0
  };
  // In both wheel tests one notch is a tenth of the maximum: 10 of 100 earlier, 40 of 400 here; a
  // wheel over a list that scrolls itself, or over aside, must leave the bar at 0.
  const Case cases[] = {
      {"over the bar", 292, 100, 40},
      {"over a card list that fits", 50, 50, 40},
      {"over the page itself", 50, 90, 40},
      {"over a card list that scrolls itself", 50, 120, 0},
      {"over what the bar does not drive", 50, 180, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Bar and page are reset for every case so the notch always starts from position 0 and top 0.
    write_control_property("PagedWindow", "bar", Property::bar_position, 0);
    write_control_property("PagedWindow", "page", Property::top, 0);
    simulate_wheel("PagedWindow", c.x, c.y, -1);
    EXPECT_EQ(read_control_property("PagedWindow", "bar", Property::bar_position), c.bar);
    // Page follows the bar only through move_page, so a bar that stayed at 0 leaves page at y 0.
    EXPECT_EQ(control_rect_in_window("PagedWindow", "page").y, -c.bar);
  }
  destroy_window_or_control("PagedWindow");
}

// The posted closure runs inside the modal loop: its click on InputWindow must raise nothing, and
// then it destroys the dialog to end the loop; afterwards the same click logs normally.
TEST_F(WindowInput, ModalWindowKeepsInputFromTheOthers) {
  post_to_ui([] {
    simulate_click("InputWindow", 20, 15);
    destroy_window_or_control("InputDialog");
  });
  ASSERT_TRUE(load_window("InputDialog", "InputWindow", true));
  EXPECT_TRUE(log.empty());
  simulate_click("InputWindow", 20, 15);
  EXPECT_EQ(log, (Log{"ok mouse_pressed", "ok clicked"}));
}

// a's parent is b and b's parent is a.
TEST_F(WindowInput, ParentsInACircleStillLoadAndTakeClicks) {
  add_test_form("CircleWindow", R"({
    "window": "CircleWindow", "left": 0, "top": 0, "width": 100, "height": 100,
    "controls": [
      { "name": "a", "kind": "group", "parent": "b", "left": 10, "top": 10, "width": 80,
        "height": 80, "events": { "clicked": "input_log" } },
      { "name": "b", "kind": "label", "parent": "a", "left": 10, "top": 10, "width": 20,
        "height": 20, "events": { "clicked": "input_log" } }
    ] })");
  ASSERT_TRUE(load_window("CircleWindow"));
  // b's rectangle at (20,20) is a's 10,10 plus its own 10,10: a lies at window level and b inside
  // it.
  EXPECT_EQ(control_rect_in_window("CircleWindow", "b"), (Rect{20, 20, 20, 20}));
  simulate_click("CircleWindow", 25, 25);
  // (80,80) is inside a (10..90) but outside b (20..40), so this click goes to a.
  simulate_click("CircleWindow", 80, 80);
  // Only the clicked entries are kept, since mouse_pressed and hover entries depend on the way the
  // click is simulated.
  std::erase_if(log, [](const std::string& entry) { return !entry.ends_with("clicked"); });
  EXPECT_EQ(log, (Log{"b clicked", "a clicked"}));
  destroy_window_or_control("CircleWindow");
}

TEST_F(WindowInput, ControlPlaceIsInWindowCoordinates) {
  // inside sits at box's (10,40) plus its own (10,10); moving box's left to 50 moves it to x 60.
  EXPECT_EQ(control_rect_in_window("InputWindow", "inside"), (Rect{20, 50, 30, 20}));
  write_control_property("InputWindow", "box", Property::left, 50);
  EXPECT_EQ(control_rect_in_window("InputWindow", "inside"), (Rect{60, 50, 30, 20}));
}

TEST(WindowLoad, AWindowTheDisplayCannotMakeIsNotLoaded) {
  ASSERT_TRUE(kit_start());
  // SDL makes no window wider than 16384 pixels.
  add_test_form("HugeWindow", R"({ "window": "HugeWindow", "width": 20000, "height": 100,
    "controls": [] })");
  // The load fails and the window is not registered as loaded.
  EXPECT_FALSE(load_window("HugeWindow"));
  EXPECT_FALSE(window_loaded("HugeWindow"));
}

// Under a real X server the test runs itself again as a window program (the
// case just below, which does nothing in a normal run) and drags its window
// with xdotool, whose pointer moves ahead of SDL's view of it.
constexpr const char* drag_program_variable = "BRINDEX_DRAG_WINDOW_PROGRAM";

TEST(WindowUnderX, DragWindowProgram) {
  // Runs only in the child started by the drag test, which sets the variable; in a normal run the
  // case skips.
  if (std::getenv(drag_program_variable) == nullptr)
    GTEST_SKIP() << "the window program of the drag test under X";
  ASSERT_TRUE(kit_start());
  // The window's name counts the clicks below its title: once the count has
  // grown, the program has handled every input that came before the click.
  add_test_form("DragTest", R"({
    "window": "DragTest", "caption": "DragTest", "left": 100, "top": 100, "width": 300,
    "height": 200, "controls": [
      { "name": "title", "kind": "label", "left": 0, "top": 0, "width": 300, "height": 40,
        "drags_window": true },
      { "name": "mark", "kind": "label", "left": 0, "top": 40, "width": 300, "height": 160,
        "events": { "clicked": "drag_clicked" } } ] })");
  int clicks = 0;
  // Each click on mark renames the window "DragTest N"; once the parent reads a larger N, every
  // input sent before that click has been handled.
  register_handler("drag_clicked", [&clicks](const Event&) {
    write_control_property("DragTest", "", Property::display_text,
                           "DragTest " + std::to_string(++clicks));
  });
  ASSERT_TRUE(load_window("DragTest"));
  // The message loop blocks here for the rest of the child's life.
  run_message_loop();
}

TEST(WindowUnderX, ADragMovesTheWindowAsFarAsThePointerGoes) {
  if (!desktop::program_on_path("Xvfb") || !desktop::program_on_path("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  desktop::XServer x;
  ASSERT_TRUE(x.started()) << "Xvfb did not start";
  // readlink writes no terminating NUL; the zeroed buffer and the size less one keep one in place.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The child reruns this test binary, filtered to DragWindowProgram, on the new display with the
  // x11 driver and the variable set.
  desktop::Child program(
      {self, "--gtest_filter=WindowUnderX.DragWindowProgram"},
      {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", std::string(drag_program_variable) + "=1"});
  ASSERT_GT(program.pid(), 0);

  using namespace std::chrono_literals;
  std::string id;
  // Polls for up to 60 s until a window named DragTest appears, keeping the first match's id for
  // the xdotool calls below.
  ASSERT_TRUE(desktop::wait_until(
      program,
      [&] {
        const auto windows = x.windows("DragTest");
        if (!windows.empty())
          id = windows.front().id;
        return !windows.empty();
      },
      60s))
      << "the window program shows no window; " << program.ending();

  // The count in the window's name: the clicks below its title taken so far.
  auto clicks = [&] {
    // The name reads "DragTest N"; the first word is skipped, and count stays 0 when no number
    // follows, as before any click.
    std::istringstream name(x.run("xdotool getwindowname " + id + " 2>/dev/null"));
    std::string word;
    int count = 0;
    name >> word >> count;
    return count;
  };
  struct Case {
    const char* what;
    std::string steps;
  };
  // Both cases move the pointer by 50,30 in all: in one step or in five steps of 10,6.
  const Case cases[] = {
      {"one motion", "mousemove_relative -- 50 30"},
      {"five quick motions", "mousemove_relative -- 10 6 mousemove_relative -- 10 6 "
                             "mousemove_relative -- 10 6 mousemove_relative -- 10 6 "
                             "mousemove_relative -- 10 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = x.place(id);
    ASSERT_TRUE(before);
    const int clicked = clicks();
    // The press comes a moment after the pointer arrives, as a person's does.
    x.run("xdotool mousemove " + std::to_string(before->x + 60) + " " +
          std::to_string(before->y + 20) + " sleep 0.2 mousedown 1 " + c.steps + " mouseup 1");
    // Well below the title of the window where the drag should have put it.
    x.click(before->x + 50 + 150, before->y + 30 + 120);
    ASSERT_TRUE(desktop::wait_until(
        program, [&] { return clicks() > clicked; }, 60s))
        << "the program never took the click after the drag; " << program.ending();
    // value_or keeps a missing place from ending the test here; the checks below then fail with
    // numbers instead.
    const auto after = x.place(id).value_or(desktop::WindowPlace{});
    // The window must move exactly as far as the pointer did.
    EXPECT_EQ(after.x - before->x, 50);
    EXPECT_EQ(after.y - before->y, 30);
  }
}

// The same way, a window program whose X window another program destroys while
// the picture workers are busy; BRINDEX_LOST_WINDOW_PROGRAM names the window
// that goes: the first one loaded (the program's main window) or a later one.
constexpr const char* lost_window_program_variable = "BRINDEX_LOST_WINDOW_PROGRAM";

// A picture large enough that making it takes the workers a while.
Bytes large_png() {
  // A 3000 by 3000 opaque image whose pixels vary with x * y.
  Image image{3000, 3000, std::vector<uint32_t>(size_t(3000) * 3000)};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      image.pixels[size_t(y) * image.width + x] = 0xFF000000u | uint32_t(x * y) % 0xFFFFFFu;
  // The pid in the file name keeps concurrent runs apart; the file is removed after reading, and a
  // failed write leaves bytes empty, which the program asserts against.
  const auto path = std::filesystem::temp_directory_path() /
                    ("brindex_lost_window_" + std::to_string(getpid()) + ".png");
  Bytes bytes;
  if (write_png(path.string(), image)) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove(path);
  return bytes;
}

// The child loads two windows, waits until the one named by the variable is visible, sets four
// large pictures, has another X client destroy that window, and paints into it at once.
TEST(WindowUnderX, LostWindowProgram) {
  const char* doomed = std::getenv(lost_window_program_variable);
  if (doomed == nullptr)
    GTEST_SKIP() << "the window program of the lost window tests under X";
  ASSERT_TRUE(kit_start());
  add_test_form("LostMain", R"({
    "window": "LostMain", "caption": "LostMain", "left": 0, "top": 0, "width": 400,
    "height": 300, "controls": [
      { "name": "note", "kind": "label", "left": 0, "top": 0, "width": 400, "height": 20 },
      { "name": "p1", "kind": "picture", "left": 0, "top": 20, "width": 200, "height": 140 },
      { "name": "p2", "kind": "picture", "left": 200, "top": 20, "width": 200, "height": 140 },
      { "name": "p3", "kind": "picture", "left": 0, "top": 160, "width": 200, "height": 140 },
      { "name": "p4", "kind": "picture", "left": 200, "top": 160, "width": 200, "height": 140 }
    ] })");
  add_test_form("LostOther", R"({
    "window": "LostOther", "caption": "LostOther", "left": 500, "top": 0, "width": 200,
    "height": 100, "controls": [
      { "name": "note", "kind": "label", "left": 0, "top": 0, "width": 200, "height": 20 }
    ] })");
  ASSERT_TRUE(load_window("LostMain"));
  ASSERT_TRUE(load_window("LostOther"));
  std::string id;
  ASSERT_TRUE(desktop::wait_until(
      [&] {
        // The loop is turned while polling so the program keeps handling its events as it waits
        // for the window to be found.
        process_pending_events();
        // ^ and $ make the name match exactly; only the first id in the output is kept.
        const std::string ids = desktop::command_output("xdotool search --onlyvisible --name '^" +
                                                        std::string(doomed) + "$' 2>/dev/null");
        id = ids.substr(0, ids.find('\n'));
        return !id.empty();
      },
      std::chrono::seconds(60)));

  const Bytes picture = large_png();
  ASSERT_FALSE(picture.empty());
  for (const char* box : {"p1", "p2", "p3", "p4"})
    write_control_property("LostMain", box, Property::picture_data, picture);
  // Processing the pending events here paints the pictures without their images, leaving the
  // workers to make them while the window is destroyed.
  process_pending_events(); // painted without them: the workers make them now
  ASSERT_TRUE(desktop::destroy_window(std::getenv("DISPLAY"), id));
  // Painted at once, before the loop hears of the window's end.
  write_control_property(doomed, "note", Property::display_text, Text("gone"));
  update_control(doomed, "note");

  // Painting into LostMain afterwards is reached only if the program was not ended by the loss.
  write_control_property("LostMain", "note", Property::display_text, Text("still here"));
  update_control("LostMain", "note");
  process_pending_events();
  destroy_window_or_control("LostOther");
  destroy_window_or_control("LostMain");
}

// The lost window program under its own X server: how it ends, what it wrote.
struct LostWindowRun {
  // status stays empty when the X server did not start, the program's path could not be read, or
  // the program did not end in time.
  std::optional<int> status;
  std::string said;
};

LostWindowRun run_lost_window_program(const std::string& doomed) {
  desktop::XServer x;
  if (!x.started())
    return {};
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
    return {};
  desktop::Child program({self, "--gtest_filter=WindowUnderX.LostWindowProgram"},
                         {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11",
                          std::string(lost_window_program_variable) + "=" + doomed});
  // Generous: a program that hangs never ends, one that works ends in moments.
  LostWindowRun run{program.exit_status(std::chrono::seconds(60)), {}};
  run.said = program.said();
  return run;
}

// With the main window lost, the program must exit with status 1 and report it.
TEST(WindowUnderX, TheMainWindowDestroyedByAnotherProgramEndsTheProgram) {
  if (!desktop::program_on_path("Xvfb") || !desktop::program_on_path("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  const LostWindowRun run = run_lost_window_program("LostMain");
  ASSERT_TRUE(run.status) << "the program did not end: " << run.said;
  ASSERT_TRUE(WIFEXITED(*run.status)) << "ended by signal " << WTERMSIG(*run.status);
  EXPECT_EQ(WEXITSTATUS(*run.status), 1) << run.said;
  EXPECT_NE(run.said.find("brindex: the main window is gone"), std::string::npos) << run.said;
}

// With only the other window lost, the program must report an X error, not a lost main window, and
// exit with status 0.
TEST(WindowUnderX, AnotherWindowDestroyedByAnotherProgramIsToldAndTheProgramGoesOn) {
  if (!desktop::program_on_path("Xvfb") || !desktop::program_on_path("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  const LostWindowRun run = run_lost_window_program("LostOther");
  ASSERT_TRUE(run.status) << "the program did not end: " << run.said;
  ASSERT_TRUE(WIFEXITED(*run.status)) << "ended by signal " << WTERMSIG(*run.status);
  EXPECT_EQ(WEXITSTATUS(*run.status), 0) << run.said;
  EXPECT_NE(run.said.find("brindex: X error"), std::string::npos) << run.said;
  EXPECT_EQ(run.said.find("brindex: the main window is gone"), std::string::npos) << run.said;
}

} // namespace
