#include "runtime/file_search.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "runtime/paths.h"
#include "runtime/text_ops.h"

namespace fs = std::filesystem;

namespace {

struct Listing {
  std::vector<Text> names;
  size_t next = 0;
};
thread_local Listing listing;

// A native name as a GBK text; none for a name GBK cannot spell, since the text
// would then name another file or none.
std::optional<Text> gbk_name(const std::string& utf8) {
  Text name = gbk_from_utf8(utf8);
  if (name.empty() || utf8_from_gbk(name) != utf8) {
    return std::nullopt;
  }
  return name;
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> result;
  for (size_t i = 0; i < text.size();) {
    size_t size = character_size(text, i);
    result.push_back(text.substr(i, size));
    i += size;
  }
  return result;
}

// ASCII letters match without case; the bytes of a GBK pair match exactly.
bool same_character(std::string_view a, std::string_view b) {
  return a.size() == 1 ? same_native_name(a, b) : a == b;
}

// "*" takes any run of characters and "?" one character (a GBK pair counts as
// one); letters match without case.
bool wildcard_match(std::string_view name_text, std::string_view pattern_text) {
  std::vector<std::string_view> name = characters(name_text);
  std::vector<std::string_view> pattern = characters(pattern_text);
  size_t n = 0, p = 0, star = pattern.size(), resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == "*") {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == "?" || same_character(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star < pattern.size()) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == "*") {
    ++p;
  }
  return p == pattern.size();
}

bool name_matches(std::string_view name, std::string_view pattern) {
  // As on Windows, "x.*" also takes names without an extension, so "*.*" lists
  // every file.
  return wildcard_match(name, pattern) ||
         (pattern.ends_with(".*") && wildcard_match(name, pattern.substr(0, pattern.size() - 2)));
}

// The 0-based position just after the text's last separator, 0 when it has none.
size_t after_last_separator(std::string_view text) {
  size_t after = 0;
  for (size_t i = 0; i < text.size(); i += character_size(text, i)) {
    if (text[i] == '\\' || text[i] == '/') {
      after = i + 1;
    }
  }
  return after;
}

bool sorts_before(const Text& a, const Text& b) {
  int order = compare_text(a, b, false);
  return order != 0 ? order < 0 : a < b;
}

struct FolderEntries {
  std::vector<std::string> files, folders;
};

// The regular files (links to them included) and the real sub-folders of a
// native folder, each in name order.
FolderEntries list_folder(const fs::path& folder) {
  FolderEntries entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) ? false : it->is_directory(entry_ec)) {
      entries.folders.push_back(it->path().filename().string());
    } else if (it->is_regular_file(entry_ec)) {
      entries.files.push_back(it->path().filename().string());
    }
  }
  std::sort(entries.files.begin(), entries.files.end());
  std::sort(entries.folders.begin(), entries.folders.end());
  return entries;
}

bool search_below(const fs::path& folder, const Text& folder_text, std::string_view wanted,
                  Text& found_path) {
  FolderEntries entries = list_folder(folder);
  for (const std::string& file : entries.files) {
    std::optional<Text> name = gbk_name(file);
    if (name && same_native_name(file, wanted)) {
      found_path = folder_text + *name;
      return true;
    }
  }
  for (const std::string& sub : entries.folders) {
    std::optional<Text> name = gbk_name(sub);
    if (name && search_below(folder / sub, folder_text + *name + "\\", wanted, found_path)) {
      return true;
    }
  }
  return false;
}

} // namespace

Text find_file(const Text& pattern) {
  if (pattern.empty()) {
    return listing.next < listing.names.size() ? listing.names[listing.next++] : Text();
  }
  listing = {};
  std::string_view text(pattern.c_str());
  size_t split = after_last_separator(text);
  Text folder_text(split == 0 ? std::string_view(".") : text.substr(0, split));
  std::string_view name_pattern = text.substr(split);
  fs::path folder = native_path(folder_text);
  if (name_pattern.empty() || folder.empty()) {
    return {};
  }
  for (const std::string& file : list_folder(folder).files) {
    std::optional<Text> name = gbk_name(file);
    if (name && name_matches(*name, name_pattern)) {
      listing.names.push_back(std::move(*name));
    }
  }
  std::sort(listing.names.begin(), listing.names.end(), sorts_before);
  return find_file();
}

void close_file_search() {
  listing = {};
}

bool search_tree_for_file(const Text& root, const Text& name, Text& found_path) {
  std::string_view root_text(root.c_str());
  fs::path folder = native_path(Text(root_text));
  std::string wanted = utf8_from_gbk(std::string_view(name.c_str()));
  if (folder.empty() || wanted.empty()) {
    return false;
  }
  Text prefix(root_text);
  if (after_last_separator(prefix) != prefix.size()) {
    prefix += "\\";
  }
  return search_below(folder, prefix, wanted, found_path);
}
