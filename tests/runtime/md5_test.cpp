/*
 * Checks data_md5_hex against known MD5 digests, and file_md5_hex against the digest of the same
 * bytes held in memory. Both give lowercase hex. file_md5_hex gives an empty text for a missing
 * path or a folder.
 */
#include "runtime/md5.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/wine_prefix.h"

namespace {

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(Md5, KnownVectors) {
  const std::pair<std::string, Text> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string("\0\xFF", 2), "d07d34efac6328007ad67c7e0a985e00"},
  };
  for (const auto& [data, digest] : cases) {
    EXPECT_EQ(data_md5_hex(bytes_of(data)), digest) << data;
  }
}

TEST(Md5, FileDigestEqualsDigestOfItsBytes) {
  WinePrefix prefix;
  // Several read blocks long, with content that differs from block to block.
  std::string content;
  // Appending "0,1,2,..." until past 3 MiB plus 17 bytes makes the blocks differ and leaves a
  // partial last block.
  for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i) {
    content += std::to_string(i) + ",";
  }
  std::ofstream(prefix.drive_c() / "big.bin", std::ios::binary) << content;
  // An empty file still has a digest, that of no data, which sets it apart from the empty text for
  // a missing file or a folder.
  std::ofstream(prefix.drive_c() / "empty.bin", std::ios::binary);
  std::filesystem::create_directory(prefix.drive_c() / "folder");

  EXPECT_EQ(file_md5_hex("C:\\big.bin"), data_md5_hex(bytes_of(content)));
  EXPECT_EQ(file_md5_hex("C:\\empty.bin"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(file_md5_hex("C:\\missing.bin"), "");
  EXPECT_EQ(file_md5_hex("C:\\folder"), "");
}

} // namespace
