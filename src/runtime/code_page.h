#pragma once
// Conversions between GBK texts, UTF-16LE byte arrays and other code pages, with
// the results the Windows conversions give (936 = GBK, 65001 = UTF-8, 0 = the
// ANSI code page, which is GBK here). A character the target lacks becomes "?".
#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

#include "runtime/text.h"

// This thread's converter from `from` to `to`, reset to its initial state; nullptr
// when iconv does not know either charset. Converters stay open for the thread's
// life: opening and closing one per conversion loads and unloads iconv's modules,
// which is slow and races in the dynamic loader when threads convert at once.
iconv_t thread_converter(const char* from, const char* to);

// `in` converted between two iconv charsets. Input the source charset cannot read
// becomes `bad_input`, a character the target lacks `bad_output` (both already in
// the target charset). nullopt when iconv does not know either charset.
std::optional<std::string> convert_charset(std::string_view in, const char* from, const char* to,
                                           std::string_view bad_input, std::string_view bad_output);

// GBK text as UTF-16LE with one zero unit at the end (dropped with
// `without_terminator`); "" gives no bytes at all.
Bytes text_to_utf16(const Text& text, bool without_terminator = false);

// UTF-16LE (an odd last byte ignored) as GBK, up to the first zero unit.
Text utf16_to_text(const Bytes& bytes);

// A text in `code_page` as UTF-16LE with its zero unit; "" gives one zero unit.
// An unknown code page gives zero units.
Bytes text_to_utf16_in_codepage(const Text& text, int code_page = 65001);

// UTF-16LE up to the first zero unit as a text in `code_page`. An unknown code
// page gives the space-filled buffer.
Text utf16_to_text_in_codepage(const Bytes& bytes, int code_page = 0);

// UTF-8 text as GBK.
Text utf8_to_gbk(const Text& text);
