#include "app/update_check.h"

#include "app/globals.h"
#include "kit/kit.h"
#include "msgbox/message_box.h"
#include "sample_service.h"
#include "support/desktop_session.h"
#include "support/kit_testing.h"
#include "support/local_server.h"
#include "support/wine_prefix.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view box = "MessageWindow";

// The version text the service answers with, changed between cases.
class VersionService {
public:
  VersionService()
      : server_([this](const ReceivedRequest&) {
          std::lock_guard lock(mutex_);
          return Reply{200, {{"Content-Type", "text/plain"}}, reply_};
        }) {}
  void answer(const std::string& reply) {
    std::lock_guard lock(mutex_);
    reply_ = reply;
  }
  LocalServer& server() { return server_; }

private:
  std::mutex mutex_;
  std::string reply_;
  LocalServer server_;
};

// What the user saw of the update offer: its texts, when one came up.
struct Offer {
  bool shown = false;
  Text caption, message, ok, cancel;
};

class UpdateCheckTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    kit_start();
    register_message_box_handlers();
  }

  // Runs the check while a user watches for the question and answers it with
  // the button `answer_with` (a control of MessageWindow).
  Offer run_check(std::string_view answer_with) {
    Offer offer;
    bool done = false;
    std::function<void()> watch = [&] {
      if (done)
        return;
      if (window_loaded(box) && !offer.shown) {
        offer = {true, read_control_text(box, "文本_标题", Property::display_text),
                 read_control_text(box, "文本_内容", Property::display_text),
                 read_control_text(box, "按钮_确定", Property::display_text),
                 read_control_text(box, "按钮_取消", Property::display_text)};
        const Rect r = control_rect_in_window(box, answer_with);
        simulate_click(box, r.x + r.w / 2, r.y + r.h / 2);
      }
      post_to_ui(watch);
    };
    post_to_ui(watch);
    check_for_update();
    done = true;
    pump_ui(20);
    return offer;
  }
};

TEST_F(UpdateCheckTest, OnlyTheExactVersionTextPassesWithoutAQuestion) {
  VersionService service;
  base_url = service.server().url("/");
  struct Case {
    std::string reply;
    bool asks;
  };
  const Case cases[] = {
      {"1.0.0.3", false},
      {std::string("1.0.0.3\0trailing", 16), false}, // compared up to its first NUL
      {"1.0.0.3\r\n", true},
      {" 1.0.0.3", true},
      {"1.0.0.4", true},
      {"", true},
  };
  for (const Case& c : cases) {
    service.answer(c.reply);
    const Offer offer = run_check("按钮_取消");
    EXPECT_EQ(offer.shown, c.asks) << '"' << c.reply << '"';
    EXPECT_EQ(version_text, "1.0.0.3");
    EXPECT_EQ(service.server().last().target, "//brx/zxbb.txt");
  }
}

TEST_F(UpdateCheckTest, AnUnreachableServiceAsksAndDecliningGoesOn) {
  base_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  for (std::string_view answer : {"按钮_取消", "按钮EX2"}) { // Cancel, then the close button
    const Offer offer = run_check(answer);
    ASSERT_TRUE(offer.shown);
    EXPECT_EQ(offer.caption, "Brindex\xCC\xE1\xCA\xBE:"); // Brindex提示:
    EXPECT_EQ(
        offer.message,
        "\xD3\xD0\xD0\xC2\xB0\xE6\xB1\xBE\xCA\xC7\xB7\xF1\xCF\xC2\xD4\xD8"); // 有新版本是否下载
    EXPECT_EQ(offer.ok, "\xCF\xC2\xD4\xD8");                                 // 下载
    EXPECT_EQ(offer.cancel, "\xC8\xA1\xCF\xFB");                             // 取消
    EXPECT_EQ(result, 0);
  }
}

// --- The real program: accepting and declining the offer ---

using Size = desktop::MapWatch::Size;
constexpr Size question_size{500, 200};
constexpr Size splash_size{451, 249};

class RealProgramUpdateTest : public testing::Test {
protected:
  void SetUp() override {
    if (!desktop::program_on_path("Xvfb"))
      GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(desktop::program_on_path("xdotool"));
    ASSERT_TRUE(x_.started()) << "Xvfb did not start";
    ASSERT_TRUE(service_.start());
    service_.set_version_text("1.0.0.4");
    maps_ = std::make_unique<desktop::MapWatch>(x_);
    ASSERT_TRUE(maps_->watching());
    program_ = std::make_unique<desktop::Child>(
        std::vector<std::string>{BRINDEX_BINARY},
        std::vector<std::string>{"DISPLAY=" + x_.display(), "SDL_VIDEODRIVER=x11",
                                 "BRINDEX_SERVICE_HOST=" + service_.service_host(),
                                 browser_.path_setting()});
    ASSERT_GT(program_->pid(), 0);
  }

  // The offer on screen, once it is there. Limits are generous: on a loaded
  // machine the program may take many seconds to start.
  std::optional<desktop::WindowPlace> offer() {
    std::optional<desktop::WindowPlace> found;
    desktop::wait_until(
        *program_,
        [&] { return (found = x_.window_sized(500, 200)).has_value() && x_.drawn(*found); }, 60s);
    return found;
  }

  // The windows mapped so far, by size.
  std::vector<Size> mapped() { return maps_->mapped(); }

  desktop::XServer x_;
  WinePrefix prefix_;
  SampleService service_;
  desktop::BrowserStandIn browser_{prefix_.root() / "bin"};
  std::unique_ptr<desktop::MapWatch> maps_;
  std::unique_ptr<desktop::Child> program_;
};

TEST_F(RealProgramUpdateTest, AcceptingOpensTheHomePageAndEndsBeforeAnythingElseStarts) {
  const auto window = offer();
  ASSERT_TRUE(window) << "no update offer on screen; " << program_->ending();
  x_.save_screenshot("update_offer");
  x_.click_in(*window, 363 + 60, 136 + 24); // 下载

  const auto status = program_->exit_status(60s);
  ASSERT_TRUE(status) << "the program did not end";
  ASSERT_TRUE(WIFEXITED(*status)) << program_->ending();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << program_->ending();
  const std::string home = "http://" + service_.service_host() + "/\n";
  EXPECT_TRUE(desktop::wait_until([&] { return browser_.opened() == home; }, 30s))
      << "the browser got: " << browser_.opened();

  // Nothing after the check ran: no store, no catalogue request. (MainWindow's
  // 9-s count refresh may come while the question waits on a slow machine.)
  EXPECT_FALSE(fs::exists(prefix_.drive_c() / "brindex"));
  const auto targets = service_.received_targets();
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets.front(), "//brx/zxbb.txt");
  for (const std::string& target : targets)
    EXPECT_TRUE(target == "//brx/zxbb.txt" || target == "//brx/zxrs.php") << target;
  // The question was all there was to see: no main window behind it, no splash.
  EXPECT_EQ(mapped(), (std::vector<Size>{question_size}));
}

TEST_F(RealProgramUpdateTest, DecliningGoesOnWithTheStoreAndTheSplash) {
  const auto window = offer();
  ASSERT_TRUE(window) << "no update offer on screen; " << program_->ending();
  // The splash lasts until the cards have their pictures: held back, they keep
  // it on screen until it has been seen, however slowly the screen is read.
  service_.set_pictures_stalled(true);
  x_.click_in(*window, 243 + 60, 136 + 24); // 取消

  std::optional<desktop::WindowPlace> splash;
  EXPECT_TRUE(desktop::wait_until(
      *program_,
      [&] { return (splash = x_.window_sized(451, 249)).has_value() && x_.drawn(*splash); }, 60s))
      << "no splash window; " << program_->ending();
  x_.save_screenshot("update_declined");
  // The question first, then the splash; the main window waits for the hand-over.
  const std::vector<Size> seen = mapped();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], question_size);
  EXPECT_EQ(seen[1], splash_size);
  for (const char* folder : {"brindex", "brindex/pfxid", "brindex/zqpfid", "brindex/qtid"})
    EXPECT_TRUE(fs::is_directory(prefix_.drive_c() / folder)) << folder;
  EXPECT_TRUE(program_->running());
  EXPECT_TRUE(browser_.opened().empty());
}

} // namespace
