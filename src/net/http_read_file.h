#pragma once
// The HTTP file reader: one GET, the whole body as bytes.
#include "runtime/text.h"

// The body whatever the status (an error page too); empty bytes when nothing
// could be read (no connection, no reply, a body cut off).
Bytes http_read_file(const Text& address);
