/*
 * Starts and watches the processes and X desktop that the window tests drive. spawn_with builds
 * each program's environment and arguments before fork, and the child ties its life to the calling
 * thread before exec. Child reaps its process with waitpid and keeps its standard error in a file.
 * XServer reads Xvfb's display number from a pipe and then reaches the server through xdotool and
 * xwd command lines, whose screenshots image_from_xwd decodes. MapWatch keeps an Xlib connection
 * of its own and drains its events each time mapped() is called.
 */
#include "support/desktop_session.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

// The inherited environment, which spawn_with filters and copies for each child.
extern char** environ;

namespace desktop {

using namespace std::chrono_literals;

namespace {

// Where a program of that name is found on PATH; empty when it is not. A name
// with a slash is its own path.
std::string find_program(const std::string& name) {
  // A name with a slash is only checked for execute permission, never searched for on PATH.
  if (name.find('/') != std::string::npos)
    return access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  // With PATH unset the loop sees no folders, so only names with a slash are found.
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto candidate = std::filesystem::path(folder) / name;
    // Empty entries, as in "/bin::/usr/bin", are skipped rather than read as the current folder.
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return {};
}

// Ends the process as soon as the thread that started it ends, with its whole
// process or alone (PR_SET_PDEATHSIG follows the thread). When a test halts
// (a sanitizer's report, a crash), what it started would otherwise live on and
// keep ctest's output pipe open, so that ctest waits out its time-out.
void die_with_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) // it ended before the line above
    _exit(127);
}

pid_t spawn_with(const std::vector<std::string>& argv, const std::vector<std::string>& overrides,
                 const std::filesystem::path& stderr_file, int stdout_fd, int close_fd) {
  // An inherited variable is dropped when any override has its name, and the overrides go last:
  // inherited DISPLAY=:0 with override DISPLAY=:5 leaves only DISPLAY=:5.
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const std::string& o : overrides)
      replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced)
      env.push_back(variable);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  // The path is resolved before fork, so an unknown program gives -1 and no child at all.
  const std::string program = find_program(argv.at(0));
  if (program.empty())
    return -1;
  // These pointers point into argv's and env's strings, so neither may change until execve.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn cannot tie the child's life to ours, so fork; between fork and
  // exec the child makes only async-signal-safe calls.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    die_with_parent(parent);
    if (close_fd >= 0)
      close(close_fd);
    // Each failure in the child ends it with status 127, the same status a failed execve gives.
    if (stdout_fd >= 0 && dup2(stdout_fd, STDOUT_FILENO) < 0)
      _exit(127);
    if (!stderr_file.empty()) {
      // The file is truncated, so it holds only this run's output.
      const int fd = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
        _exit(127);
      // Once fd 2 refers to the file, the extra descriptor is closed so that the program does not
      // inherit it.
      close(fd);
    }
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// XWD header fields are four bytes with the most significant first, whatever the pixel byte order.
uint32_t big_endian(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

bool program_on_path(const std::string& name) {
  return !find_program(name).empty();
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& overrides,
            const std::filesystem::path& stderr_file) {
  return spawn_with(argv, overrides, stderr_file, -1, -1);
}

pid_t spawn_writing_to(const std::vector<std::string>& argv, int stdout_fd, int close_fd) {
  return spawn_with(argv, {}, {}, stdout_fd, close_fd);
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& overrides)
    : pid_(-1) {
  std::string name = (std::filesystem::temp_directory_path() / "brindex-stderr-XXXXXX").string();
  const int fd = mkstemp(name.data());
  // When no temporary file can be made, pid_ stays -1 and no program is started.
  if (fd < 0)
    return;
  // Only the name is kept; the child opens the file again by path.
  close(fd);
  stderr_file_ = name;
  pid_ = spawn(argv, overrides, stderr_file_);
}

Child::~Child() {
  stop();
  if (!stderr_file_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(stderr_file_, ignored);
  }
}

bool Child::running() {
  // ended_ keeps a reaped pid from being waited on a second time.
  if (pid_ <= 0 || ended_)
    return false;
  // WNOHANG returns at once; status_ is set only when the process has ended.
  if (waitpid(pid_, &status_, WNOHANG) == pid_)
    ended_ = true;
  return !ended_;
}

std::optional<int> Child::exit_status(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 20 ms; the status is given only when the process ended before the deadline.
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return ended_ ? std::optional<int>(status_) : std::nullopt;
}

void Child::stop() {
  if (!running())
    return;
  // SIGTERM first and three seconds to end; after that SIGKILL and a blocking wait.
  kill(pid_, SIGTERM);
  if (!exit_status(3s)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    ended_ = true;
  }
}

std::string Child::said() const {
  std::ifstream in(stderr_file_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Child::ending() {
  // running() reaps a process that has just ended, so its status is known here.
  if (running() || !ended_)
    return {};
  const std::string how = WIFEXITED(status_)
                              ? "with exit status " + std::to_string(WEXITSTATUS(status_))
                              : "by signal " + std::to_string(WTERMSIG(status_));
  return "the program ended " + how + "; its standard error:\n" + said();
}

std::string command_output(const std::string& command) {
  std::string out;
  // When popen fails the result is empty; reading to end of file waits for the command to finish.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool wait_until(Child& program, const std::function<bool()>& condition,
                std::chrono::milliseconds limit) {
  bool held = false;
  // held records the condition from each poll, so an ended program returns the last value seen
  // rather than true.
  wait_until([&] { return (held = condition()) || !program.running(); }, limit);
  return held;
}

bool destroy_window(const std::string& display, const std::string& id) {
  Display* other = XOpenDisplay(display.c_str());
  if (other == nullptr)
    return false;
  // Base 0 accepts ids in decimal or with a 0x prefix.
  XDestroyWindow(other, std::strtoul(id.c_str(), nullptr, 0));
  // XSync makes sure the server has handled the destroy before the connection closes.
  XSync(other, False);
  XCloseDisplay(other);
  return true;
}

std::optional<Image> image_from_xwd(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The header fields read below end at byte 80, so shorter input cannot be an XWD file.
  if (bytes.size() < 100)
    return std::nullopt;
  auto field = [&](int i) { return big_endian(data + 4 * i); };
  const uint32_t header_size = field(0), format = field(2), width = field(4), height = field(5);
  const uint32_t byte_order = field(7), bits_per_pixel = field(11), bytes_per_line = field(12);
  const uint32_t red_mask = field(14), green_mask = field(15), blue_mask = field(16);
  const uint32_t colours = field(19);
  // Pixels follow the header and 12 bytes per colour-map entry: header 100 with 256 colours puts
  // them at 3172.
  const size_t offset = size_t(header_size) + size_t(colours) * 12;
  const uint32_t step = bits_per_pixel / 8;
  // format 2 is ZPixmap; only 24- or 32-bit pixels with 8-bit red, green and blue masks are
  // accepted.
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
      // The top byte is replaced, so every pixel is opaque.
      image.pixels[size_t(y) * width + x] = 0xFF000000u | (pixel & 0xFFFFFFu);
    }
  }
  return image;
}

// ---- XServer ----

XServer::XServer() {
  // Xvfb writes its display number and a newline to the write end given with -displayfd.
  int fds[2];
  if (pipe(fds) != 0)
    return;
  // Without -noreset the server resets each time its last client leaves (an
  // xdotool poll, a program that ends) and refuses whoever connects meanwhile.
  const pid_t pid = spawn_with({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                               {}, {}, -1, fds[0]);
  // The parent closes its write end, so read sees end of file if Xvfb ends without writing.
  close(fds[1]);
  std::string number;
  char c;
  // No read is made when the spawn failed.
  while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(fds[0]);
  server_ = std::make_unique<Child>(pid);
  // Without a number display_ stays empty and started() is false.
  if (!number.empty())
    display_ = ":" + number;
}

void XServer::stop() {
  if (server_)
    server_->stop();
}

std::string XServer::run(const std::string& command) const {
  return command_output("DISPLAY=" + display_ + " " + command);
}

std::optional<WindowPlace> XServer::place(const std::string& id) const {
  std::map<std::string, int> values;
  // --shell prints NAME=value lines, such as WIDTH=800.
  std::stringstream lines(run("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    if (const auto eq = line.find('='); eq != std::string::npos)
      values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  const WindowPlace found{id, values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
  // A window that is gone gives no WIDTH line, so its width stays 0 and nothing is found.
  return found.width > 0 ? std::optional(found) : std::nullopt;
}

std::vector<WindowPlace> XServer::windows(const std::string& title) const {
  std::vector<WindowPlace> found;
  // The title is anchored at both ends of xdotool's pattern, so only whole titles match.
  std::stringstream ids(run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
  for (std::string id; std::getline(ids, id);) {
    if (auto window = place(id))
      found.push_back(*window);
  }
  return found;
}

std::optional<WindowPlace> XServer::window_sized(int width, int height) const {
  // The first match in xdotool's order wins.
  for (const auto& w : windows())
    if (w.width == width && w.height == height)
      return w;
  return std::nullopt;
}

void XServer::move_pointer(int screen_x, int screen_y) const {
  run("xdotool mousemove " + std::to_string(screen_x) + " " + std::to_string(screen_y) +
      " 2>/dev/null");
}

void XServer::click(int screen_x, int screen_y) const {
  run("xdotool mousemove " + std::to_string(screen_x) + " " + std::to_string(screen_y) +
      " click 1 2>/dev/null");
}

void XServer::click_in(const WindowPlace& window, int x_in, int y_in) const {
  click(window.x + x_in, window.y + y_in);
}

std::optional<Image> XServer::screenshot() const {
  // Up to 20 tries, 50 ms apart.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (auto image = image_from_xwd(run("xwd -root -silent 2>/dev/null")))
      return image;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

bool XServer::drawn(const WindowPlace& window) const {
  const auto shot = screenshot();
  if (!shot)
    return false;
  std::set<uint32_t> colours;
  // Every third pixel in each direction is sampled, clipped to the screen; 16 distinct colours
  // count as drawn.
  for (int py = std::max(0, window.y); py < std::min(shot->height, window.y + window.height);
       py += 3)
    for (int px = std::max(0, window.x); px < std::min(shot->width, window.x + window.width);
         px += 3)
      colours.insert(shot->pixels[size_t(py) * shot->width + px]);
  return colours.size() >= 16;
}

std::optional<Image> XServer::save_screenshot(const std::string& name) const {
  auto image = screenshot();
  if (image)
    write_png(std::string(BRINDEX_BUILD_DIR) + "/" + name + ".png", *image);
  return image;
}

// ---- MapWatch ----

MapWatch::MapWatch(const XServer& server) {
  display_ = XOpenDisplay(server.display().c_str());
  if (display_ == nullptr)
    return;
  // Without a window manager the top-level windows are the root's children.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // XSync makes the event selection take effect before the constructor returns, so no later map is
  // missed.
  XSync(display_, False);
}

MapWatch::~MapWatch() {
  if (display_ != nullptr)
    XCloseDisplay(display_);
}

std::vector<MapWatch::Size> MapWatch::mapped() {
  if (display_ == nullptr)
    return mapped_;
  // XSync pulls in every event the server has queued so far.
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == CreateNotify)
      sizes_[event.xcreatewindow.window] = {event.xcreatewindow.width, event.xcreatewindow.height};
    else if (event.type == ConfigureNotify)
      sizes_[event.xconfigure.window] = {event.xconfigure.width, event.xconfigure.height};
    else if (event.type == MapNotify)
      mapped_.push_back(sizes_[event.xmap.window]);
  }
  return mapped_;
}

// ---- BrowserStandIn ----

BrowserStandIn::BrowserStandIn(const std::filesystem::path& folder) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  const auto script = folder_ / "xdg-open";
  // The script appends its first argument to the record; the record's path is single-quoted in the
  // script.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record().string() << "'\n";
  // owner_all makes the script executable.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::string BrowserStandIn::path_setting() const {
  const char* path = std::getenv("PATH");
  // The folder comes first so its xdg-open is found before any other.
  return "PATH=" + folder_.string() + ":" + (path ? path : "/usr/bin:/bin");
}

std::string BrowserStandIn::opened() const {
  // Before any address is opened there is no record, and the result is empty.
  std::ifstream in(record());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace desktop
