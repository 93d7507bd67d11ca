/*
 * Finds an embedded file by exact path, scanning the table linearly.
 */
#include "kit/embedded.h"

const EmbeddedFileEntry* embedded_file(std::string_view path) {
  for (const EmbeddedFileEntry* entry = embedded_file_table; entry->data != nullptr; ++entry) {
    if (entry->path == path)
      return entry;
  }
  return nullptr;
}
