/*
 * Tests zip_extract_to_folder by writing archives with minizip into the item folder under a
 * WinePrefix, then checking exactly which files and folders exist afterwards. Entry describes one
 * archive member, write_zip builds pack.zip from a list of them, and the fixture extracts it
 * through a Windows-style path while collecting every progress percent. The cases cover how names
 * are read depending on the UTF-8 flag, matching existing names regardless of case, progress
 * steps, names that would escape the folder, damaged or cut archives and their rollback, and
 * announced sizes that disagree with the content.
 */
#include "runtime/zip_extract.h"

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/wine_prefix.h"

namespace fs = std::filesystem;

namespace {

// One archive member. method 0 stores the data uncompressed; Z_DEFLATED compresses it.
struct Entry {
  std::string name; // bytes as stored in the archive
  std::string data;
  // Sets general purpose bit 11 (1 << 11) in write_zip, which marks the name as UTF-8; without it,
  // the extractor reads the name as GBK.
  bool utf8_flag = false;
  int method = Z_DEFLATED;
  // For an entry stored raw: the size and CRC its headers announce.
  std::optional<uint64_t> claimed_size = std::nullopt;
};

// Produces raw deflate, meaning negative window bits and no zlib header or trailer, which is the
// form a zip member carries. The output buffer is sized by deflateBound, so one Z_FINISH call
// completes the stream, and total_out trims the buffer to what was written.
std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Entries with claimed_size are opened raw and closed with zipCloseFileInZipRaw64. Their headers
// then announce claimed_size as the uncompressed size, with the CRC of the real data, so a test
// can make the announced size disagree with what the content inflates to. Other entries are
// compressed or stored by minizip itself. A failed ASSERT here only ends this helper; the calling
// test goes on.
void write_zip(const fs::path& path, const std::vector<Entry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const Entry& entry : entries) {
    bool raw = entry.claimed_size.has_value();
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, entry.method, Z_DEFAULT_COMPRESSION, raw ? 1 : 0,
                                      -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                      entry.utf8_flag ? 1 << 11 : 0, 1),
              ZIP_OK);
    // A raw member must receive bytes that are already compressed, because minizip writes them
    // unchanged.
    std::string payload = raw ? raw_deflate(entry.data) : entry.data;
    zipWriteInFileInZip(zip, payload.data(), static_cast<unsigned>(payload.size()));
    if (raw) {
      uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                        static_cast<uInt>(entry.data.size()));
      zipCloseFileInZipRaw64(zip, *entry.claimed_size, crc);
    } else {
      zipCloseFileInZip(zip);
    }
  }
  zipClose(zip, nullptr);
}

std::string read_native(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ZipExtract : public ::testing::Test {
protected:
  void SetUp() override { fs::create_directories(item()); }
  // The extraction target; extract_written names this same folder as C:\brindex/qtid/12/.
  fs::path item() const { return prefix.drive_c() / "brindex/qtid/12"; }

  // Extracts the archive written from `entries` into the item folder.
  bool extract(const std::vector<Entry>& entries) {
    write_zip(item() / "pack.zip", entries);
    return extract_written();
  }
  bool extract_written() {
    percents.clear();
    // Passes the archive and folder as C: paths with mixed separators, so the extractor has to map
    // drive C to prefix.drive_c() and accept both slash kinds. percents is cleared first, so each
    // call's progress stands alone.
    return zip_extract_to_folder("C:\\brindex/qtid/12/pack.zip", "C:\\brindex/qtid/12/",
                                 [this](int percent) { percents.push_back(percent); });
  }

  // Every file and folder under the prefix, relative to drive_c.
  std::set<std::string> everything() const {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(prefix.root())) {
      // drive_c itself appears as ".", and anything outside drive_c would show with "..".
      // Comparing the whole set therefore also proves nothing was written beside the item folder.
      found.insert(fs::relative(entry.path(), prefix.drive_c()).string());
    }
    return found;
  }

  WinePrefix prefix;
  std::vector<int> percents;
};

// Names without the flag are read as GBK, and names with it as UTF-8; both end up as UTF-8 on
// disk. A backslash that is the second byte of a GBK pair stays part of the name, while other
// backslashes separate folders. "Res\UI\Old.txt" lands on the existing res/ui/old.txt regardless
// of case and overwrites it. A name ending in "/" makes an empty folder.
TEST_F(ZipExtract, WritesNamesAsTheirFlagSaysWithSubFolders) {
  fs::create_directories(item() / "res/ui");
  std::ofstream(item() / "res/ui/old.txt") << "old";
  EXPECT_TRUE(extract({
      {"\xD6\xD0\xCE\xC4/a.txt", "gbk"},                // GBK, no flag
      {"\xE6\x97\xA5\xE6\x9C\xAC/b.txt", "utf8", true}, // UTF-8 with the flag
      {"\x95\x5C.txt", "trail byte"},                   // 0x5C inside a GBK pair
      {"Res\\UI\\Old.txt", "new", false, 0},            // lands in the existing res/ui
      {"empty/", ""},
  }));
  EXPECT_EQ(read_native(item() / "\xE4\xB8\xAD\xE6\x96\x87/a.txt"), "gbk");
  EXPECT_EQ(read_native(item() / "\xE6\x97\xA5\xE6\x9C\xAC/b.txt"), "utf8");
  EXPECT_EQ(read_native(item() / "\xE6\x98\x9E.txt"), "trail byte");
  EXPECT_EQ(read_native(item() / "res/ui/old.txt"), "new");
  EXPECT_TRUE(fs::is_directory(item() / "empty"));
  EXPECT_EQ(everything(),
            (std::set<std::string>{".", "brindex", "brindex/qtid", "brindex/qtid/12",
                                   "brindex/qtid/12/pack.zip", "brindex/qtid/12/res",
                                   "brindex/qtid/12/res/ui", "brindex/qtid/12/res/ui/old.txt",
                                   "brindex/qtid/12/\xE4\xB8\xAD\xE6\x96\x87",
                                   "brindex/qtid/12/\xE4\xB8\xAD\xE6\x96\x87/a.txt",
                                   "brindex/qtid/12/\xE6\x97\xA5\xE6\x9C\xAC",
                                   "brindex/qtid/12/\xE6\x97\xA5\xE6\x9C\xAC/b.txt",
                                   "brindex/qtid/12/\xE6\x98\x9E.txt", "brindex/qtid/12/empty"}));
}

TEST_F(ZipExtract, NamesDifferingOnlyInCaseMeetInWhatIsThereOrWasExtractedFirst) {
  fs::create_directories(item() / "Res");
  EXPECT_TRUE(extract({
      {"RES/a.txt", "into the existing folder"},
      {"Dir/b.txt", "first"},
      {"DIR/B.TXT", "second"},
      {"dir/C.txt", "c"},
      {"dir/c.TXT", "c again"},
  }));
  EXPECT_EQ(read_native(item() / "Res/a.txt"), "into the existing folder");
  EXPECT_EQ(read_native(item() / "Dir/b.txt"), "second");
  EXPECT_EQ(read_native(item() / "Dir/C.txt"), "c again");
  EXPECT_EQ(everything(),
            (std::set<std::string>{".", "brindex", "brindex/qtid", "brindex/qtid/12",
                                   "brindex/qtid/12/pack.zip", "brindex/qtid/12/Res",
                                   "brindex/qtid/12/Res/a.txt", "brindex/qtid/12/Dir",
                                   "brindex/qtid/12/Dir/b.txt", "brindex/qtid/12/Dir/C.txt"}));
}

// Before each entry, progress is its index times 100 over the entry count, then 100 once all are
// done. Four entries give 0, 25, 50, 75, 100.
TEST_F(ZipExtract, ReportsEachEntryThenHundred) {
  EXPECT_TRUE(extract({{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}}));
  EXPECT_EQ(percents, (std::vector<int>{0, 25, 50, 75, 100}));
}

// Each name but the last would resolve outside the item folder, through "..", a leading slash or
// backslash, or a drive letter with or without a slash, and is skipped without failing the
// extraction. The existing sub folder lets "sub/../../" climb through a real folder. "./kept.txt"
// stays inside and is written.
TEST_F(ZipExtract, SkipsEntriesThatWouldLandOutside) {
  fs::create_directories(item() / "sub");
  EXPECT_TRUE(extract({
      {"../evil.txt", "x"},
      {"sub/../../evil2.txt", "x"},
      {"/abs.txt", "x"},
      {"\\abs2.txt", "x"},
      {"C:/drive.txt", "x"},
      {"c:drive2.txt", "x"},
      {"..\\evil3.txt", "x", true},
      {"./kept.txt", "kept"},
  }));
  EXPECT_EQ(read_native(item() / "kept.txt"), "kept");
  EXPECT_EQ(everything(), (std::set<std::string>{".", "brindex", "brindex/qtid", "brindex/qtid/12",
                                                 "brindex/qtid/12/pack.zip", "brindex/qtid/12/sub",
                                                 "brindex/qtid/12/kept.txt"}));
  EXPECT_EQ(percents.back(), 100);
}

// Three kinds of damage, tried on the same path; none of them may leave a file behind.
TEST_F(ZipExtract, DamagedArchivesStopWithoutAFile) {
  std::string content(100000, 'A');
  write_zip(item() / "pack.zip", {{"first.txt", "1"}, {"stored.bin", content, false, 0}});
  std::string archive = read_native(item() / "pack.zip");

  // Bytes changed inside the stored content: its CRC no longer holds.
  std::string changed = archive;
  // Finds the stored entry by its first 100 bytes. Method 0 keeps the content uncompressed inside
  // the archive, so it can be overwritten in place, which breaks only the CRC.
  changed.replace(changed.find(content.substr(0, 100)), 100, std::string(100, 'B'));
  std::ofstream(item() / "pack.zip", std::ios::binary) << changed;
  EXPECT_FALSE(extract_written());
  EXPECT_FALSE(fs::exists(item() / "first.txt")) << "what came before the damage is taken back";
  EXPECT_FALSE(fs::exists(item() / "stored.bin"));
  // Progress reached 50 at the second entry and still ends with 100, even though that entry
  // failed.
  EXPECT_EQ(percents, (std::vector<int>{0, 50, 100}));

  // Cut in half: the directory at its end is gone.
  std::ofstream(item() / "pack.zip", std::ios::binary) << archive.substr(0, archive.size() / 2);
  EXPECT_FALSE(extract_written());
  // Only the final 100 is reported: the directory at the archive's end is read before any entry,
  // so a cut archive fails before the first entry.
  EXPECT_EQ(percents, std::vector<int>{100});

  // Not an archive at all, or none.
  std::ofstream(item() / "pack.zip", std::ios::binary) << "not a zip";
  EXPECT_FALSE(extract_written());
  fs::remove(item() / "pack.zip");
  EXPECT_FALSE(extract_written());
  EXPECT_EQ(percents, std::vector<int>{100});
  EXPECT_EQ(everything(),
            (std::set<std::string>{".", "brindex", "brindex/qtid", "brindex/qtid/12"}));
}

// After a failure, extraction removes the files it created, the file it overwrote and the folders
// it created, but keeps files and folders that existed beforehand. In the second case, extraction
// fails because notes.txt is a file where a folder must go.
TEST_F(ZipExtract, AFailedExtractionTakesBackWhatItWroteAndNothingElse) {
  const std::string content(100000, 'A');
  struct Case {
    const char* failure;
    std::vector<Entry> last_entries; // after those every case shares
  };
  const Case cases[] = {
      {"last entry damaged", {{"stored.bin", content, false, 0}}},
      {"a file where a folder must go", {{"notes.txt/c.txt", "c"}, {"d.txt", "d"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    fs::remove_all(item());
    fs::create_directories(item() / "res/ui");
    std::ofstream(item() / "res/ui/old.txt") << "old";
    std::ofstream(item() / "notes.txt") << "kept";
    std::vector<Entry> entries = {
        {"new/deep/a.txt", "a"},
        {"res/ui/old.txt", "overwritten"},
        {"res/ui/made/b.txt", "b"},
        {"empty/", ""},
    };
    entries.insert(entries.end(), c.last_entries.begin(), c.last_entries.end());
    write_zip(item() / "pack.zip", entries);
    std::string archive = read_native(item() / "pack.zip");
    // Only the first case carries the 100000-byte stored content; in the second, find gives npos
    // and the archive stays as written.
    const size_t stored = archive.find(content.substr(0, 100));
    if (stored != std::string::npos) {
      archive.replace(stored, 100, std::string(100, 'B'));
      std::ofstream(item() / "pack.zip", std::ios::binary) << archive;
    }

    EXPECT_FALSE(extract_written());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(read_native(item() / "notes.txt"), "kept");
    EXPECT_EQ(everything(),
              (std::set<std::string>{".", "brindex", "brindex/qtid", "brindex/qtid/12",
                                     "brindex/qtid/12/pack.zip", "brindex/qtid/12/notes.txt",
                                     "brindex/qtid/12/res", "brindex/qtid/12/res/ui"}))
        << "the file it wrote over goes too; the folders that were there stay";
  }
}

// claimed_size 10 for 100000 zero bytes that inflate well past it, then 1000 for four bytes that
// fall short. Both are refused, and no file is left.
TEST_F(ZipExtract, ContentOfAnotherSizeThanAnnouncedIsNotWritten) {
  // More than the headers say (a bomb in disguise), then less.
  EXPECT_FALSE(extract({{"bomb.bin", std::string(100000, '\0'), false, Z_DEFLATED, 10}}));
  EXPECT_FALSE(fs::exists(item() / "bomb.bin"));
  EXPECT_FALSE(extract({{"short.bin", "tiny", false, Z_DEFLATED, 1000}}));
  EXPECT_FALSE(fs::exists(item() / "short.bin"));
}

// Two entries announcing 3 GiB each add up to 6 GiB, over 4 GiB. The archive is refused before any
// entry, so progress shows only 100 and before.txt is never written.
TEST_F(ZipExtract, ArchiveAnnouncingMoreThanFourGibibytesIsNotExtracted) {
  uint64_t three_gib = uint64_t{3} << 30;
  EXPECT_FALSE(extract({{"before.txt", "b"},
                        {"big1.bin", "tiny", false, Z_DEFLATED, three_gib},
                        {"big2.bin", "tiny", false, Z_DEFLATED, three_gib}}));
  EXPECT_EQ(percents, std::vector<int>{100});
  EXPECT_EQ(everything(), (std::set<std::string>{".", "brindex", "brindex/qtid", "brindex/qtid/12",
                                                 "brindex/qtid/12/pack.zip"}));
}

} // namespace
