/*
 * Finds the running program through the /proc/self/exe link and starts a program with its whole
 * command line as one argument, never searched on PATH.
 */
#include "runtime/program.h"

#include <filesystem>
#include <system_error>

#include "runtime/process.h"

namespace {

std::filesystem::path program_file() {
  std::error_code ec;
  // With the error_code overload a failed read gives an empty path, so the folder and the file
  // name both come out as "".
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

} // namespace

Text get_program_directory() {
  return program_file().parent_path().string();
}

Text get_program_file_name() {
  return program_file().filename().string();
}

bool run_program(const Text& command_line, bool wait) {
  return start_process({std::string(command_line.c_str())}, false, wait);
}
