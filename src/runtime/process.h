#pragma once
// Starting another program with an argument vector (never through a shell).
#include <string>
#include <vector>

// Starts argv[0] (looked up on PATH with `search_path`, else taken as a path)
// with `argv` and this process's environment. With `wait` it returns once the
// program ended; otherwise a detached waiter reaps it, so no zombie stays.
// False when it could not be started.
bool start_process(const std::vector<std::string>& argv, bool search_path, bool wait);
