#pragma once
// Windows path texts ("C:\brindex/\zqpfid/12") and the file operations on them.
// A path text stays as the program builds it; only here does it become a native
// path: the text ends at its first NUL, "\" and "/" both separate (runs count as
// one), drive C: is the Wine prefix's drive_c ($WINEPREFIX, else ~/.wine) and a
// text without a drive lies on it too, ".." stops at the drive's root, and GBK
// names become UTF-8. Each part names the existing entry whose name matches with
// ASCII letters compared without case, as Windows and Wine find files; a part
// that does not exist yet stays as written. An empty text names nothing: it
// gives the empty path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "runtime/text.h"

std::filesystem::path native_path(const Text& windows_path);

// The names of native folders, each read once and then kept up to date by its
// owner as it creates entries: for work that makes many entries in a few
// folders, where reading the folder again for every name would take time in the
// square of its size. While nothing else changes those folders, an entry is
// found as native_path finds each part.
class FolderNames {
public:
  // The entry `name` (UTF-8, one part) of `folder`: the exact name, else the
  // first in byte order of those differing only in ASCII case, else as written.
  std::filesystem::path child(const std::filesystem::path& folder, std::string_view name);
  // Records an entry the owner has just created in `folder`.
  void add(const std::filesystem::path& folder, std::string_view name);

private:
  struct Listing {
    std::unordered_set<std::string> names;
    // By their ASCII-lower-case form: the first in byte order of the names.
    std::unordered_map<std::string, std::string> by_folded;
    void add(std::string_view name);
  };
  Listing& listing(const std::filesystem::path& folder);
  std::unordered_map<std::string, Listing> folders_;
};
// True when two native names differ at most in the case of ASCII letters.
bool same_native_name(std::string_view a, std::string_view b);

// 8: the application-data folder, "C:\users\<user>\AppData\Roaming\" (with the
// trailing backslash). Other ids give "".
Text get_special_folder(int id);

// True for an existing folder (whatever its permission bits).
bool directory_exists(const Text& path);
// True for an existing file or folder.
bool file_exists(const Text& path);

// One folder level; false when it exists already or its parent is missing.
bool create_directory(const Text& path);
// One folder, only when it holds nothing; false otherwise.
bool remove_directory(const Text& path);
// The folder with everything in it; false for a path that is no folder or a
// tree that could not be deleted whole.
bool delete_directory_tree(const Text& path);

// The whole file; empty on failure.
Bytes read_file_bytes(const Text& path);
// Replaces the whole file; readers see the old or the new content, never a
// half-written one.
bool write_file_bytes(const Text& path, const Bytes& bytes);

bool delete_file(const Text& path);
// Copies a file over `to` (replacing it whole), streamed in blocks.
bool copy_file(const Text& from, const Text& to);

// Total bytes of the files below the folder, skipping what cannot be read (links
// are not followed); 0 for a missing folder, -1 when the folder itself cannot be
// listed.
int64_t folder_size(const Text& path);

// Native-path building blocks for writers of whole files.
// Runs `fill` on a new file beside `path` and puts it in place of `path` only
// when `fill` returned true and the file closed cleanly; otherwise it is removed.
bool replace_file(const std::filesystem::path& path, const std::function<bool(int fd)>& fill);
// Writes all of `data`, retrying short writes; false on an error.
bool write_all(int fd, const unsigned char* data, size_t size);
