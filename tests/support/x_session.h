#pragma once
// A private X server (Xvfb) and programs started on it, for the few tests and
// benchmarks that drive real windows with xdotool.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// Whether a program of that name is on PATH.
bool program_on_path(const std::string& name);

// Starts a program with this process's environment plus `env_overrides`
// ("NAME=value", replacing variables of the same name); -1 when it could not.
pid_t spawn_program(const std::vector<std::string>& argv,
                    const std::vector<std::string>& env_overrides = {});

// Ends a child we started (asked first, forced after 3 s) and reaps it.
class ChildProcess {
public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }

private:
  pid_t pid_;
};

// Xvfb on a display number it picks itself, 1280 x 1024; stopped with the object.
class XServer {
public:
  XServer();
  bool running() const { return display_number_ >= 0; }
  // ":<number>"
  std::string display() const { return ":" + std::to_string(display_number_); }
  // Runs a shell command line with DISPLAY set to this server; its output.
  std::string run(const std::string& command) const;
  // The id of the first visible window with exactly this title, "" when none.
  std::string find_window(const std::string& title) const;
  // X, Y, WIDTH and HEIGHT of a window as xdotool reports them (empty when gone).
  std::map<std::string, int> geometry(const std::string& window_id) const;

private:
  int display_number_ = -1;
  std::optional<ChildProcess> process_;
};
