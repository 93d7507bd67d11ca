#pragma once
// Helpers for tests that start programs: stand-in scripts and a wait until every
// child of this process has ended and been reaped.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// The children of this process that still exist, zombies included.
inline int child_process_count() {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat_file(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat_file, line)) {
      continue;
    }
    // "pid (name) state ppid ...": the name may hold spaces, so read after ")".
    size_t close = line.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos &&
        sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) {
      ++count;
    }
  }
  return count;
}

// True once no child is left, false after ten seconds.
inline bool children_gone() {
  for (int i = 0; i < 1000; ++i) {
    if (child_process_count() == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An executable shell script.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
}

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
