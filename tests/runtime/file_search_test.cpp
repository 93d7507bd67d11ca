/*
 * Tests find_file and search_tree_for_file on files laid out under the drive C of a WinePrefix.
 * find_file keeps one listing per thread: a pattern starts the listing and returns its first name,
 * each call without an argument returns the next name, an empty text marks the end, and
 * close_file_search drops the listing. search_tree_for_file walks a folder tree for a name without
 * regard to case. On a hit it writes the Windows path into its out-parameter; on a miss it leaves
 * that parameter alone.
 */
#include "runtime/file_search.h"

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/wine_prefix.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so a nested name such as sub/inner.dll is written in one step.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

std::vector<Text> list_all(const Text& pattern) {
  std::vector<Text> names;
  // The first call takes the pattern, and later calls take no argument until an empty name comes
  // back.
  for (Text name = find_file(pattern); !name.empty(); name = find_file()) {
    names.push_back(name);
  }
  // Closing after each listing keeps the next case from carrying on this thread's earlier listing.
  close_file_search();
  return names;
}

class FindFile : public ::testing::Test {
protected:
  void SetUp() override {
    fs::path item = prefix.drive_c() / "brindex/qtid/12";
    // The names mix cases and include one without an extension, one GBK can spell, one it cannot,
    // and a file in a sub-folder that a one-folder listing must not show.
    for (const char* name : {"a.dll", "B.DLL", "readme", "\xE4\xB8\xAD.dll", "\xF0\x9F\x98\x80.dll",
                             "sub/inner.dll"}) {
      touch(item / name);
    }
    // A folder named like a DLL and a dangling link are not listed, while a link to an existing
    // file is.
    fs::create_directory(item / "folder.dll");
    fs::create_symlink(item / "a.dll", item / "link.dll");
    fs::create_symlink(item / "gone", item / "dangling.dll");
  }

  WinePrefix prefix;
};

TEST_F(FindFile, ListsMatchingFilesOfOneFolderInNameOrder) {
  struct Case {
    Text pattern;
    std::vector<Text> names;
  };
  // Names come back as GBK; a name GBK cannot spell is left out.
  const Case cases[] = {
      {"C:\\brindex\\qtid\\12\\*.*", {"a.dll", "B.DLL", "link.dll", "readme", "\xD6\xD0.dll"}},
      {"C:\\brindex\\qtid\\12\\*", {"a.dll", "B.DLL", "link.dll", "readme", "\xD6\xD0.dll"}},
      {"C:\\BRINDEX/qtid\\12\\*.DLL", {"a.dll", "B.DLL", "link.dll", "\xD6\xD0.dll"}},
      {"C:\\brindex\\qtid\\12\\?.dll", {"a.dll", "B.DLL", "\xD6\xD0.dll"}},
      {"C:\\brindex\\qtid\\12\\READ*", {"readme"}},
      {"C:\\brindex\\qtid\\12\\b.dll", {"B.DLL"}},
      {"C:\\brindex\\qtid\\12\\*.txt", {}},
      {"C:\\brindex\\qtid\\13\\*.*", {}},
      {"C:\\brindex\\qtid\\12\\", {}},
  };
  // The expected order ignores case (a.dll before B.DLL), and the GBK name sorts last.
  for (const auto& [pattern, names] : cases) {
    EXPECT_EQ(list_all(pattern), names) << pattern;
  }
}

TEST_F(FindFile, ListingEndsAndIsClosed) {
  // With no listing open, find_file returns an empty text, and a pattern that matches nothing
  // leaves no listing to continue.
  EXPECT_EQ(find_file(), "");
  EXPECT_EQ(find_file("C:\\brindex\\qtid\\12\\*.txt"), "");
  EXPECT_EQ(find_file(), "");
  EXPECT_EQ(find_file("C:\\brindex\\qtid\\12\\*.*"), "a.dll");
  close_file_search();
  EXPECT_EQ(find_file(), "");
}

TEST_F(FindFile, EachThreadHasItsOwnListing) {
  EXPECT_EQ(find_file("C:\\brindex\\qtid\\12\\*.*"), "a.dll");
  std::vector<Text> other;
  // A second thread lists the sub-folder to its end, yet the main thread's listing still resumes
  // at B.DLL.
  std::thread([&] { other = list_all("C:\\brindex\\qtid\\12\\sub\\*.*"); }).join();
  EXPECT_EQ(other, std::vector<Text>{"inner.dll"});
  EXPECT_EQ(find_file(), "B.DLL");
  close_file_search();
}

class SearchTree : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"Res/UI/Skin.DLL", "Res/a/x.dll", "Res/b/x.dll", "Res/top.dll",
                             "Res/b/top.dll", "Res/\xE4\xB8\xAD/\xE6\x96\x87.dll"}) {
      touch(game() / name);
    }
    // A folder named folder.dll, which the search must pass over.
    fs::create_directories(game() / "Res/c/folder.dll");
  }
  fs::path game() const { return prefix.drive_c() / "game"; }

  WinePrefix prefix;
};

TEST_F(SearchTree, FindsTheFirstFileOfThatNameWithoutCase) {
  // The found path keeps the root as it was given ("res") and takes the case on disk for the parts
  // below it ("UI", "Skin.DLL").
  const std::pair<Text, Text> cases[] = {
      {"skin.dll", "C:\\game\\res\\UI\\Skin.DLL"},
      // Files of a folder come before those of its sub-folders, which go in name order.
      {"TOP.dll", "C:\\game\\res\\top.dll"},
      {"x.dll", "C:\\game\\res\\a\\x.dll"},
      {"\xCE\xC4.dll", "C:\\game\\res\\\xD6\xD0\\\xCE\xC4.dll"},
  };
  for (const auto& [name, path] : cases) {
    Text found;
    EXPECT_TRUE(search_tree_for_file("C:\\game\\res", name, found)) << name;
    EXPECT_EQ(found, path);
  }
}

TEST_F(SearchTree, RootWithTrailingSeparatorAndMisses) {
  Text found = "unchanged";
  // A trailing separator on the root does not lead to a doubled separator in the result.
  EXPECT_TRUE(search_tree_for_file("C:\\game\\Res\\UI\\", "skin.dll", found));
  EXPECT_EQ(found, "C:\\game\\Res\\UI\\Skin.DLL");
  found = "unchanged";
  // A folder whose name matches, an empty name, a missing root and a plain miss all return false
  // and leave found as it was.
  EXPECT_FALSE(search_tree_for_file("C:\\game", "folder.dll", found));
  EXPECT_FALSE(search_tree_for_file("C:\\game", "none.dll", found));
  EXPECT_FALSE(search_tree_for_file("C:\\nothing", "x.dll", found));
  EXPECT_FALSE(search_tree_for_file("C:\\game", "", found));
  EXPECT_EQ(found, "unchanged");
}

} // namespace
