/*
 * Starts and stops helper programs for tests needing an X display. spawn_with launches a program
 * with a merged environment; ChildProcess ends its process when destroyed; XServer starts a
 * virtual X server, learns its display number through a pipe and runs shell commands with DISPLAY
 * set. find_window and geometry call xdotool through run, and find_window's id feeds geometry.
 */
#include "support/x_session.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// Copies the environment minus every name an override sets, then appends the overrides; "A=1"
// replaces any inherited A. close_fd, when not negative, is closed in the child. Returns -1 when
// the spawn fails.
pid_t spawn_with(const std::vector<std::string>& argv, const std::vector<std::string>& overrides,
                 int close_fd) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const std::string& o : overrides)
      replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced)
      env.push_back(variable);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env)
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

} // namespace

// Splits PATH at ':' and checks each nonempty folder for an executable file of that name.
bool program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
      return true;
  return false;
}

pid_t spawn_program(const std::vector<std::string>& argv,
                    const std::vector<std::string>& env_overrides) {
  return spawn_with(argv, env_overrides, -1);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0)
    return;
  // Asks politely first, checks every 50 ms for up to 60 times (about 3 s), then kills and waits.
  kill(pid_, SIGTERM);
  for (int i = 0; i < 60; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) != 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

XServer::XServer() {
  int fds[2];
  if (pipe(fds) != 0)
    return;
  // Xvfb writes its display number and a newline to the given descriptor; the child gets the
  // pipe's read end closed.
  const pid_t pid = spawn_with({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                "1280x1024x24", "-nolisten", "tcp"},
                               {}, fds[0]);
  // The parent closes its write end, so the read below sees end of file if the server dies without
  // writing.
  close(fds[1]);
  std::string number;
  char c;
  while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(fds[0]);
  process_.emplace(pid);
  if (!number.empty())
    display_number_ = std::atoi(number.c_str());
}

std::string XServer::run(const std::string& command) const {
  std::string out;
  // Reads the command's whole output; empty when popen fails.
  if (FILE* pipe = popen(("DISPLAY=" + display() + " " + command).c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string XServer::find_window(const std::string& title) const {
  // The title is anchored with ^ and $ to match whole names; the first id is returned, or "" when
  // none matched.
  std::string ids = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

std::map<std::string, int> XServer::geometry(const std::string& window_id) const {
  std::map<std::string, int> values;
  if (window_id.empty())
    return values;
  // Parses KEY=value lines, so "WIDTH=800" gives values["WIDTH"] == 800; an empty id gives an
  // empty map.
  std::stringstream lines(run("xdotool getwindowgeometry --shell " + window_id + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos)
      values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  return values;
}
