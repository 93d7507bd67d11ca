#include "kit/zip_unit.h"

#include "kit/kit_internal.h"

void raise_extract_progress(std::string_view window, std::string_view zip_unit, int percent) {
  dispatch_event(
      {std::string(window), std::string(zip_unit), EventKind::extract_progress, percent});
}
