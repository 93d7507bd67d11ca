#pragma once
// Running the real program on an X server of its own (Xvfb) and acting on it as
// a user would, with xdotool: finding its windows by their size, clicking,
// taking screenshots. Header-only so that each test program that drives the
// real binary can include it.
#include "support/kit_testing.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace desktop {

using namespace std::chrono_literals;

inline bool program_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

// Starts a program with this process's environment plus `overrides` (NAME=value,
// replacing an inherited NAME); `close_fd` is closed in the child. Gives its
// pid, or -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& overrides,
                   int close_fd = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& o : overrides)
      replaced |= entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
    if (!replaced)
      env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (close_fd >= 0)
    posix_spawn_file_actions_addclose(&actions, close_fd);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

// A process we started: asked to end when the object goes (forced after 3 s)
// and reaped. exit_status() waits for a natural end instead.
class Child {
public:
  explicit Child(pid_t pid = -1) : pid_(pid) {}
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || ended_)
      return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_)
      ended_ = true;
    return !ended_;
  }
  // The wait status once the process ended by itself within `limit`.
  std::optional<int> exit_status(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return ended_ ? std::optional<int>(status_) : std::nullopt;
  }
  void stop() {
    if (!running())
      return;
    kill(pid_, SIGTERM);
    if (!exit_status(3s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
    }
  }

private:
  pid_t pid_;
  int status_ = 0;
  bool ended_ = false;
};

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Polls `condition` every 50 ms until it holds or `limit` passes; its last value.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(50ms);
  }
}

inline uint32_t big_endian(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A true-colour ZPixmap XWD file (what `xwd -root` writes on Xvfb) as an image.
inline std::optional<Image> image_from_xwd(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 100)
    return std::nullopt;
  auto field = [&](int i) { return big_endian(data + 4 * i); };
  const uint32_t header_size = field(0), format = field(2), width = field(4), height = field(5);
  const uint32_t byte_order = field(7), bits_per_pixel = field(11), bytes_per_line = field(12);
  const uint32_t red_mask = field(14), green_mask = field(15), blue_mask = field(16);
  const uint32_t colours = field(19);
  const size_t offset = size_t(header_size) + size_t(colours) * 12;
  const uint32_t step = bits_per_pixel / 8;
  if (format != 2 || (step != 3 && step != 4) || bytes_per_line < width * step ||
      red_mask != 0xFF0000 || green_mask != 0xFF00 || blue_mask != 0xFF ||
      offset + size_t(bytes_per_line) * height > bytes.size())
    return std::nullopt;
  Image image{int(width), int(height), std::vector<uint32_t>(size_t(width) * height)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = data + offset + size_t(y) * bytes_per_line + size_t(x) * step;
      uint32_t pixel = 0;
      for (uint32_t i = 0; i < step; ++i)
        pixel = byte_order == 0 ? pixel | uint32_t(p[i]) << (8 * i) : pixel << 8 | p[i];
      image.pixels[size_t(y) * width + x] = 0xFF000000u | (pixel & 0xFFFFFFu);
    }
  }
  return image;
}

struct WindowPlace {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
};

// An X server of its own (Xvfb on a free display number) for the length of a test.
class XServer {
public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                       "-nolisten", "tcp"},
                      {}, fds[0]);
    close(fds[1]);
    std::string number;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    server_ = std::make_unique<Child>(pid);
    if (!number.empty())
      display_ = ":" + number;
  }

  bool started() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

  // The program's visible windows (all are titled "Brindex"), with their places.
  std::vector<WindowPlace> windows() const {
    std::vector<WindowPlace> found;
    std::stringstream ids(x("xdotool search --onlyvisible --name '^Brindex$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
      std::map<std::string, int> values;
      std::stringstream lines(x("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
      for (std::string line; std::getline(lines, line);) {
        if (const auto eq = line.find('='); eq != std::string::npos)
          values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
      }
      const WindowPlace place{id, values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
      if (place.width > 0)
        found.push_back(place);
    }
    return found;
  }
  // The visible window of that size (the three windows differ in size).
  std::optional<WindowPlace> window_sized(int width, int height) const {
    for (const auto& w : windows())
      if (w.width == width && w.height == height)
        return w;
    return std::nullopt;
  }

  void move_pointer(int screen_x, int screen_y) const {
    x("xdotool mousemove " + std::to_string(screen_x) + " " + std::to_string(screen_y) +
      " 2>/dev/null");
  }
  void click(int screen_x, int screen_y) const {
    x("xdotool mousemove " + std::to_string(screen_x) + " " + std::to_string(screen_y) +
      " click 1 2>/dev/null");
  }
  // A click at a place inside a window, given in the window's coordinates.
  void click_in(const WindowPlace& window, int x_in, int y_in) const {
    click(window.x + x_in, window.y + y_in);
  }

  // The whole screen; a window changing while xwd reads makes it fail, so it retries.
  std::optional<Image> screenshot() const {
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (auto image = image_from_xwd(x("xwd -root -silent 2>/dev/null")))
        return image;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // Whether the window's area shows a drawn picture (a fresh window is black
  // until its first frame).
  bool drawn(const WindowPlace& window) const {
    const auto shot = screenshot();
    if (!shot)
      return false;
    std::set<uint32_t> colours;
    for (int py = std::max(0, window.y); py < std::min(shot->height, window.y + window.height);
         py += 3)
      for (int px = std::max(0, window.x); px < std::min(shot->width, window.x + window.width);
           px += 3)
        colours.insert(shot->pixels[size_t(py) * shot->width + px]);
    return colours.size() >= 16;
  }
  // A screenshot saved as <build folder>/<name>.png for people to look at.
  std::optional<Image> save_screenshot(const std::string& name) const {
    auto image = screenshot();
    if (image)
      write_png(std::string(BRINDEX_BUILD_DIR) + "/" + name + ".png", *image);
    return image;
  }

private:
  std::string x(const std::string& command) const {
    return command_output("DISPLAY=" + display_ + " " + command);
  }

  std::unique_ptr<Child> server_;
  std::string display_;
};

// A stand-in for xdg-open first on PATH: records each address it is given, one a line.
class BrowserStandIn {
public:
  explicit BrowserStandIn(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const auto script = folder_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record().string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string path_setting() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + folder_.string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  std::string opened() const {
    std::ifstream in(record());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

private:
  std::filesystem::path record() const { return folder_ / "opened.txt"; }
  std::filesystem::path folder_;
};

} // namespace desktop
