// The UI loop: timers, posted work, delays with events and modal windows.
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/window.h"
#include "support/kit_testing.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The fixture has two timers with period 0, a hidden label whose feedback handler logs its two
// numbers, a zip control, and a dialog whose timer destroys the dialog; every handler appends to
// log, which the tests compare.
class UiLoop : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(kit_start());
    add_test_form("LoopWindow", R"({
      "window": "LoopWindow", "left": 0, "top": 0, "width": 100, "height": 60,
      "controls": [
        { "name": "fast", "kind": "timer", "left": 0, "top": 0, "width": 0, "height": 0,
          "period": 0, "events": { "periodic": "loop_fast_tick" } },
        { "name": "slow", "kind": "timer", "left": 0, "top": 0, "width": 0, "height": 0,
          "period": 0, "events": { "periodic": "loop_slow_tick" } },
        { "name": "relay", "kind": "label", "left": 0, "top": 0, "width": 10, "height": 10,
          "visible": false, "events": { "feedback_event": "loop_feedback" } },
        { "name": "zip", "kind": "zip", "left": 0, "top": 0, "width": 30, "height": 30,
          "events": { "extract_progress": "loop_extract_progress" } }
      ] })");
    // LoopDialog is only described here; the tests that need it load it themselves, some modally.
    add_test_form("LoopDialog", R"({
      "window": "LoopDialog", "left": 10, "top": 10, "width": 80, "height": 40,
      "events": { "created": "loop_dialog_created" },
      "controls": [
        { "name": "closer", "kind": "timer", "left": 0, "top": 0, "width": 0, "height": 0,
          "period": 0, "events": { "periodic": "loop_dialog_close" } }
      ] })");
    // log is cleared before the handlers that capture this are registered; a handler runs on
    // whichever thread ends up calling it.
    log.clear();
    register_handler("loop_fast_tick", [this](const Event&) { log.push_back("fast"); });
    register_handler("loop_slow_tick", [this](const Event&) { log.push_back("slow"); });
    register_handler("loop_feedback", [this](const Event& event) {
      log.push_back("feedback " + std::to_string(event.a) + " " + std::to_string(event.b));
    });
    // The default created handler does nothing; the modal timer test replaces it to start the
    // closer timer.
    register_handler("loop_dialog_created", [](const Event&) {});
    // The closer destroys its own window from inside a timer tick, which is how the modal load in
    // the timer test gets to return.
    register_handler("loop_dialog_close", [this](const Event&) {
      log.push_back("closing");
      destroy_window_or_control("LoopDialog");
    });
    ASSERT_TRUE(load_window("LoopWindow"));
  }
  // Both windows are destroyed even if a test never loaded LoopDialog; the dialog goes first, then
  // the window it was loaded over.
  void TearDown() override {
    destroy_window_or_control("LoopDialog");
    destroy_window_or_control("LoopWindow");
  }

  std::vector<std::string> log;
};

TEST_F(UiLoop, TimersTickInTimeOrderAndStopWhenPeriodIsZero) {
  // With periods of 10 and 40, fast should tick roughly four times for each tick of slow.
  write_control_property("LoopWindow", "fast", Property::timer_period, 10);
  write_control_property("LoopWindow", "slow", Property::timer_period, 40);
  // The loop pumps in steps of 5 until slow has ticked twice, and gives up after 400 passes so
  // timers that never fire cannot hang the test.
  for (int i = 0; i < 400 && std::count(log.begin(), log.end(), "slow") < 2; ++i)
    pump_ui(5);
  ASSERT_EQ(std::count(log.begin(), log.end(), "slow"), 2);
  // fast's first tick is due at 10, ahead of slow's at 40, so it must be logged first.
  EXPECT_EQ(log.front(), "fast");
  EXPECT_GT(std::count(log.begin(), log.end(), "fast"), 2);

  // Writing period 0 stops each timer; a further 60 of pumping must then log no tick at all.
  write_control_property("LoopWindow", "fast", Property::timer_period, 0);
  write_control_property("LoopWindow", "slow", Property::timer_period, 0);
  EXPECT_EQ(read_control_property("LoopWindow", "slow", Property::timer_period), 0);
  log.clear();
  pump_ui(60);
  EXPECT_TRUE(log.empty());
}

// Five closures posted from a worker must run only when the UI thread processes events, in posting
// order 0 to 4, and each on the UI thread.
TEST_F(UiLoop, PostedWorkRunsOnTheUiThreadInOrder) {
  std::vector<int> order;
  std::atomic<bool> all_on_ui{true};
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i)
      post_to_ui([&, i] {
        order.push_back(i);
        // order is a plain vector, touched only by the closures on the UI thread; all_on_ui is
        // atomic and starts true, so a single closure off the UI thread turns it false.
        all_on_ui = all_on_ui && on_ui_thread();
      });
  });
  worker.join();
  // The worker has joined, so all five posts are finished, yet none may have run.
  EXPECT_TRUE(order.empty()) << "posted work waits for the loop";
  process_pending_events();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(all_on_ui);
}

// Raising a feedback event queues it instead of calling the handler; log stays empty until the
// pending events are processed.
TEST_F(UiLoop, FeedbackEventIsPostedAndRunsLater) {
  label_raise_feedback_event("LoopWindow", "relay", 7, 9);
  EXPECT_TRUE(log.empty()) << "the raiser goes on at once";
  process_pending_events();
  EXPECT_EQ(log, (std::vector<std::string>{"feedback 7 9"}));
}

TEST_F(UiLoop, DelayWithEventsRunsPostedWorkInsideIt) {
  std::thread worker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    label_raise_feedback_event("LoopWindow", "relay", 1, 2);
  });
  // However late the worker comes on a busy machine, its event runs inside a
  // delay, since nothing else turns the loop here.
  for (int i = 0; i < 100 && log.empty(); ++i)
    delay_with_events(80);
  // The join comes after the loop so the worker's post happens while the UI thread sits in
  // delay_with_events.
  worker.join();
  EXPECT_EQ(log, (std::vector<std::string>{"feedback 1 2"}));
}

// Off the UI thread, process_pending_events runs nothing and delay_with_events only sleeps, so the
// event raised here stays queued until the UI thread processes it.
TEST_F(UiLoop, OffTheUiThreadDelayIsASleepAndProcessingDoesNothing) {
  label_raise_feedback_event("LoopWindow", "relay", 3, 4);
  std::thread worker([] {
    process_pending_events();
    delay_with_events(5);
  });
  worker.join();
  EXPECT_TRUE(log.empty());
  process_pending_events();
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(UiLoop, ExtractProgressRunsInsideTheCallOnTheExtractingThread) {
  std::vector<std::string> seen;
  std::thread::id ran_on;
  // seen and ran_on are written on the extractor thread and read on this one after join, which
  // orders the accesses.
  register_handler("loop_extract_progress", [&](const Event& event) {
    seen.push_back(std::to_string(event.a));
    ran_on = std::this_thread::get_id();
  });
  std::thread extractor([&] {
    raise_extract_progress("LoopWindow", "zip", 40);
    raise_extract_progress("LoopWindow", "zip", 100);
    // Checked inside the extractor, before it ends: each raise_extract_progress call ran its
    // handler before returning.
    EXPECT_EQ(seen, (std::vector<std::string>{"40", "100"})) << "before each call returned";
    EXPECT_EQ(ran_on, std::this_thread::get_id());
  });
  extractor.join();
  // Raised again from the test's own thread, the handler must now record this thread's id.
  raise_extract_progress("LoopWindow", "zip", 7);
  EXPECT_EQ(seen.back(), "7");
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(UiLoop, ModalLoadReturnsWhenTheWindowIsDestroyedFromATimer) {
  // Starting the closer at 30 when the dialog is created makes the dialog close itself shortly
  // after the modal loop begins.
  register_handler("loop_dialog_created", [](const Event&) {
    write_control_property("LoopDialog", "closer", Property::timer_period, 30);
  });
  // Queued before the modal load, this event appears ahead of "closing" only if the modal loop
  // processes posted events.
  label_raise_feedback_event("LoopWindow", "relay", 5, 6);
  // With true as the third argument the load is modal: the call returns only once LoopDialog is
  // gone, and it returns true because loading itself succeeded.
  EXPECT_TRUE(load_window("LoopDialog", "LoopWindow", true));
  EXPECT_FALSE(window_loaded("LoopDialog"));
  // Posted events went on during the modal loop.
  EXPECT_EQ(log, (std::vector<std::string>{"feedback 5 6", "closing"}));
}

// The worker polls until the dialog is loaded, waits 20 ms more, then destroys it from off the UI
// thread; the modal load has to notice and return.
TEST_F(UiLoop, ModalLoadReturnsWhenAWorkerDestroysTheWindow) {
  std::thread worker([] {
    while (!window_loaded("LoopDialog"))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    destroy_window_or_control("LoopDialog");
  });
  // {} gives the dialog no owning window.
  EXPECT_TRUE(load_window("LoopDialog", {}, true));
  worker.join();
  EXPECT_FALSE(window_loaded("LoopDialog"));
}

// No form was registered under this name, so loading fails and nothing counts as loaded.
TEST_F(UiLoop, UnknownDescriptionLoadsNothing) {
  EXPECT_FALSE(load_window("NoSuchWindow"));
  EXPECT_FALSE(window_loaded("NoSuchWindow"));
}

// What the window's surface on screen holds now.
Image screen_of(std::string_view window) {
  Image image;
  // KitLock is held for the whole read, from finding the window through copying its pixels.
  KitLock lock;
  Window* found = find_window(window);
  SDL_Surface* screen = found != nullptr && found->sdl_window() != nullptr
                            ? SDL_GetWindowSurface(found->sdl_window())
                            : nullptr;
  // Only RGB888 surfaces are read; anything else, or no surface at all, yields an empty Image of
  // width 0, which the paint test's width check reports.
  if (screen == nullptr || screen->format->format != SDL_PIXELFORMAT_RGB888)
    return image;
  image.width = screen->w;
  image.height = screen->h;
  for (int y = 0; y < screen->h; ++y) {
    // Rows lie pitch bytes apart, which can be more than w * 4, so each row's start is computed
    // from pitch.
    const auto* row = reinterpret_cast<const uint32_t*>(
        static_cast<const uint8_t*>(screen->pixels) + static_cast<ptrdiff_t>(y) * screen->pitch);
    for (int x = 0; x < screen->w; ++x)
      image.pixels.push_back(row[x] | 0xFF000000u);
  }
  return image;
}

// The window painted whole, from scratch.
Image full_paint(std::string_view window) {
  // The window is rendered to a PNG in the build directory, read back and decoded to frame 0; any
  // failure yields an empty Image, and each call overwrites the same file.
  const std::string path = std::string(BRINDEX_BUILD_DIR) + "/ui_loop_full_paint.png";
  if (!render_window_to_png(window, path))
    return {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  Bytes bytes;
  unsigned char chunk[4096];
  // Reads in 4096-byte chunks until fread returns 0; when the file failed to open, the loop is
  // skipped and bytes stays empty.
  for (size_t n; file != nullptr && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  if (file != nullptr)
    std::fclose(file);
  auto picture = decode_picture(bytes);
  auto frame = picture ? picture->frame(0) : nullptr;
  return frame ? *frame : Image{};
}

// After each of the eight changes (the first changes nothing) and some pumping, the on-screen
// surface must equal a fresh render of the whole window, so partial repaints must leave exactly
// the same pixels.
TEST(UiLoopPainting, TheScreenShowsWhatAWholePaintShowsAfterEachChange) {
  ASSERT_TRUE(kit_start());
  add_test_form("PaintWindow", R"({
    "window": "PaintWindow", "left": 0, "top": 0, "width": 160, "height": 100,
    "controls": [
      { "name": "label", "kind": "label", "left": 10, "top": 10, "width": 60, "height": 20,
        "caption": "标题", "text_colour": "0x0000FF" },
      { "name": "box", "kind": "group", "left": 80, "top": 10, "width": 70, "height": 80,
        "picture": "message_icon_4.png" },
      { "name": "icon", "kind": "picture", "parent": "box", "left": 10, "top": 10,
        "width": 40, "height": 40, "picture": "message_icon_1.png" }
    ] })");
  ASSERT_TRUE(load_window("PaintWindow"));
  const std::function<void()> changes[] = {
      [] {},
      [] { write_control_property("PaintWindow", "label", Property::left, 20); },
      [] { write_control_property("PaintWindow", "label", Property::top, 60); },
      [] { write_control_property("PaintWindow", "label", Property::display_text, "abc"); },
      [] { write_control_property("PaintWindow", "icon", Property::left, 40); },
      [] { write_control_property("PaintWindow", "box", Property::visible, 0); },
      [] { write_control_property("PaintWindow", "box", Property::visible, 1); },
      [] { write_control_property("PaintWindow", "box", Property::width, 40); },
  };
  int step = 0;
  for (const auto& change : changes) {
    SCOPED_TRACE("change " + std::to_string(step++));
    change();
    pump_ui(30);
    const Image screen = screen_of("PaintWindow");
    ASSERT_EQ(screen.width, 160) << "the dummy driver gives no surface of this format";
    EXPECT_EQ(screen.pixels, full_paint("PaintWindow").pixels);
    pump_ui(30); // the screen takes the whole paint before the next change
  }
  destroy_window_or_control("PaintWindow");
}

} // namespace
