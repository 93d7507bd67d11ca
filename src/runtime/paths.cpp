/*
 * Maps Windows path texts in GBK onto native paths below the Wine prefix, finding each part's case
 * as Wine does, and carries out file operations on them. Each function taking a path text goes
 * through native_path first. FolderNames reads a folder's listing once, on its first use, and
 * answers case-insensitive lookups from it afterwards. write_file_bytes and copy_file write
 * through replace_file, which fills a fresh temporary file and renames it over the target.
 */
#include "runtime/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Uses the reentrant lookup for the effective user with a fixed 16384-byte buffer; "" when the
// lookup fails or finds no entry. `home` picks the home folder, otherwise the login name.
std::string passwd_field(bool home) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return {};
  }
  return home ? entry.pw_dir : entry.pw_name;
}

// Wine's own rule: $WINEPREFIX, else ~/.wine.
fs::path wine_prefix() {
  std::string prefix = environment("WINEPREFIX");
  if (!prefix.empty()) {
    return prefix;
  }
  std::string home = environment("HOME");
  return fs::path(home.empty() ? passwd_field(true) : home) / ".wine";
}

fs::path drive_root(char letter) {
  // Setting bit 0x20 lower-cases an ASCII letter, so 'D' maps to prefix/dosdevices/d: and 'C' or
  // 'c' to prefix/drive_c.
  letter = static_cast<char>(letter | 0x20);
  if (letter == 'c') {
    return wine_prefix() / "drive_c";
  }
  return wine_prefix() / "dosdevices" / std::string{letter, ':'};
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Only ASCII capitals change; GBK bytes, all at 0x80 or above, pass through untouched.
std::string folded(std::string_view name) {
  std::string result(name);
  std::transform(result.begin(), result.end(), result.begin(), fold);
  return result;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The entry of `folder` named `name`, or else the one whose name differs only in
// the case of ASCII letters (the first in byte order when several do), as Wine
// finds it.
std::optional<fs::path> existing_child(const fs::path& folder, std::string_view name) {
  fs::path exact = folder / name;
  struct stat info {};
  // An exact entry is taken without reading the folder; lstat also accepts a dangling link of that
  // name.
  if (lstat(exact.c_str(), &info) == 0) {
    return exact;
  }
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) {
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view candidate(entry->d_name);
    // Keeping the smallest name in byte order makes the choice independent of readdir's order.
    if (same_native_name(candidate, name) && (!best || candidate < *best)) {
      best = std::string(candidate);
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return folder / *best;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

} // namespace

fs::path native_path(const Text& windows_path) {
  // Every Windows call reads a path text up to its first NUL.
  std::string utf8 = utf8_from_gbk(std::string_view(windows_path.c_str()));
  if (utf8.empty()) {
    return {};
  }
  // "D:\x" has a drive; "\x" or "1:\x" does not and falls to drive C.
  bool has_drive = utf8.size() >= 2 && utf8[1] == ':' && is_ascii_letter(utf8[0]);
  // A text without a drive names a place on drive C, never one relative to this
  // program's working folder.
  fs::path result = drive_root(has_drive ? utf8[0] : 'c');
  std::vector<std::string> kept;
  std::string part;
  // The appended "/" flushes the last part through the separator branch. Example: "C:\a\.\..\..\b"
  // keeps only "b".
  for (char c : utf8.substr(has_drive ? 2 : 0) + "/") {
    if (c != '/' && c != '\\') {
      part.push_back(c);
      continue;
    }
    // "." and ".." resolve as Windows resolves them: never above the drive's root.
    if (part == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    part.clear();
  }
  // Once one part is missing nothing below it can exist, so later parts are appended as written
  // without reading any folder.
  bool exists = true;
  for (const std::string& name : kept) {
    std::optional<fs::path> found = exists ? existing_child(result, name) : std::nullopt;
    exists = found.has_value();
    result = found ? std::move(*found) : result / name;
  }
  return result;
}

// Lengths must match; ASCII letters fold to lower case, while every other byte, GBK pairs
// included, must be equal.
bool same_native_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

// An exact name wins; otherwise the case variant chosen by Listing::add; otherwise the name as
// written.
fs::path FolderNames::child(const fs::path& folder, std::string_view name) {
  const Listing& names = listing(folder);
  if (names.names.count(std::string(name)) != 0) {
    return folder / name;
  }
  const auto match = names.by_folded.find(folded(name));
  return folder / (match == names.by_folded.end() ? name : std::string_view(match->second));
}

void FolderNames::add(const fs::path& folder, std::string_view name) {
  listing(folder).add(name);
}

void FolderNames::Listing::add(std::string_view name) {
  names.emplace(name);
  auto [match, added] = by_folded.try_emplace(folded(name), name);
  // Among names that differ only in case, the smallest in byte order is kept, matching
  // existing_child.
  if (!added && name < match->second) {
    match->second = std::string(name);
  }
}

FolderNames::Listing& FolderNames::listing(const fs::path& folder) {
  // Keyed by the native string, the folder is read only when its entry is first created; names
  // later passed to add join the same cached listing.
  auto [found, added] = folders_.try_emplace(folder.native());
  if (added) {
    // A folder that cannot be read has no names: every entry stays as written.
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    while (const dirent* entry = dir ? readdir(dir.get()) : nullptr) {
      found->second.add(entry->d_name);
    }
  }
  return found->second;
}

Text get_special_folder(int id) {
  // Only id 8 is answered; any other id gives "".
  if (id != 8) {
    return {};
  }
  std::string user = environment("USER");
  if (user.empty()) {
    user = passwd_field(false);
  }
  // Built in UTF-8, then converted, so a user name GBK cannot spell does not survive intact.
  return gbk_from_utf8("C:\\users\\" + user + "\\AppData\\Roaming\\");
}

bool directory_exists(const Text& path) {
  struct stat info {};
  // stat follows links, so a link to a folder counts as a folder.
  return stat(native_path(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool file_exists(const Text& path) {
  struct stat info {};
  // True for folders and other entries as well as regular files.
  return stat(native_path(path).c_str(), &info) == 0;
}

bool create_directory(const Text& path) {
  return mkdir(native_path(path).c_str(), 0777) == 0;
}

bool remove_directory(const Text& path) {
  return rmdir(native_path(path).c_str()) == 0;
}

bool delete_directory_tree(const Text& path) {
  fs::path native = native_path(path);
  std::error_code ec;
  // symlink_status keeps a link to a folder from being treated as one, so remove_all never runs
  // through a link.
  if (!fs::is_directory(fs::symlink_status(native, ec))) {
    return false;
  }
  fs::remove_all(native, ec);
  return !ec;
}

Bytes read_file_bytes(const Text& path) {
  FdCloser file{open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat info {};
  if (file.fd < 0 || fstat(file.fd, &info) != 0) {
    return {};
  }
  Bytes bytes;
  // Only a regular file's st_size is a usable byte count to reserve.
  if (S_ISREG(info.st_mode)) {
    bytes.reserve(static_cast<size_t>(info.st_size));
  }
  unsigned char buffer[65536];
  for (;;) {
    ssize_t got = read(file.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return {};
    }
    if (got == 0) {
      return bytes;
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

bool write_file_bytes(const Text& path, const Bytes& bytes) {
  // Through replace_file, the old file is either replaced whole or left as it was.
  return replace_file(native_path(path),
                      [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
}

bool delete_file(const Text& path) {
  return unlink(native_path(path).c_str()) == 0;
}

bool copy_file(const Text& from, const Text& to) {
  FdCloser source{open(native_path(from).c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat info {};
  if (source.fd < 0 || fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  return replace_file(native_path(to), [&](int fd) {
    // The kernel copies in blocks without passing the bytes through us; where it
    // cannot (another file system, an old kernel), a plain read and write loop
    // goes on from the same offsets.
    for (;;) {
      // Null offsets make the call advance both descriptors' own offsets, which lets the fallback
      // loop continue from where it stopped; 0 means the source is exhausted.
      ssize_t done = copy_file_range(source.fd, nullptr, fd, nullptr, size_t{1} << 30, 0);
      if (done == 0) {
        return true;
      }
      if (done < 0 && errno != EINTR) {
        break;
      }
    }
    std::vector<unsigned char> block(1 << 20);
    for (;;) {
      ssize_t got = read(source.fd, block.data(), block.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // End of file reports success; a read error reports failure.
      if (got <= 0) {
        return got == 0;
      }
      if (!write_all(fd, block.data(), static_cast<size_t>(got))) {
        return false;
      }
    }
  });
}

int64_t folder_size(const Text& path) {
  fs::path native = native_path(path);
  std::error_code ec;
  // 0 for anything that is not a folder, -1 only when the root itself cannot be listed.
  if (!fs::is_directory(native, ec)) {
    return 0;
  }
  // What cannot be read below the root (a dangling link, a locked sub-folder, a
  // file gone meanwhile) is skipped rather than spoiling the whole sum.
  std::vector<fs::path> pending{native};
  bool at_root = true;
  int64_t total = 0;
  while (!pending.empty()) {
    fs::path folder = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec && at_root) {
      return -1;
    }
    at_root = false;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      fs::file_status status = it->symlink_status(entry_ec);
      // symlink_status means links are neither followed nor counted.
      if (fs::is_directory(status)) {
        pending.push_back(it->path());
      } else if (fs::is_regular_file(status)) {
        uintmax_t size = it->file_size(entry_ec);
        total += entry_ec ? 0 : static_cast<int64_t>(size);
      }
    }
    // A listing error below the root ends only that folder; clearing lets the next one start.
    ec.clear();
  }
  return total;
}

// The temporary file is path plus ".tmp<pid>-<counter>", for example "a.dat.tmp4242-0", opened
// with O_EXCL and retried up to 100 times while names already exist. The counter is atomic, so
// threads of one process never pick the same name.
bool replace_file(const fs::path& path, const std::function<bool(int)>& fill) {
  static std::atomic<unsigned> counter{0};
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path;
    temp += ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      return false;
    }
  }
  if (fd < 0) {
    return false;
  }
  bool written = fill(fd);
  // A failing close, which can report a delayed write error, fails the whole replacement.
  written = close(fd) == 0 && written;
  // On any failure the temporary file is removed and the target keeps its old content.
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (done <= 0) {
      return false;
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}
