#pragma once
#include "runtime/text.h"

#include <functional>

// Extracts every entry of a ZIP archive into `folder` (both Windows path texts),
// creating sub-folders. `progress` is called on the calling thread with each
// entry's percentage of the archive (the share of entries before it) and finally
// with 100, also when the extraction stopped early. Entries that would land
// outside the folder are skipped; names without the UTF-8 flag are GBK. Each file
// is written beside its target and put in place only when complete. A damaged
// archive, or one that would expand beyond 4 GiB in all, stops the extraction.
// False when the archive could not be read whole or a file could not be written;
// what the extraction had written by then (files, also over existing ones, and
// the folders it made) is removed again.
bool zip_extract_to_folder(const Text& archive, const Text& folder,
                           const std::function<void(int percent)>& progress);
