#include "kit/embedded.h"

extern const EmbeddedFileEntry embedded_file_table[];

const EmbeddedFileEntry* embedded_file(std::string_view path) {
  for (const EmbeddedFileEntry* entry = embedded_file_table; entry->data != nullptr; ++entry) {
    if (entry->path == path)
      return entry;
  }
  return nullptr;
}
