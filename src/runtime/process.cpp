#include "runtime/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace {

void wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

} // namespace

bool start_process(const std::vector<std::string>& argv, bool search_path, bool wait) {
  if (argv.empty() || argv[0].empty()) {
    return false;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  // The child gets the standard streams only: our display connection, sockets
  // and open files stay ours (a restarted program must not hold its
  // predecessor's connections open).
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    return false;
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int failed = search_path ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                           : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    return false;
  }
  if (wait) {
    wait_for(pid);
  } else {
    std::thread(wait_for, pid).detach();
  }
  return true;
}
