#include "runtime/zip_extract.h"

#include <sys/stat.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/paths.h"

namespace fs = std::filesystem;

namespace {

// An archive may not expand beyond this in all: a small download must not fill
// the disk.
constexpr uint64_t kMaxExpandedBytes = uint64_t{4} << 30;
constexpr unsigned long kUtf8NameFlag = 1 << 11;

struct UnzipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};
using Unzip = std::unique_ptr<void, UnzipCloser>;

struct EntryName {
  std::vector<std::string> parts; // UTF-8
  bool folder = false;
};

// The entry's name split into parts below the extraction folder; none for a name
// that would land elsewhere (absolute, a drive, a ".." part).
std::optional<EntryName> entry_name(const std::string& raw, bool utf8) {
  std::string name = utf8 ? raw : utf8_from_gbk(raw);
  bool drive = name.size() >= 2 && name[1] == ':' &&
               ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (name.empty() || name[0] == '/' || name[0] == '\\' || drive) {
    return std::nullopt;
  }
  EntryName entry;
  entry.folder = name.back() == '/' || name.back() == '\\';
  std::string part;
  for (char c : name + "/") {
    if (c != '/' && c != '\\') {
      part.push_back(c);
      continue;
    }
    if (part == "..") {
      return std::nullopt;
    }
    if (!part.empty() && part != ".") {
      entry.parts.push_back(part);
    }
    part.clear();
  }
  return entry;
}

// What the extraction has put in place so far, files and the folders it made,
// in the order they came.
using Made = std::vector<fs::path>;

// Walks down to (creating where missing) the folders named by `parts`; false when
// something other than a real folder stands in the way.
bool make_folders(fs::path& at, const std::vector<std::string>& parts, size_t count,
                  FolderNames& names, Made& made) {
  for (size_t i = 0; i < count; ++i) {
    const fs::path folder = at;
    at = names.child(folder, parts[i]);
    struct stat info {};
    if (lstat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        return false;
      }
    } else if (mkdir(at.c_str(), 0777) == 0) {
      names.add(folder, at.filename().native());
      made.push_back(at);
    } else if (errno == EEXIST) {
      names.add(folder, at.filename().native());
    } else {
      return false;
    }
  }
  return true;
}

enum class EntryResult { written, skipped, not_written, damaged };

EntryResult extract_entry(void* zip, const EntryName& name, uint64_t size, const fs::path& folder,
                          FolderNames& names, std::vector<unsigned char>& block, Made& made) {
  if (name.parts.empty()) {
    return EntryResult::skipped;
  }
  fs::path at = folder;
  if (!make_folders(at, name.parts, name.parts.size() - (name.folder ? 0 : 1), names, made)) {
    return EntryResult::not_written;
  }
  if (name.folder) {
    return EntryResult::written;
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    return EntryResult::damaged;
  }
  // minizip reads no more than the size the entry announces; a file is put in
  // place only when it has exactly that size and its CRC holds.
  bool damaged = false;
  bool open = true;
  uint64_t written_bytes = 0;
  const fs::path file = names.child(at, name.parts.back());
  bool written = replace_file(file, [&](int fd) {
    for (;;) {
      int got = unzReadCurrentFile(zip, block.data(), static_cast<unsigned>(block.size()));
      if (got < 0) {
        damaged = true;
        return false;
      }
      if (got == 0) {
        open = false;
        damaged = unzCloseCurrentFile(zip) != UNZ_OK || written_bytes != size;
        return !damaged;
      }
      written_bytes += static_cast<uint64_t>(got);
      if (!write_all(fd, block.data(), static_cast<size_t>(got))) {
        return false;
      }
    }
  });
  if (open) {
    unzCloseCurrentFile(zip);
  }
  if (written) {
    names.add(at, file.filename().native());
    made.push_back(file);
  }
  return damaged ? EntryResult::damaged : written ? EntryResult::written : EntryResult::not_written;
}

// False when the entries announce more than the bound in all (checked before
// anything is written, so such an archive leaves nothing behind).
bool expands_within_bound(void* zip) {
  uint64_t expanded = 0;
  int status = unzGoToFirstFile(zip);
  for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
    unz_file_info64 entry{};
    if (unzGetCurrentFileInfo64(zip, &entry, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        entry.uncompressed_size > kMaxExpandedBytes - expanded) {
      return false;
    }
    expanded += entry.uncompressed_size;
  }
  return status == UNZ_END_OF_LIST_OF_FILE;
}

bool extract_all(const Text& archive, const Text& folder,
                 const std::function<void(int percent)>& progress, Made& made) {
  fs::path source = native_path(archive);
  fs::path target = native_path(folder);
  if (source.empty() || target.empty()) {
    return false;
  }
  Unzip zip(unzOpen64(source.c_str()));
  unz_global_info64 info{};
  if (!zip || unzGetGlobalInfo64(zip.get(), &info) != UNZ_OK || !expands_within_bound(zip.get())) {
    return false;
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  std::vector<char> raw_name(65536);
  std::vector<unsigned char> block(1 << 18);
  // Each folder is read once; the entries made here are added as they come.
  FolderNames names;
  bool whole = true;
  int status = unzGoToFirstFile(zip.get());
  for (uint64_t index = 0; status == UNZ_OK; ++index) {
    if (progress && info.number_entry > 0) {
      progress(static_cast<int>(std::min<uint64_t>(index * 100 / info.number_entry, 100)));
    }
    unz_file_info64 entry{};
    if (unzGetCurrentFileInfo64(zip.get(), &entry, raw_name.data(), raw_name.size(), nullptr, 0,
                                nullptr, 0) != UNZ_OK) {
      return false;
    }
    std::optional<EntryName> name = entry_name(raw_name.data(), entry.flag & kUtf8NameFlag);
    EntryResult result =
        name ? extract_entry(zip.get(), *name, entry.uncompressed_size, target, names, block, made)
             : EntryResult::skipped;
    if (result == EntryResult::damaged) {
      return false;
    }
    whole = whole && result != EntryResult::not_written;
    status = unzGoToNextFile(zip.get());
  }
  return whole && status == UNZ_END_OF_LIST_OF_FILE;
}

// The latest first, so that a folder the extraction made is empty by its turn; a
// folder that holds anything else stays.
void take_back(const Made& made) {
  for (auto entry = made.rbegin(); entry != made.rend(); ++entry) {
    std::error_code ec;
    fs::remove(*entry, ec);
  }
}

} // namespace

bool zip_extract_to_folder(const Text& archive, const Text& folder,
                           const std::function<void(int percent)>& progress) {
  Made made;
  const bool whole = extract_all(archive, folder, progress, made);
  if (!whole) {
    take_back(made);
  }
  // The end is reported whatever became of the archive, so a listener that waits
  // for 100 always hears it.
  if (progress) {
    progress(100);
  }
  return whole;
}
