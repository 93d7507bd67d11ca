// Windows going away on a real X server while other threads wake the UI loop:
// on X11 a wake-up is an event sent to one of the program's windows, and a
// send that meets a window destroyed meanwhile ends the process.
#include "app/desktop_session.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/ui_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Opens and closes a small window over and over while workers post work; ends
// the process with 0 when it survived.
[[noreturn]] void open_and_close_windows_while_woken(const std::string& display) {
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("DISPLAY", display.c_str(), 1);
  if (!kit_start())
    std::_Exit(2);
  add_test_form("Flash", R"({ "window": "Flash", "left": 20, "top": 20, "width": 60,
                              "height": 40, "controls": [] })");
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      while (!done)
        post_to_ui([] {});
    });
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    if (!load_window("Flash"))
      std::_Exit(3);
    // Waiting with the window open makes it the target of the wake-ups.
    for (int pass = 0; pass < 3; ++pass)
      run_loop_pass(5);
    destroy_window_or_control("Flash");
  }
  done = true;
  for (auto& worker : workers)
    worker.join();
  std::_Exit(0);
}

TEST(WindowTeardownDeathTest, ClosingWindowsWhileOtherThreadsWakeTheLoopKeepsTheProgramAlive) {
  if (!desktop::program_on_path("Xvfb"))
    GTEST_SKIP() << "Xvfb is not installed";
  desktop::XServer x;
  ASSERT_TRUE(x.started());
  EXPECT_EXIT(open_and_close_windows_while_woken(x.display()), testing::ExitedWithCode(0), "");
}

} // namespace
