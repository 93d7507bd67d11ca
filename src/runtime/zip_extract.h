#pragma once
#include "runtime/text.h"

#include <functional>

// Extracts every entry of a ZIP archive into `folder` (both Windows path texts),
// creating sub-folders. `progress` is called on the calling thread with each
// entry's percentage of the archive and finally with 100. Entries that would
// land outside the folder are skipped; names without the UTF-8 flag are GBK.
// False when the archive could not be read whole.
bool zip_extract_to_folder(const Text& archive, const Text& folder,
                           const std::function<void(int percent)>& progress);
