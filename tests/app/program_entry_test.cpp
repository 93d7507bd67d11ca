#include "app/globals.h"
#include "kit/picture.h"
#include "msgbox/message_box.h"
#include "sample_service.h"
#include "support/desktop_session.h"
#include "support/kit_testing.h"
#include "support/local_server.h"
#include "support/wine_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(Globals, InitGivesTheMessageColoursTaskRecordAndDownloadObject) {
  init_globals();

  EXPECT_EQ(caption_colour, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(message_colour, (std::vector<int>{0, 0, 0}));

  ASSERT_NE(download_task, nullptr);
  const TaskParam& task = *download_task;
  EXPECT_EQ(task.flags, 1);
  EXPECT_EQ(task.url, "");
  EXPECT_EQ(task.local_path, "");
  EXPECT_EQ(task.ftp_user, "anonymous");
  EXPECT_EQ(task.ftp_password.size(), 17u);
  EXPECT_NE(task.ftp_password.find('@'), std::string::npos);
  EXPECT_EQ(task.connection_count, 1);
  EXPECT_EQ(task.option_7, 0);
  EXPECT_EQ(task.option_8, 20000);
  EXPECT_EQ(task.option_9, 20000);
  EXPECT_EQ(task.option_10, 20000);
  EXPECT_EQ(task.stop_wait_ms, 1000);
  EXPECT_EQ(task.option_12, 20480);
  EXPECT_EQ(task.option_13, 1024);
  EXPECT_EQ(task.data_callback, nullptr);
  EXPECT_EQ(task.event_callback, nullptr);
  EXPECT_EQ(task.option_16, "");
  EXPECT_EQ(task.option_17, 1);
  EXPECT_EQ(task.file_type_list, ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
  EXPECT_FALSE(task.option_19.has_value());
  EXPECT_FALSE(task.option_20.has_value());

  EXPECT_NE(downloader, nullptr);
  free_globals();
}

TEST(Globals, FreeStopsTheDownloadObjectOnceAndLeavesTextsAsTheyAre) {
  init_globals();
  current_pfid = "20001";
  base_url = "http://127.0.0.1/";
  download_task->url = "http://127.0.0.1/a.dll";

  // No download ever started: the empty object goes at once.
  free_globals();

  // A worker may still read a text while the program ends: none is touched.
  EXPECT_EQ(current_pfid, "20001");
  EXPECT_EQ(base_url, "http://127.0.0.1/");
  EXPECT_EQ(download_task, nullptr);
  EXPECT_EQ(downloader, nullptr);

  // A second exit routine run finds nothing left to release.
  free_globals();
  EXPECT_EQ(downloader, nullptr);
  current_pfid.clear();
  base_url.clear();
}

std::atomic<int> download_events{0};
std::atomic<bool> hold_next_block{false};
std::atomic<bool> block_held{false};
// As the program's own callback does: each block asks the global download
// object for the bytes done. One block can be held back so that the exit
// routine starts while it is being delivered.
int count_event(int kind, intptr_t, int, intptr_t, TaskParam*) {
  ++download_events;
  if (kind == 16) {
    if (hold_next_block.exchange(false)) {
      block_held = true;
      std::this_thread::sleep_for(200ms);
    }
    download_get_done_length(*downloader);
  }
  return 0;
}

TEST(Globals, EndingWhileADownloadRunsStopsItAndLeavesNoFile) {
  WinePrefix prefix;
  fs::create_directories(prefix.drive_c() / "brindex" / "zqpfid" / "7");

  // A download that would take minutes: a large body trickling out.
  std::atomic<bool> client_gone{false};
  LocalServer server([&](const ReceivedRequest&) {
    Reply reply;
    reply.headers = {{"Content-Length", "100000000"}};
    reply.stream = [&](const ReplyWriter& write) {
      const std::string block(1024, 'x');
      for (int i = 0; i < 60000; ++i) {
        if (!write(block)) {
          client_gone = true;
          return;
        }
        std::this_thread::sleep_for(10ms);
      }
    };
    return reply;
  });

  init_globals();
  download_task->flags = 0x1000;
  download_task->url = server.url("/brx/yxmh/zqid/7/slow.dll");
  download_task->local_path = "C:\\brindex/\\zqpfid/7/slow.dll";
  download_task->event_callback = count_event;
  ASSERT_TRUE(download_add_task(*downloader, *download_task));

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (download_get_done_length(*downloader) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(download_get_done_length(*downloader), 0) << "the download never started";

  hold_next_block = true;
  while (!block_held && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(block_held) << "no block arrived";

  const auto start = std::chrono::steady_clock::now();
  free_globals();
  const auto took = std::chrono::steady_clock::now() - start;

  // Generous bound: the object waits up to 1000 ms for the transfer to stop.
  EXPECT_LT(took, 3s);
  EXPECT_EQ(downloader, nullptr);
  const int events_at_end = download_events;
  // The transfer is over for good once the server finds the connection closed.
  EXPECT_TRUE(desktop::wait_until([&] { return client_gone.load(); }, 30s))
      << "the server kept sending to a stopped download";
  EXPECT_EQ(download_events, events_at_end) << "the stopped download still reports";
  EXPECT_FALSE(fs::exists(prefix.drive_c() / "brindex" / "zqpfid" / "7" / "slow.dll"));
}

// --- The real program under Xvfb ---

using Size = desktop::MapWatch::Size;
constexpr Size splash_size{451, 249};
constexpr Size main_size{1164, 768};
constexpr Size question_size{500, 200};

TEST(ProgramEntry, TheSplashComesFirstThenTheMainWindowAlone) {
  if (!desktop::program_on_path("Xvfb")) {
    GTEST_SKIP() << "Xvfb is not installed";
  }
  ASSERT_TRUE(desktop::program_on_path("xdotool"));
  ASSERT_TRUE(desktop::program_on_path("xwd"));
  desktop::XServer x;
  ASSERT_TRUE(x.started()) << "Xvfb did not start";
  desktop::MapWatch maps(x);
  ASSERT_TRUE(maps.watching());
  SampleService service;
  ASSERT_TRUE(service.start());

  WinePrefix prefix;
  desktop::Child program({BRINDEX_BINARY}, {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11",
                                            "BRINDEX_SERVICE_HOST=" + service.service_host(),
                                            "BRINDEX_VIDEO_SITE_HOST=" + service.video_site_host(),
                                            "BRINDEX_VIDEO_CHANNEL=" + service.video_channel_id(),
                                            "BRINDEX_VIDEO_LINK_HOST=" + service.video_link_host(),
                                            "CURL_CA_BUNDLE=" + service.ca_file()});
  ASSERT_GT(program.pid(), 0);

  // Look until the window is there and its area holds a drawn picture: under
  // load the first frame may come a while after the program starts.
  std::optional<desktop::WindowPlace> window;
  const bool shown = desktop::wait_until(
      program,
      [&] {
        return (window = x.window_sized(main_size.width, main_size.height)) && x.drawn(*window);
      },
      60s);
  ASSERT_TRUE(window.has_value()) << "no main window on screen; " << program.ending();
  x.save_screenshot("brindex_under_xvfb");
  EXPECT_TRUE(shown) << "the window looks blank; " << program.ending();
  EXPECT_TRUE(program.running());
  // The splash is the first window anyone sees; the main window comes once, when it hands over.
  EXPECT_EQ(maps.mapped(), (std::vector<Size>{splash_size, main_size}));
}

TEST(ProgramEntry, LosingTheDisplayEndsTheProgramWithinSeconds) {
  if (!desktop::program_on_path("Xvfb")) {
    GTEST_SKIP() << "Xvfb is not installed";
  }
  ASSERT_TRUE(desktop::program_on_path("xdotool"));
  desktop::XServer x;
  ASSERT_TRUE(x.started()) << "Xvfb did not start";

  // With no service the program waits in the update question: a window, a modal loop.
  WinePrefix prefix;
  desktop::Child program({BRINDEX_BINARY},
                         {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11",
                          "BRINDEX_SERVICE_HOST=127.0.0.1:" + std::to_string(closed_port())});
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(desktop::wait_until(
      program,
      [&] { return x.window_sized(question_size.width, question_size.height).has_value(); }, 60s))
      << "the program shows no window; " << program.ending();

  x.stop();
  const auto status = program.exit_status(10s);
  ASSERT_TRUE(status) << "the program is still running 10 s after its display went";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_NE(WEXITSTATUS(*status), 0);
  const std::string said = program.said();
  EXPECT_NE(said.find("display"), std::string::npos) << said;
}

} // namespace
