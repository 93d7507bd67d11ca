#pragma once
// Desktops for the tests and benchmarks that drive real windows: an X server
// of their own (Xvfb), programs started on it, and acting on them as a user
// would with xdotool: finding windows, clicking, taking screenshots, watching
// which windows the server maps.
#include "support/kit_testing.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct _XDisplay; // Xlib's Display, kept out of this header for its macros

namespace desktop {

// Whether a program of that name is on PATH.
bool program_on_path(const std::string& name);

// Starts a program with this process's environment plus `overrides`
// ("NAME=value", replacing an inherited NAME); its standard error goes to
// `stderr_file` when one is given. Gives its pid, or -1. The program is killed
// when the thread that started it ends, so that a test that halts takes what
// it started with it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& overrides = {},
            const std::filesystem::path& stderr_file = {});

// As spawn(), with the program's standard output going to `stdout_fd` (the
// write end of a pipe, say); `close_fd` (its read end) is closed in the program.
pid_t spawn_writing_to(const std::vector<std::string>& argv, int stdout_fd, int close_fd);

// A process we started: asked to end when the object goes (forced after 3 s)
// and reaped. exit_status() waits for a natural end instead.
class Child {
public:
  explicit Child(pid_t pid = -1) : pid_(pid) {}
  // Starts a program as spawn() does, its standard error kept in a file of its
  // own (removed with the object) for said() and ending().
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& overrides);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The wait status once the process ended by itself within `limit`.
  std::optional<int> exit_status(std::chrono::milliseconds limit);
  void stop();

  // What the program (and any program it started) wrote on its standard error
  // so far, when it was started with its standard error kept.
  std::string said() const;
  // For a test's failure message: "" while the process runs; once it has
  // ended, how it ended and what it wrote on its standard error.
  std::string ending();

private:
  pid_t pid_;
  int status_ = 0;
  bool ended_ = false;
  std::filesystem::path stderr_file_;
};

// Everything a shell command line writes to its standard output.
std::string command_output(const std::string& command);

// Polls `condition` every 50 ms until it holds or `limit` passes; its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);
// As above, but stops as soon as `program` has ended: a program that is gone
// will show nothing more.
bool wait_until(Child& program, const std::function<bool()>& condition,
                std::chrono::milliseconds limit);

// Destroys the X window with that id (as xdotool gives it) on `display` from
// a connection of its own, as another program on the desktop would; false
// when the display cannot be opened.
bool destroy_window(const std::string& display, const std::string& id);

// A true-colour ZPixmap XWD file (what `xwd -root` writes on Xvfb) as an image.
std::optional<Image> image_from_xwd(const std::string& bytes);

struct WindowPlace {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
};

// An X server of its own (Xvfb on a free display number, 1280 x 1024) for the
// length of a test; stopped with the object. It stays up whatever its clients
// do: it does not reset when its last client leaves.
class XServer {
public:
  XServer();
  bool started() const { return !display_.empty(); }
  // ":<number>"
  const std::string& display() const { return display_; }
  // Ends the server now, as when a user's session ends.
  void stop();

  // Runs a shell command line with DISPLAY set to this server; its output.
  std::string run(const std::string& command) const;

  // The visible windows titled exactly `title`, with their places.
  std::vector<WindowPlace> windows(const std::string& title = "Brindex") const;
  // The place of the window with that id, when it is there.
  std::optional<WindowPlace> place(const std::string& id) const;
  // The visible Brindex window of that size (the three windows differ in size).
  std::optional<WindowPlace> window_sized(int width, int height) const;

  void move_pointer(int screen_x, int screen_y) const;
  void click(int screen_x, int screen_y) const;
  // A click at a place inside a window, given in the window's coordinates.
  void click_in(const WindowPlace& window, int x_in, int y_in) const;

  // The whole screen; a window changing while xwd reads makes it fail, so it retries.
  std::optional<Image> screenshot() const;
  // Whether the window's area shows a drawn picture (a fresh window is black
  // until its first frame).
  bool drawn(const WindowPlace& window) const;
  // A screenshot saved as <build folder>/<name>.png for people to look at.
  std::optional<Image> save_screenshot(const std::string& name) const;

private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

// The top-level windows the server maps, in order, with the size each had
// then: a window mapped for a moment and gone again counts too. Watches from
// its creation on; must go before its server.
class MapWatch {
public:
  struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Size& size) {
      return out << size.width << 'x' << size.height;
    }
  };
  explicit MapWatch(const XServer& server);
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  bool watching() const { return display_ != nullptr; }
  // Every map seen so far, oldest first.
  std::vector<Size> mapped();

private:
  _XDisplay* display_ = nullptr;
  std::map<unsigned long, Size> sizes_; // by window id, as created or configured
  std::vector<Size> mapped_;
};

// A stand-in for xdg-open first on PATH: records each address it is given, one a line.
class BrowserStandIn {
public:
  explicit BrowserStandIn(const std::filesystem::path& folder);
  std::string path_setting() const;
  std::string opened() const;

private:
  std::filesystem::path record() const { return folder_ / "opened.txt"; }
  std::filesystem::path folder_;
};

} // namespace desktop
