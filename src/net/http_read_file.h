#pragma once
// The HTTP file reader: one GET, the whole body as bytes.
#include "runtime/text.h"

// The body whatever the status (an error page too); empty bytes when nothing
// could be read (no connection, no reply, a body cut off), when the reply took
// more than 20 s in all, or when its body is larger than 32 MiB.
Bytes http_read_file(const Text& address);
