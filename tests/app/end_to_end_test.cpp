// The whole program as a user meets it: the real brindex on an X server of its
// own, against the sample service, in a temporary Wine prefix, driven with the
// mouse. Each step waits for what the user would wait for and leaves a
// screenshot in the build folder (end_to_end_<n>_<step>.png).
#include "sample_service.h"
#include "support/desktop_session.h"
#include "support/wine_prefix.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/prctl.h>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::WindowPlace;

// Places in MainWindow, in the window's coordinates, as its description lays them out.
struct Point {
  int x, y;
};
constexpr Point first_video{256, 424};              // first card of 最新视频列表框
constexpr Point skins_nav_item{128, 257 + 40 + 20}; // 列表框EX1 item 2, "英魂美化"
constexpr Point personal_nav_item{128, 371 + 20};   // 列表框EX2 item 1, "个人中心"
constexpr Point first_hero{256 + 41, 113 + 40};     // first card of 英雄列表框
constexpr Point first_skin{248, 120};               // first card of 皮肤列表框
constexpr Point action_button{first_skin.x + 4 + 60, first_skin.y + 165 + 9};
constexpr Point restore_button{first_skin.x + 4 + 60, first_skin.y + 205 + 9};
constexpr Point clean_button{240 + 13 + 656 + 107, 56 + 11 + 560 + 16}; // 按钮EX2
constexpr Point message_ok{363 + 60, 136 + 24}; // MessageWindow 按钮_确定

std::string user_name() {
  if (const char* user = std::getenv("USER"); user && *user)
    return user;
  const passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "";
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pixels of a region of a window in a screenshot, to compare one look with another.
std::vector<uint32_t> region(const Image& shot, const WindowPlace& window, int x, int y, int w,
                             int h) {
  std::vector<uint32_t> pixels;
  for (int py = window.y + y; py < window.y + y + h; ++py)
    for (int px = window.x + x; px < window.x + x + w; ++px)
      if (px >= 0 && py >= 0 && px < shot.width && py < shot.height)
        pixels.push_back(shot.pixels[size_t(py) * shot.width + px]);
  return pixels;
}

// Pixels dark enough to be text drawn in black or dark grey.
int dark_pixels(const std::vector<uint32_t>& pixels) {
  int dark = 0;
  for (uint32_t p : pixels)
    dark += ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) < 3 * 90;
  return dark;
}

// The share of pixels that are not near white.
double coloured_share(const std::vector<uint32_t>& pixels) {
  int coloured = 0;
  for (uint32_t p : pixels)
    coloured += (p >> 16 & 0xFF) < 235 || (p >> 8 & 0xFF) < 235 || (p & 0xFF) < 235;
  return pixels.empty() ? 0 : double(coloured) / double(pixels.size());
}

// The brindex processes that are children of this test: with this process as
// the subreaper, the instance a restart leaves behind comes to us. One that has
// already ended counts too, so that the test sees it end and says how.
std::vector<pid_t> brindex_children() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // A process that has gone since the listing leaves nothing to read.
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (stat.substr(open + 1, close - open - 1) == "brindex" && parent == getpid())
      found.push_back(std::atoi(name.c_str()));
  }
  return found;
}

class EndToEndTest : public testing::Test {
protected:
  void SetUp() override {
    if (!desktop::program_on_path("Xvfb"))
      GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(desktop::program_on_path("xdotool"));
    ASSERT_TRUE(x_.started()) << "Xvfb did not start";
    ASSERT_TRUE(service_.start());
    ASSERT_TRUE(service_.create_game_folder(game_folder()));
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  fs::path game_folder() const {
    return prefix_.drive_c() / "users" / user_name() / "AppData" / "Roaming" / "s3_web" / "brx";
  }

  void start_program() {
    program_ = std::make_unique<desktop::Child>(
        std::vector<std::string>{BRINDEX_BINARY},
        std::vector<std::string>{"DISPLAY=" + x_.display(), "SDL_VIDEODRIVER=x11",
                                 "BRINDEX_SERVICE_HOST=" + service_.service_host(),
                                 "BRINDEX_VIDEO_SITE_HOST=" + service_.video_site_host(),
                                 "BRINDEX_VIDEO_CHANNEL=" + service_.video_channel_id(),
                                 "BRINDEX_VIDEO_LINK_HOST=" + service_.video_link_host(),
                                 "CURL_CA_BUNDLE=" + service_.ca_file(), browser_.path_setting()});
  }

  // The instance the user looks at: the one started, or the one the cache
  // cleaning starts in its place.
  desktop::Child& on_screen() { return new_instance_ ? *new_instance_ : *program_; }

  // For a failure message: how the instance on screen ended, once it has, and
  // what the instances wrote on the standard error they share.
  std::string ending() {
    const std::string how = on_screen().ending();
    return new_instance_ && !how.empty() ? how + program_->said() : how;
  }

  // Limits are generous: on a loaded machine each step can take many seconds.
  // A wait ends at once when the instance on screen has ended.
  std::optional<WindowPlace> wait_for_window(int width, int height,
                                             std::chrono::milliseconds limit = 60s) {
    std::optional<WindowPlace> found;
    desktop::wait_until(
        on_screen(),
        [&] { return (found = x_.window_sized(width, height)).has_value() && x_.drawn(*found); },
        limit);
    return found;
  }
  std::optional<WindowPlace> main_window() { return wait_for_window(1164, 768); }

  // Whether the area of the window comes to show something drawn in colour (a
  // card's picture, a button), not the page's white.
  bool shows(const WindowPlace& window, Point at, int width, int height) {
    return desktop::wait_until(
        on_screen(),
        [&] {
          const auto now = x_.screenshot();
          return now && coloured_share(region(*now, window, at.x, at.y, width, height)) > 0.5;
        },
        60s);
  }

  // A message box comes up: its picture is kept, then it is answered with OK
  // and goes (or gives way to the next message).
  void answer_message_with_ok(const std::string& step) {
    const auto box = wait_for_window(500, 200);
    ASSERT_TRUE(box) << "no message box for " << step << "; " << ending();
    const Image asked = shot(step);
    const auto message = region(asked, *box, 25, 56, 450, 72);
    x_.click_in(*box, message_ok.x, message_ok.y);
    EXPECT_TRUE(desktop::wait_until(
        [&] {
          const auto now = x_.window_sized(500, 200);
          const auto seen = x_.screenshot();
          return !now || (seen && region(*seen, *now, 25, 56, 450, 72) != message);
        },
        30s))
        << "the message box stayed after OK: " << step;
  }

  Image shot(const std::string& step) {
    // The pointer goes aside so that no hover look gets into the picture.
    x_.move_pointer(1279, 1023);
    auto image = x_.save_screenshot("end_to_end_" + std::to_string(++shots_) + "_" + step);
    std::printf("%6.1f s  %s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(),
                step.c_str());
    return image ? *image : Image{};
  }

  desktop::XServer x_;
  WinePrefix prefix_;
  SampleService service_;
  desktop::BrowserStandIn browser_{prefix_.root() / "bin"};
  std::unique_ptr<desktop::Child> program_;
  std::unique_ptr<desktop::Child> new_instance_;
  int shots_ = 0;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

TEST_F(EndToEndTest, AUserDownloadsReplacesRestoresAndCleansTheCache) {
  // The splash lasts until the cards have their pictures: held back, they keep
  // it on screen until it has been seen, however slowly the screen is read.
  service_.set_pictures_stalled(true);
  start_program();
  ASSERT_GT(program_->pid(), 0);

  // The splash covers the loading, then hands over to the main window.
  ASSERT_TRUE(wait_for_window(451, 249)) << "no splash window; " << ending();
  shot("splash");
  service_.set_pictures_stalled(false);
  auto main = main_window();
  ASSERT_TRUE(main) << "MainWindow never came up; " << ending();
  EXPECT_FALSE(x_.window_sized(451, 249)) << "the splash stayed";

  // The online count arrives in its label; the loading panel (near white where
  // the first video card lies) leaves the video list.
  Image home;
  bool counted = false, videos_shown = false;
  desktop::wait_until(
      on_screen(),
      [&] {
        home = *x_.screenshot();
        counted = dark_pixels(region(home, *main, 927, 720, 96, 26)) > 20;
        videos_shown =
            coloured_share(region(home, *main, first_video.x, first_video.y, 189, 98)) > 0.15;
        return counted && videos_shown;
      },
      60s);
  EXPECT_TRUE(counted) << "the online count label stayed empty; " << ending();
  EXPECT_TRUE(videos_shown) << "the loading panel still covers the video list; " << ending();
  shot("main_window");

  // The hero category, a hero, its skins.
  x_.click_in(*main, skins_nav_item.x, skins_nav_item.y);
  const SampleSkin& skin = service_.catalogue().hero_skins.at(0).at(0);
  EXPECT_TRUE(shows(*main, {first_hero.x - 25, first_hero.y - 25}, 50, 50))
      << "the hero cards never showed; " << ending();
  Image before = shot("heroes");
  x_.click_in(*main, first_hero.x, first_hero.y);
  EXPECT_TRUE(desktop::wait_until(
      on_screen(),
      [&] {
        const auto now = x_.screenshot();
        return now && region(*now, *main, first_skin.x, first_skin.y, 126, 225) !=
                          region(before, *main, first_skin.x, first_skin.y, 126, 225);
      },
      60s))
      << "the hero's skins never showed; " << ending();
  before = shot("hero_skins");
  const auto download_look =
      region(before, *main, action_button.x - 60, action_button.y - 9, 121, 19);

  // 下载: the item comes into the local store and the finishing message says so.
  x_.click_in(*main, action_button.x, action_button.y);
  answer_message_with_ok("download_finished");
  const fs::path stored = prefix_.drive_c() / "brindex" / "pfxid" / skin.pfid;
  const std::string file_name = "hero_" + skin.hero_id + skin.uid + ".s3p";
  const std::string served = service_.item_file("/brx/yxmh/xzid/" + skin.pfid + "/hero_" +
                                                skin.hero_id + skin.uid + ".dll");
  ASSERT_FALSE(served.empty());
  EXPECT_TRUE(file_bytes(stored / file_name) == served)
      << "the stored file differs from the served one";
  const Image downloaded = shot("card_reads_replace");
  EXPECT_NE(region(downloaded, *main, action_button.x - 60, action_button.y - 9, 121, 19),
            download_look)
      << "the card's button still looks as before the download";

  // 替换: the stored file goes into the game folder, byte for byte.
  const fs::path installed =
      game_folder() / "res" / "dota" / "character" / "hero" / ("hero_" + skin.hero_id) / file_name;
  x_.click_in(*main, action_button.x, action_button.y);
  answer_message_with_ok("replaced");
  EXPECT_TRUE(file_bytes(installed) == served) << "the installed file differs from the served one";

  // 还原: the hero's folder in the game goes again.
  x_.click_in(*main, restore_button.x, restore_button.y);
  answer_message_with_ok("restored");
  EXPECT_FALSE(fs::exists(installed));

  // Cleaning the cache: the store goes, a new instance starts, this one ends.
  x_.click_in(*main, personal_nav_item.x, personal_nav_item.y);
  EXPECT_TRUE(shows(*main, {clean_button.x - 50, clean_button.y - 6}, 100, 12))
      << "the personal centre never showed its button; " << ending();
  shot("personal_centre");
  x_.click_in(*main, clean_button.x, clean_button.y);
  answer_message_with_ok("clean_question");
  answer_message_with_ok("cleaned");
  const auto status = program_->exit_status(60s);
  ASSERT_TRUE(status) << "the old instance did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program_->ending();

  std::vector<pid_t> restarted;
  EXPECT_TRUE(desktop::wait_until([&] { return !(restarted = brindex_children()).empty(); }, 60s))
      << "no new instance; " << program_->said();
  ASSERT_EQ(restarted.size(), 1u);
  new_instance_ = std::make_unique<desktop::Child>(restarted.front());
  EXPECT_TRUE(wait_for_window(451, 249) || main_window())
      << "the new instance shows nothing; " << ending();
  shot("restarted");
  EXPECT_FALSE(fs::exists(stored)) << "the downloaded item survived the cleaning";
  EXPECT_TRUE(fs::is_directory(prefix_.drive_c() / "brindex" / "pfxid"));
  EXPECT_TRUE(new_instance_->running()) << ending();
}

} // namespace
