#include "app/online_count.h"

#include "app/globals.h"
#include "kit/kit.h"
#include "runtime/threads.h"
#include "support/kit_testing.h"
#include "support/local_server.h"

#include <gtest/gtest.h>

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
  // Runs the UI loop until the label shows something (or 10 s pass).
  static void pump_until_shown() {
    for (int i = 0; i < 1000 && shown().empty(); ++i)
      pump_ui(10);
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

TEST_F(OnlineCountTest, TheStartUpThreadAndTheTimerBothShowTheCount) {
  service_.answer("15");
  thread_start(online_count_thread);
  pump_until_shown();
  EXPECT_EQ(shown(), label_prefix + "5");

  // 时钟4 refreshes every 9 s; a shorter period shows the same handler at work.
  service_.answer("128");
  write_control_property("MainWindow", "时钟4", Property::timer_period, 20);
  for (int i = 0; i < 1000 && shown() != label_prefix + "8"; ++i)
    pump_ui(10);
  EXPECT_EQ(shown(), label_prefix + "8");
}

} // namespace
