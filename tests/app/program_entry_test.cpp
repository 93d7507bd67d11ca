#include "app/globals.h"
#include "kit/picture.h"
#include "msgbox/message_box.h"
#include "support/kit_testing.h"
#include "support/local_server.h"
#include "support/wine_prefix.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

TEST(Globals, FreeReleasesEverythingOnceAndLeavesUnassignedTextsAlone) {
  init_globals();
  caption = "caption";
  ok_text = "ok";
  current_pfid = "20001";
  game_folder = "C:\\users\\me\\AppData\\Roaming\\s3_web\\brx";
  base_url = "http://127.0.0.1/";
  mount_category = "20001";
  download_task->url = "http://127.0.0.1/a.dll";

  // No download ever started: the empty object goes at once.
  free_globals();

  for (const Text* text : {&caption, &ok_text, &current_pfid, &game_folder, &base_url,
                           &mount_category, &selected_hero_pfid, &install_target}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_TRUE(caption_colour.empty());
  EXPECT_EQ(download_task, nullptr);
  EXPECT_EQ(downloader, nullptr);

  // A second exit routine run finds nothing left to release.
  base_url = "http://127.0.0.1/";
  free_globals();
  EXPECT_EQ(base_url, "http://127.0.0.1/");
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

  const auto deadline = std::chrono::steady_clock::now() + 10s;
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
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(download_events, events_at_end) << "the stopped download still reports";
  EXPECT_FALSE(fs::exists(prefix.drive_c() / "brindex" / "zqpfid" / "7" / "slow.dll"));
  const auto server_deadline = std::chrono::steady_clock::now() + 5s;
  while (!client_gone && std::chrono::steady_clock::now() < server_deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(client_gone) << "the server kept sending to a stopped download";
}

// --- The real program under Xvfb ---

bool program_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Starts a program with extra environment entries (NAME=value, replacing any
// inherited NAME), closing `close_fd` in the child; gives its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_overrides,
            int close_fd = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& o : env_overrides) {
      overridden |= entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
    }
    if (!overridden) {
      env.push_back(entry);
    }
  }
  env.insert(env.end(), env_overrides.begin(), env_overrides.end());
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (close_fd >= 0) {
    posix_spawn_file_actions_addclose(&actions, close_fd);
  }
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

// Ends a child we started and reaps it.
class Child {
public:
  explicit Child(pid_t pid) : pid_(pid) {}
  // Asked to end first, so an X server removes its socket and lock; forced after 3 s.
  ~Child() {
    if (pid_ <= 0) {
      return;
    }
    kill(pid_, SIGTERM);
    for (int i = 0; i < 60; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) != 0) {
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
  pid_t pid_;
};

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, n);
    }
    pclose(pipe);
  }
  return out;
}

uint32_t big_endian(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A true-colour ZPixmap XWD file (what `xwd -root` writes on Xvfb) as an image.
// Pixels take 3 or 4 bytes (rows may carry padding beyond that).
std::optional<Image> image_from_xwd(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 100) {
    return std::nullopt;
  }
  auto field = [&](int i) { return big_endian(data + 4 * i); };
  const uint32_t header_size = field(0), format = field(2), width = field(4), height = field(5);
  const uint32_t byte_order = field(7), bits_per_pixel = field(11), bytes_per_line = field(12);
  const uint32_t red_mask = field(14), green_mask = field(15), blue_mask = field(16);
  const uint32_t colours = field(19);
  const size_t offset = size_t(header_size) + size_t(colours) * 12;
  const uint32_t step = bits_per_pixel / 8;
  if (format != 2 || (step != 3 && step != 4) || bytes_per_line < width * step ||
      red_mask != 0xFF0000 || green_mask != 0xFF00 || blue_mask != 0xFF ||
      offset + size_t(bytes_per_line) * height > bytes.size()) {
    return std::nullopt;
  }
  Image image{int(width), int(height), std::vector<uint32_t>(size_t(width) * height)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = data + offset + size_t(y) * bytes_per_line + size_t(x) * step;
      uint32_t pixel = 0;
      for (uint32_t i = 0; i < step; ++i) {
        pixel = byte_order == 0 ? pixel | uint32_t(p[i]) << (8 * i) : pixel << 8 | p[i];
      }
      image.pixels[size_t(y) * width + x] = 0xFF000000u | (pixel & 0xFFFFFFu);
    }
  }
  return image;
}

// Starts Xvfb on a display number it finds free itself (-displayfd) and gives
// that number, or -1.
int start_xvfb(pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) {
    return -1;
  }
  pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp"},
              {}, fds[0]);
  close(fds[1]);
  std::string number;
  char c;
  while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  close(fds[0]);
  return number.empty() ? -1 : std::atoi(number.c_str());
}

TEST(ProgramEntry, TheRealProgramShowsItsMainWindowOnAnXServer) {
  if (!program_on_path("Xvfb")) {
    GTEST_SKIP() << "Xvfb is not installed";
  }
  ASSERT_TRUE(program_on_path("xdotool"));
  ASSERT_TRUE(program_on_path("xwd"));

  pid_t xvfb_pid = -1;
  const int number = start_xvfb(xvfb_pid);
  Child xvfb(xvfb_pid);
  ASSERT_GE(number, 0) << "Xvfb did not start";
  const std::string display = ":" + std::to_string(number);

  WinePrefix prefix;
  Child program(spawn({BRINDEX_BINARY}, {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11"}));
  ASSERT_GT(program.pid(), 0);

  const std::string x = "DISPLAY=" + display + " ";
  // The window's place on the screen, once a visible window titled Brindex exists.
  auto window_geometry = [&]() {
    std::map<std::string, int> geometry;
    const std::string ids =
        command_output(x + "xdotool search --onlyvisible --name '^Brindex$' 2>/dev/null");
    if (ids.empty()) {
      return geometry;
    }
    const std::string id = ids.substr(0, ids.find('\n'));
    std::stringstream lines(
        command_output(x + "xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
      if (auto eq = line.find('='); eq != std::string::npos) {
        geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
      }
    }
    return geometry;
  };

  // Look until the window is there and its area holds a drawn picture: under
  // load the first frame may come a while after the program starts.
  std::map<std::string, int> geometry;
  std::optional<Image> shot;
  size_t colours_seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (colours_seen < 16 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    geometry = window_geometry();
    if (geometry["WIDTH"] <= 0) {
      continue;
    }
    // A window that changes while xwd reads the screen makes it fail: look again.
    auto taken = image_from_xwd(command_output(x + "xwd -root -silent 2>/dev/null"));
    if (!taken) {
      continue;
    }
    shot = std::move(taken);
    std::set<uint32_t> colours;
    const int left = std::max(0, geometry["X"]), top = std::max(0, geometry["Y"]);
    for (int py = top; py < std::min(shot->height, top + geometry["HEIGHT"]); py += 3) {
      for (int px = left; px < std::min(shot->width, left + geometry["WIDTH"]); px += 3) {
        colours.insert(shot->pixels[size_t(py) * shot->width + px]);
      }
    }
    colours_seen = colours.size();
  }
  ASSERT_TRUE(shot.has_value()) << "no visible window titled Brindex, or no screenshot of it";
  EXPECT_EQ(geometry["WIDTH"], 1164);
  EXPECT_EQ(geometry["HEIGHT"], 768);
  write_png(std::string(BRINDEX_BUILD_DIR) + "/brindex_under_xvfb.png", *shot);
  EXPECT_GE(colours_seen, 16u) << "the window looks blank";
  EXPECT_TRUE(program.running());
}

} // namespace
