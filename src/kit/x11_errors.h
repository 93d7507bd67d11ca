#pragma once

// Installs the program's X error handlers: a wake-up sent to a window closed a
// moment ago passes (every other X error goes to the handler installed before),
// and a lost connection to the X server ends the program at once, with a line
// on stderr and exit code 1.
void install_x11_error_handlers();
