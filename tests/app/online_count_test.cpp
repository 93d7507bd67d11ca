#include "app/online_count.h"

#include "app/globals.h"
#include "kit/kit.h"
#include "runtime/threads.h"
#include "support/kit_testing.h"
#include "support/local_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace {

const Text label_prefix = "\xB5\xB1\xC7\xB0\xCA\xB9\xD3\xC3\xC8\xCB\xCA\xFD:"; // 当前使用人数:

// The counting script's reply, changed between cases.
class CountService {
public:
  CountService()
      : server_([this](const ReceivedRequest&) {
          std::lock_guard lock(mutex_);
          return Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, reply_};
        }) {}
  void answer(const std::string& utf8) {
    std::lock_guard lock(mutex_);
    reply_ = utf8;
  }
  LocalServer& server() { return server_; }

private:
  std::mutex mutex_;
  std::string reply_;
  LocalServer server_;
};

class OnlineCountTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    kit_start();
    register_online_count_handlers();
  }
  void SetUp() override {
    base_url = service_.server().url("/");
    // Start-up is not registered here, so MainWindow loads inert.
    ASSERT_TRUE(load_window("MainWindow"));
  }
  void TearDown() override { destroy_window_or_control("MainWindow"); }

  static Text shown() {
    return read_control_text("MainWindow", "在线人数标签", Property::display_text);
  }
  // Runs the UI loop until the condition holds or 20 s pass; its last value.
  static bool pump_until(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < limit)
      pump_ui(10);
    return condition();
  }
  // Ticks as 时钟4 does until the server sees one more request: a tick starts
  // nothing while an earlier fetch is still finishing.
  static void refresh_until_requested(LocalServer& server) {
    const size_t before = server.received().size();
    pump_until([&] {
      if (server.received().size() > before)
        return true;
      refresh_online_count();
      return false;
    });
  }

  CountService service_;
};

TEST_F(OnlineCountTest, ShowsOnlyTheLastByteOfTheConvertedReply) {
  struct Case {
    std::string reply; // UTF-8, as the service sends it
    Text shown;        // after the label's prefix, in GBK
  };
  const Case cases[] = {
      {"123", "3"},
      {"7", "7"},
      {"42\n", "\n"},           // a line end is shown as it is
      {"\xE4\xBA\xBA", "\xCB"}, // "人" becomes GBK C8 CB first
      {"", ""},
  };
  for (const Case& c : cases) {
    service_.answer(c.reply);
    show_online_count();
    EXPECT_EQ(shown(), label_prefix + c.shown) << '"' << c.reply << '"';
    EXPECT_EQ(service_.server().last().target, "//brx/zxrs.php");
  }
}

TEST_F(OnlineCountTest, AFailedRequestShowsTheCaptionAlone) {
  base_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  show_online_count();
  EXPECT_EQ(shown(), label_prefix);
}

TEST_F(OnlineCountTest, TheStartUpThreadAndTheRefreshBothShowTheCount) {
  service_.answer("15");
  thread_start(online_count_thread);
  EXPECT_TRUE(pump_until([] { return shown() == label_prefix + "5"; })) << shown();

  service_.answer("128");
  refresh_until_requested(service_.server());
  EXPECT_TRUE(pump_until([] { return shown() == label_prefix + "8"; })) << shown();
  EXPECT_EQ(service_.server().received().size(), 2u);
  EXPECT_EQ(service_.server().last().target, "//brx/zxrs.php");
}

TEST_F(OnlineCountTest, ARefreshWaitingOnASilentServiceLeavesTheWindowAnswering) {
  // Each request that reaches the silent service posts work to the UI loop and
  // notes what the label read when that work ran.
  std::atomic<int> posted_runs{0};
  Text label_when_run;
  auto silent = std::make_unique<LocalServer>([&](const ReceivedRequest&) {
    post_to_ui([&] {
      label_when_run = shown();
      ++posted_runs;
    });
    return Reply::silence();
  });
  base_url = silent->url("/");

  // 时钟4 ticks quickly: the first tick's fetch waits; the loop keeps turning.
  write_control_property("MainWindow", "时钟4", Property::timer_period, 20);
  ASSERT_TRUE(pump_until([&] { return posted_runs == 1; }));
  EXPECT_EQ(label_when_run, "") << "the posted work ran only after the fetch had ended";

  // Many more ticks while the first fetch waits start no second request.
  for (int tick = 0; tick < 20; ++tick) {
    refresh_online_count();
    pump_ui(10);
  }
  EXPECT_EQ(silent->connections_accepted(), 1);
  EXPECT_EQ(silent->received().size(), 1u);
  EXPECT_EQ(shown(), "");

  // When the service goes, the waiting fetch ends as a failure and the next
  // tick fetches again.
  write_control_property("MainWindow", "时钟4", Property::timer_period, 0);
  silent.reset();
  EXPECT_TRUE(pump_until([] { return shown() == label_prefix; })) << shown();
  base_url = service_.server().url("/");
  service_.answer("7");
  refresh_until_requested(service_.server());
  EXPECT_TRUE(pump_until([] { return shown() == label_prefix + "7"; })) << shown();
}

} // namespace
