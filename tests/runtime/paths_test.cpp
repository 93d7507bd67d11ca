/*
 * Tests the layer that maps "C:\..." texts onto a WinePrefix's drive_c, and the file calls built
 * on it. native_path accepts either separator and never rises above drive C. It stops at the first
 * NUL, turns GBK names into UTF-8, and matches each existing part without regard to case.
 * FolderNames keeps folder listings and matches names the same way. The other tests check the
 * special-folder path, the existence tests, and the create, remove, read, write, copy, delete and
 * size calls. Each of these goes through the same mapping and returns failure for a missing target
 * or one of the wrong kind.
 */
#include "runtime/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/wine_prefix.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
  // Saves the current value, if there is one, before changing it; a null value unsets the
  // variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the saved value, or unsets the variable if it had none, so one test's environment
  // does not reach later ones.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// These read and write native paths directly, without the code under test, so the checks do not
// depend on it.
void write_native(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_native(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

class Paths : public ::testing::Test {
protected:
  WinePrefix prefix;
  fs::path c() const { return prefix.drive_c(); }
};

TEST_F(Paths, NativePathMapsDriveAndSeparators) {
  // Separators are collapsed, "." and ".." are resolved, and ".." at the root stays there:
  // "C:\..\..\etc" becomes drive_c/etc.
  const std::pair<Text, fs::path> cases[] = {
      {"C:\\brindex/\\zqpfid/12", "brindex/zqpfid/12"},
      {"C:\\\\brindex\\\\qtid\\", "brindex/qtid"},
      {"c:/a/./b/../c", "a/c"},
      {"C:\\..\\..\\etc", "etc"}, // never above the drive's root
      {"C:foo", "foo"},
      // A text without a drive lies on drive C, never in the working folder.
      {"a\\b", "a/b"},
      {"..\\..\\x", "x"},
      // The text ends at its first NUL, as every Windows call reads it.
      {std::string("C:\\..\\\0..\\..\\etc", 15), ""},
      {std::string("C:\\brindex\0\\..\\..\\x", 19), "brindex"},
      {"C:", ""},
      {"\\brindex", "brindex"},
      {"C:\\\xD6\xD0\\x", "\xE4\xB8\xAD/x"},
      // 0x5C as the trail byte of a GBK character is no separator.
      {"C:\\\x95\x5C", "\xE6\x98\x9E"},
  };
  for (const auto& [windows, below_c] : cases) {
    // An empty expected part stands for drive C itself; for example, the text cut by a NUL after
    // "C:\..\" maps there.
    EXPECT_EQ(native_path(windows), below_c.empty() ? c() : c() / below_c) << windows;
  }
  // An empty text, or one that starts with a NUL, maps to an empty path rather than to drive C.
  EXPECT_EQ(native_path(""), fs::path());
  EXPECT_EQ(native_path(std::string("\0C:\\x", 5)), fs::path());
}

TEST_F(Paths, PartsMatchWhatExistsWithoutCase) {
  // Both game/Data and game/data exist, to test which one a match without regard to case picks.
  fs::create_directories(c() / "game/res/ui");
  fs::create_directories(c() / "game/Data");
  fs::create_directories(c() / "game/data");
  write_native(c() / "game/res/ui/Skin.dll", "old");
  const std::pair<Text, fs::path> cases[] = {
      {"C:\\GAME\\Res\\UI", "game/res/ui"},
      {"C:\\game\\RES\\ui\\skin.DLL", "game/res/ui/Skin.dll"},
      // A part that does not exist yet stays as written, and so do those below it.
      {"C:\\Game\\Res\\New\\Sub\\x.dll", "game/res/New/Sub/x.dll"},
      // An exact name wins; otherwise the first in byte order.
      {"C:\\game\\data", "game/data"},
      {"C:\\game\\DATA", "game/Data"},
  };
  for (const auto& [windows, below_c] : cases) {
    EXPECT_EQ(native_path(windows), c() / below_c) << windows;
  }

  // A catalogue's "Res\UI" installs into the folder the game reads.
  EXPECT_TRUE(directory_exists("C:\\game\\Res\\UI"));
  // Writing through a path in another case replaces the existing Skin.dll rather than adding a
  // second file. The counts below confirm it: res/ui holds Skin.dll and Extra, and game holds res,
  // Data and data.
  EXPECT_TRUE(write_file_bytes("C:\\game\\Res\\UI\\SKIN.DLL", bytes_of("new")));
  EXPECT_TRUE(create_directory("C:\\game\\Res\\UI\\Extra"));
  EXPECT_EQ(read_native(c() / "game/res/ui/Skin.dll"), "new");
  EXPECT_TRUE(fs::is_directory(c() / "game/res/ui/Extra"));
  EXPECT_EQ(std::distance(fs::directory_iterator(c() / "game/res/ui"), fs::directory_iterator()),
            2);
  EXPECT_EQ(std::distance(fs::directory_iterator(c() / "game"), fs::directory_iterator()), 3);
}

TEST_F(Paths, KeptFolderNamesMatchAsNativePathDoes) {
  fs::create_directories(c() / "game/Data");
  fs::create_directories(c() / "game/data");
  fs::create_directories(c() / "game/RES");
  fs::create_directories(c() / "game/Res");
  write_native(c() / "game/Skin.DLL", "x");
  // Each lookup must give the same path that native_path gives for the same Windows text.
  FolderNames names;
  const fs::path game = c() / "game";
  for (const char* name : {"data", "DATA", "Data", "res", "rES", "skin.dll", "New.txt"}) {
    EXPECT_EQ(names.child(game, name), native_path(Text("C:\\game\\") + name)) << name;
  }

  // The listing is read once: what the owner creates counts only once added.
  write_native(game / "Later.txt", "x");
  // Later.txt was written after the listing was read, so the lookup falls back to the name as
  // asked.
  EXPECT_EQ(names.child(game, "later.txt"), game / "later.txt");
  // With two cases of the name added, a query that matches neither exactly picks LATER.txt,
  // because 'A' (0x41) sorts before 'a' (0x61).
  names.add(game, "Later.txt");
  names.add(game, "LATER.txt");
  EXPECT_EQ(names.child(game, "later.TXT"), game / "LATER.txt") << "the first in byte order";
  EXPECT_EQ(names.child(game, "Later.txt"), game / "Later.txt") << "an exact name wins";
  // For a folder that was never listed, the result is the parent joined with the name unchanged.
  EXPECT_EQ(names.child(c() / "missing", "Any"), c() / "missing/Any");
}

TEST(PathsWithoutPrefix, DriveCIsUnderHomeWhenWineprefixIsUnset) {
  // With WINEPREFIX unset, drive C lies in .wine under HOME.
  ScopedEnv no_prefix("WINEPREFIX", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(native_path("C:\\brindex\\qtid"), fs::path("/home/someone/.wine/drive_c/brindex/qtid"));
}

TEST_F(Paths, ApplicationDataFolder) {
  ScopedEnv user("USER", "tester");
  // Folder 8 is the roaming application-data folder of $USER, given with a trailing separator; 5
  // gives an empty text.
  Text folder = get_special_folder(8);
  EXPECT_EQ(folder, "C:\\users\\tester\\AppData\\Roaming\\");
  EXPECT_EQ(native_path(folder + "s3_web\\brx"), c() / "users/tester/AppData/Roaming/s3_web/brx");
  EXPECT_EQ(get_special_folder(5), "");
}

TEST_F(Paths, ExistenceTests) {
  fs::create_directories(c() / "brindex/qtid/12");
  fs::create_directories(c() / "brindex/\xE4\xB8\xAD");
  fs::create_directories(c() / "locked");
  // A read-only folder still counts as existing.
  chmod((c() / "locked").c_str(), 0555);
  write_native(c() / "brindex/qtid/12/a.dll", "x");
  struct Case {
    Text path;
    bool directory, file;
  };
  // file_exists is also true for folders; only directory_exists tells the two kinds apart.
  const Case cases[] = {
      {"C:\\brindex", true, true},
      {"C:\\brindex/qtid/12", true, true},
      {"C:\\brindex/qtid/12/", true, true},
      {"C:\\brindex\\\xD6\xD0", true, true},
      {"C:\\locked", true, true},
      {"C:\\brindex/qtid/12/a.dll", false, true},
      {"C:\\brindex\\\\qtid\\12\\a.dll", false, true},
      {"C:\\brindex/qtid/13", false, false},
      {"", false, false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(directory_exists(item.path), item.directory) << item.path;
    EXPECT_EQ(file_exists(item.path), item.file) << item.path;
  }
}

TEST_F(Paths, CreateDirectoryMakesOneLevel) {
  // A second create fails because the folder exists, and a nested path fails without making its
  // missing parents.
  EXPECT_TRUE(create_directory("C:\\brindex"));
  EXPECT_TRUE(fs::is_directory(c() / "brindex"));
  EXPECT_FALSE(create_directory("C:\\brindex"));
  EXPECT_FALSE(create_directory("C:\\brindex/zqpfid/12"));
  EXPECT_FALSE(fs::exists(c() / "brindex/zqpfid"));
}

TEST_F(Paths, RemoveDirectoryTakesOnlyAnEmptyFolder) {
  fs::create_directories(c() / "brindex/zqpfid/12");
  fs::create_directories(c() / "brindex/zqpfid/13");
  write_native(c() / "brindex/zqpfid/13/m13", "kept");
  // Mixed separators and a different case still reach brindex/zqpfid/12.
  EXPECT_TRUE(remove_directory("C:\\brindex/\\ZQPFID/12"));
  EXPECT_FALSE(fs::exists(c() / "brindex/zqpfid/12"));
  // A folder that is not empty, a file and a missing folder all fail, and the file inside is kept.
  EXPECT_FALSE(remove_directory("C:\\brindex/zqpfid/13"));
  EXPECT_EQ(read_native(c() / "brindex/zqpfid/13/m13"), "kept");
  EXPECT_FALSE(remove_directory("C:\\brindex/zqpfid/13/m13"));
  EXPECT_FALSE(remove_directory("C:\\brindex/zqpfid/14"));
}

TEST_F(Paths, WriteReplacesWholeFileAndLeavesNothingElse) {
  fs::create_directory(c() / "brindex");
  // Content with a zero byte inside comes back byte for byte, and the shorter rewrite that follows
  // leaves none of the old bytes.
  EXPECT_TRUE(write_file_bytes("C:\\brindex\\a.bin", bytes_of(std::string("12\0 34", 6))));
  EXPECT_EQ(read_file_bytes("C:\\brindex/a.bin"), bytes_of(std::string("12\0 34", 6)));
  EXPECT_TRUE(write_file_bytes("C:\\brindex\\a.bin", bytes_of("z")));
  EXPECT_EQ(read_native(c() / "brindex/a.bin"), "z");
  EXPECT_TRUE(write_file_bytes("C:\\brindex\\empty", {}));
  EXPECT_TRUE(fs::is_regular_file(c() / "brindex/empty"));
  // Only a.bin and empty are there, so writing leaves no extra file beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(c() / "brindex"), fs::directory_iterator()), 2);

  // A write does not create missing parent folders.
  EXPECT_FALSE(write_file_bytes("C:\\missing\\a.bin", bytes_of("z")));
  EXPECT_FALSE(fs::exists(c() / "missing"));
  // A folder in the way is not replaced.
  fs::create_directory(c() / "brindex/dir");
  EXPECT_FALSE(write_file_bytes("C:\\brindex\\dir", bytes_of("z")));
  EXPECT_TRUE(fs::is_directory(c() / "brindex/dir"));
  // Three entries: a.bin, empty and dir.
  EXPECT_EQ(std::distance(fs::directory_iterator(c() / "brindex"), fs::directory_iterator()), 3);
}

TEST_F(Paths, ReadFailsEmpty) {
  fs::create_directory(c() / "brindex");
  // A missing file and a folder both read as no bytes, the same result an empty file would give.
  EXPECT_EQ(read_file_bytes("C:\\brindex\\none"), Bytes{});
  EXPECT_EQ(read_file_bytes("C:\\brindex"), Bytes{});
}

TEST_F(Paths, CopyAndDeleteFiles) {
  fs::create_directories(c() / "store");
  fs::create_directories(c() / "game/mount");
  write_native(c() / "store/skin.dll", "skin bytes");
  write_native(c() / "game/mount/skin.dll", "old");

  // The copy replaces an existing target.
  EXPECT_TRUE(copy_file("C:\\store\\skin.dll", "C:\\game\\mount\\skin.dll"));
  EXPECT_EQ(read_native(c() / "game/mount/skin.dll"), "skin bytes");
  // A missing source and a folder as source both fail and keep the target's earlier bytes.
  EXPECT_FALSE(copy_file("C:\\store\\none.dll", "C:\\game\\mount\\skin.dll"));
  EXPECT_FALSE(copy_file("C:\\store", "C:\\game\\mount\\skin.dll"));
  EXPECT_EQ(read_native(c() / "game/mount/skin.dll"), "skin bytes");
  EXPECT_FALSE(copy_file("C:\\store\\skin.dll", "C:\\game\\missing\\skin.dll"));

  // Many blocks long; the copy is byte-identical and leaves nothing beside it.
  std::string big;
  // Built from multiples of 7919 until past 5 MiB, so the content differs from block to block.
  for (int i = 0; big.size() < 5 * 1024 * 1024; ++i) {
    big += std::to_string(i * 7919LL) + ";";
  }
  write_native(c() / "store/big.dll", big);
  EXPECT_TRUE(copy_file("C:\\store\\big.dll", "C:\\game\\mount\\skin.dll"));
  // Comparing with == inside EXPECT_TRUE keeps googletest from printing two 5 MiB strings on
  // failure.
  EXPECT_TRUE(read_native(c() / "game/mount/skin.dll") == big);
  EXPECT_EQ(std::distance(fs::directory_iterator(c() / "game/mount"), fs::directory_iterator()), 1);

  // delete_file takes only files: a second call on the same path fails, and so does a call on a
  // folder.
  EXPECT_TRUE(delete_file("C:\\game/mount/skin.dll"));
  EXPECT_FALSE(fs::exists(c() / "game/mount/skin.dll"));
  EXPECT_FALSE(delete_file("C:\\game/mount/skin.dll"));
  EXPECT_FALSE(delete_file("C:\\game\\mount"));
  EXPECT_TRUE(fs::is_directory(c() / "game/mount"));
}

TEST_F(Paths, DeleteDirectoryTree) {
  fs::create_directories(c() / "brindex/pfxid/7/hero_7");
  write_native(c() / "brindex/pfxid/7/hero_7/a", "1");
  write_native(c() / "brindex/b", "2");
  // Removes the tree with its nested files; the call fails once the tree is gone, and on a file,
  // which is left in place.
  EXPECT_TRUE(delete_directory_tree("C:\\brindex"));
  EXPECT_FALSE(fs::exists(c() / "brindex"));
  EXPECT_FALSE(delete_directory_tree("C:\\brindex"));
  write_native(c() / "file", "3");
  EXPECT_FALSE(delete_directory_tree("C:\\file"));
  EXPECT_TRUE(fs::exists(c() / "file"));
}

TEST_F(Paths, FolderSizeCountsEveryFileBelow) {
  fs::create_directories(c() / "brindex/qtid/5");
  write_native(c() / "brindex/a", "123");
  write_native(c() / "brindex/qtid/5/b", "12345");
  // 3 + 5 = 8 bytes across two levels; a missing folder gives 0.
  EXPECT_EQ(folder_size("C:\\brindex"), 8);
  EXPECT_EQ(folder_size("C:\\brindex\\qtid"), 5);
  EXPECT_EQ(folder_size("C:\\nothing"), 0);
}

TEST_F(Paths, FolderSizeSkipsWhatItCannotRead) {
  fs::create_directories(c() / "brindex/qtid/5");
  write_native(c() / "brindex/a", "123");
  write_native(c() / "brindex/qtid/5/b", "12345");
  // If the size followed the dangling link, the link to a.dll or the loop back to qtid, the total
  // would change or the walk would not end; the sum stays 8.
  fs::create_symlink(c() / "brindex/gone", c() / "brindex/dangling");
  // Links are not followed, neither to files nor to folders.
  fs::create_symlink(c() / "brindex/a", c() / "brindex/qtid/link");
  fs::create_directory_symlink(c() / "brindex/qtid", c() / "brindex/loop");
  EXPECT_EQ(folder_size("C:\\brindex"), 8);
  write_native(c() / "file", "x");
  // A file rather than a folder gives 0.
  EXPECT_EQ(folder_size("C:\\file"), 0);
}

TEST_F(Paths, FolderSizeOfAFolderThatCannotBeListed) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not stop the super-user";
  }
  fs::create_directories(c() / "brindex/locked");
  write_native(c() / "brindex/a", "123");
  write_native(c() / "brindex/locked/b", "12345");
  chmod((c() / "brindex/locked").c_str(), 0);
  // Below the root, the unreadable folder is skipped, giving 3; as the root itself it gives -1.
  EXPECT_EQ(folder_size("C:\\brindex"), 3);
  EXPECT_EQ(folder_size("C:\\brindex\\locked"), -1);
  chmod((c() / "brindex/locked").c_str(), 0755);
}

} // namespace
