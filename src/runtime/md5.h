#pragma once
#include "runtime/text.h"

// 32 lower-case hexadecimal digits.
Text data_md5_hex(const Bytes& data);
// The digest of a file's content, read as a stream; "" when it cannot be read.
Text file_md5_hex(const Text& path);
