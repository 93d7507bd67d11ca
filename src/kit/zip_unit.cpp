#include "kit/zip_unit.h"

#include "kit/kit_internal.h"

// Unlike every other event, progress is reported on the extracting thread itself,
// inside the extraction.
void raise_extract_progress(std::string_view window, std::string_view zip_unit, int percent) {
  Event event{std::string(window), std::string(zip_unit), EventKind::extract_progress, percent};
  if (Handler handler = bound_handler(event))
    handler(event);
}
