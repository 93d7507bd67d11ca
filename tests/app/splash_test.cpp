#include "app/splash.h"

#include "app/globals.h"
#include "kit/kit.h"
#include "support/kit_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view splash = "SplashWindow";

// Counts the ticks of the splash timer and the text each one left on a splash
// that is still open.
int ticks = 0;
std::vector<Text> texts_after_tick;

class SplashTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    kit_start();
    register_splash_handlers();
    register_handler("update_splash_progress", [](const Event&) {
      ++ticks;
      update_splash_progress();
      if (window_loaded(splash))
        texts_after_tick.push_back(read_control_text(splash, "标签EX3", Property::display_text));
    });
  }

  void SetUp() override {
    ticks = 0;
    texts_after_tick.clear();
    loaded_items = 0;
    heroes_total = 0;
    mount_skins_total = 0;
    other_skins_total = 0;
    // MainWindow's start-up is not registered here, so it loads inert; start-up
    // hides it before the splash takes over.
    ASSERT_TRUE(load_window("MainWindow"));
    write_control_property("MainWindow", "", Property::visible, 0);
    ASSERT_TRUE(load_window(splash));
  }

  void TearDown() override {
    if (window_loaded(splash))
      destroy_window_or_control(splash);
    destroy_window_or_control("MainWindow");
    pump_ui(60); // lets a running animation see that its window is gone
  }

  // Runs the loop until the splash has ticked `n` times (or is gone).
  static void pump_ticks(int n) {
    for (int i = 0; i < 400 && ticks < n && window_loaded(splash); ++i)
      pump_ui(10);
  }
};

TEST_F(SplashTest, ShowsLoadedAgainstTotalAndWaitsWhileTheyDiffer) {
  struct Step {
    int heroes, mounts, others, loaded;
    const char* shown;
  };
  const Step steps[] = {
      {0, 0, 0, 0, "0/20"},         // no loader has published anything
      {100, 5, 10, 57, "57/135"},   // loading
      {100, 5, 10, 140, "140/135"}, // more than expected does not hand over either
  };
  int tick = 0;
  for (const Step& s : steps) {
    heroes_total = s.heroes;
    mount_skins_total = s.mounts;
    other_skins_total = s.others;
    loaded_items = s.loaded;
    pump_ticks(++tick);
    ASSERT_TRUE(window_loaded(splash)) << s.shown;
    EXPECT_EQ(texts_after_tick.back(), s.shown);
    EXPECT_EQ(read_control_property("MainWindow", "", Property::visible), 0);
  }
}

TEST_F(SplashTest, HandsOverAtTheFirstEqualTickNeverBeforeOneAndAHalfSeconds) {
  const auto loaded_at = std::chrono::steady_clock::now();
  loaded_items = 20; // empty catalogues, the twenty videos in
  for (int i = 0; i < 400 && window_loaded(splash); ++i)
    pump_ui(10);
  const auto elapsed = std::chrono::steady_clock::now() - loaded_at;

  // The first tick already found the counts equal: none left the splash open.
  EXPECT_FALSE(window_loaded(splash));
  EXPECT_GE(ticks, 1);
  EXPECT_TRUE(texts_after_tick.empty());
  EXPECT_EQ(read_control_property("MainWindow", "", Property::visible), 1);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
}

TEST_F(SplashTest, HandsOverOnceTheCountsMeetAtALaterTick) {
  heroes_total = 3;
  loaded_items = 2;
  pump_ticks(1);
  ASSERT_TRUE(window_loaded(splash));
  loaded_items = 23;
  pump_ticks(2);
  for (int i = 0; i < 100 && window_loaded(splash); ++i)
    pump_ui(10);

  EXPECT_FALSE(window_loaded(splash));
  EXPECT_EQ(texts_after_tick, std::vector<Text>{"2/23"});
  EXPECT_EQ(read_control_property("MainWindow", "", Property::visible), 1);
}

TEST_F(SplashTest, ATickDuringTheHandOverWaitStillHandsOverCleanly) {
  loaded_items = 20;
  // On a busy machine the next tick can come while the hand-over waits.
  post_to_ui([] { update_splash_progress(); });
  update_splash_progress();
  pump_ui(100);

  EXPECT_FALSE(window_loaded(splash));
  EXPECT_EQ(read_control_property("MainWindow", "", Property::visible), 1);
}

// Reads the captions' places as the splash is created, before its animation
// thread can have moved them (the first step comes 25 ms after the load).
class SplashAnimationTest : public SplashTest {
protected:
  void SetUp() override {
    register_handler("on_splash_created", [this](const Event&) {
      for (std::string_view label : {"标签EX1", "标签EX2"})
        at_creation.emplace_back(read_control_property(splash, label, Property::left),
                                 read_control_property(splash, label, Property::opacity));
      EXPECT_TRUE(
          render_window_to_png(splash, std::string(BRINDEX_BUILD_DIR) + "/splash_first.png"));
      on_splash_created();
    });
    SplashTest::SetUp();
    register_handler("on_splash_created", [](const Event&) { on_splash_created(); });
  }

  std::vector<std::pair<int, int>> at_creation;
};

TEST_F(SplashAnimationTest, CaptionsSlideLeftAndFadeInOnce) {
  struct Place {
    const char* label;
    int left;
  };
  const std::vector<std::pair<int, int>> first = {{120, 100}, {72, 100}};
  EXPECT_EQ(at_creation, first);

  // 48 steps of 25 ms; the counts stay apart so the splash stays.
  for (int i = 0; i < 500 && read_control_property(splash, "标签EX2", Property::opacity) < 244; ++i)
    pump_ui(10);
  pump_ui(100); // and nothing moves after the last step
  ASSERT_TRUE(window_loaded(splash));
  const Place last[] = {{"标签EX1", 72}, {"标签EX2", 24}};
  for (const Place& p : last) {
    EXPECT_EQ(read_control_property(splash, p.label, Property::left), p.left);
    EXPECT_EQ(read_control_property(splash, p.label, Property::opacity), 244);
  }
  EXPECT_TRUE(render_window_to_png(splash, std::string(BRINDEX_BUILD_DIR) + "/splash_last.png"));
}

TEST_F(SplashTest, AnimationEndsWhenTheSplashIsGone) {
  pump_ui(100);
  destroy_window_or_control(splash);
  pump_ui(100);

  // A second splash without an animation of its own: an animation that kept
  // going after its window was gone would move these captions.
  register_handler("on_splash_created", [](const Event&) {});
  ASSERT_TRUE(load_window(splash));
  pump_ui(300);
  EXPECT_EQ(read_control_property(splash, "标签EX1", Property::left), 120);
  EXPECT_EQ(read_control_property(splash, "标签EX2", Property::opacity), 100);
  register_handler("on_splash_created", [](const Event&) { on_splash_created(); });
}

} // namespace
