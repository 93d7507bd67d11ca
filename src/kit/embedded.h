#pragma once
// The files of forms/ compiled into the binary (see cmake/embed.cmake).
#include <cstddef>
#include <string_view>

struct EmbeddedFileEntry {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

// The table the build generates from forms/, ended by an entry without data.
extern const EmbeddedFileEntry embedded_file_table[];

// Path relative to forms/ ("MainWindow.json", "pictures/close.png"); nullptr
// when there is no such file.
const EmbeddedFileEntry* embedded_file(std::string_view path);
