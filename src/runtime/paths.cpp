#include "runtime/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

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
  letter = static_cast<char>(letter | 0x20);
  if (letter == 'c') {
    return wine_prefix() / "drive_c";
  }
  return wine_prefix() / "dosdevices" / std::string{letter, ':'};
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
  std::string utf8 = utf8_from_gbk(windows_path);
  std::vector<std::string> parts;
  std::string part;
  for (char c : utf8 + "/") {
    if (c != '/' && c != '\\') {
      part.push_back(c);
    } else if (!part.empty()) {
      parts.push_back(std::move(part));
      part.clear();
    }
  }
  bool has_drive = !utf8.empty() && utf8[0] != '/' && utf8[0] != '\\' && !parts.empty() &&
                   parts[0].size() == 2 && parts[0][1] == ':' &&
                   std::isalpha(static_cast<unsigned char>(parts[0][0]));
  bool rooted = has_drive || (!utf8.empty() && (utf8[0] == '/' || utf8[0] == '\\'));
  fs::path root = has_drive ? drive_root(parts[0][0]) : rooted ? drive_root('c') : fs::path();
  // "." and ".." resolve as Windows resolves them: never above the drive's root.
  std::vector<std::string> kept;
  for (size_t i = has_drive ? 1 : 0; i < parts.size(); ++i) {
    if (parts[i] == ".") {
      continue;
    }
    if (parts[i] == ".." && (!kept.empty() && kept.back() != "..")) {
      kept.pop_back();
    } else if (parts[i] != ".." || !rooted) {
      kept.push_back(parts[i]);
    }
  }
  fs::path result = root;
  for (const std::string& name : kept) {
    result /= name;
  }
  return result;
}

Text get_special_folder(int id) {
  if (id != 8) {
    return {};
  }
  std::string user = environment("USER");
  if (user.empty()) {
    user = passwd_field(false);
  }
  return gbk_from_utf8("C:\\users\\" + user + "\\AppData\\Roaming\\");
}

bool directory_exists(const Text& path) {
  struct stat info {};
  return stat(native_path(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool file_exists(const Text& path) {
  struct stat info {};
  return stat(native_path(path).c_str(), &info) == 0;
}

bool create_directory(const Text& path) {
  return mkdir(native_path(path).c_str(), 0777) == 0;
}

bool delete_directory_tree(const Text& path) {
  fs::path native = native_path(path);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(native, ec))) {
    return false;
  }
  fs::remove_all(native, ec);
  return !ec;
}

Bytes read_file_bytes(const Text& path) {
  FdCloser file{open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    return {};
  }
  Bytes bytes;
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
    unsigned char buffer[65536];
    for (;;) {
      ssize_t got = read(source.fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return got == 0;
      }
      if (!write_all(fd, buffer, static_cast<size_t>(got))) {
        return false;
      }
    }
  });
}

int64_t folder_size(const Text& path) {
  fs::path native = native_path(path);
  std::error_code ec;
  if (!fs::is_directory(native, ec)) {
    return 0;
  }
  int64_t total = 0;
  fs::recursive_directory_iterator it(native, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      total += static_cast<int64_t>(it->file_size(ec));
    }
    if (ec) {
      break;
    }
  }
  return ec ? -1 : total;
}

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
  written = close(fd) == 0 && written;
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
    if (done <= 0) {
      return false;
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}
