#pragma once
// The running program's own file, and starting a program. These paths are native
// ones, kept as the file system names them (not converted to GBK).
#include "runtime/text.h"

// The folder of the running program's file, without a trailing separator.
Text get_program_directory();
// The running program's file name, without its folder.
Text get_program_file_name();
// Starts the program file named by `command_line` (a native path, no arguments)
// with this process's environment; with `wait` it returns once the program ended.
// False when it could not be started.
bool run_program(const Text& command_line, bool wait = false);
