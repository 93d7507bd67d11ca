#pragma once
#include "runtime/text.h"

// Opens an http or https address in the user's browser (xdg-open, started with
// an argument vector, never a shell) and does not wait; other schemes are ignored.
void open_url(const Text& address);
