#pragma once
// The program's texts: GBK (code page 936) bytes; positions and lengths count bytes.
#include <string>
#include <string_view>
#include <vector>

using Text = std::string;
using Bytes = std::vector<unsigned char>;

// A UTF-8 constant of the source as GBK text. Converts on first use of each
// constant and keeps the result, so callers may hold on to the reference.
const Text& gbk(std::string_view utf8);

// GBK text as UTF-8, for the edges that need it (drawing, file names, the regex
// engine). Bytes that are not GBK become U+FFFD.
std::string utf8_from_gbk(std::string_view text);

// UTF-8 as GBK; characters GBK lacks become "?".
Text gbk_from_utf8(std::string_view utf8);
