#include "runtime/code_page.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

Bytes bytes(std::initializer_list<unsigned char> list) {
  return Bytes(list);
}

TEST(CodePage, TextToUtf16) {
  EXPECT_EQ(text_to_utf16(""), Bytes{});
  EXPECT_EQ(text_to_utf16("ab"), bytes({0x61, 0, 0x62, 0, 0, 0}));
  EXPECT_EQ(text_to_utf16("ab", true), bytes({0x61, 0, 0x62, 0}));
  EXPECT_EQ(text_to_utf16("\xD6\xD0"), bytes({0x2D, 0x4E, 0, 0}));
  // A text ends at its first zero byte.
  EXPECT_EQ(text_to_utf16(Text("a\0b", 3)), bytes({0x61, 0, 0, 0}));
}

TEST(CodePage, Utf16ToText) {
  EXPECT_EQ(utf16_to_text(bytes({0x61, 0, 0x62})), "a"); // odd last byte ignored
  EXPECT_EQ(utf16_to_text(bytes({0x61, 0, 0x62, 0})), "ab");
  EXPECT_EQ(utf16_to_text(bytes({})), "");
  EXPECT_EQ(utf16_to_text(bytes({0x2D, 0x4E, 0, 0, 0x61, 0})), "\xD6\xD0");
  // A character GBK lacks (U+1F600) becomes "?".
  EXPECT_EQ(utf16_to_text(bytes({0x3D, 0xD8, 0x00, 0xDE, 0x7A, 0})), "?z");
  // Decomposed pinyin letters become the GBK letters: a + acute, u + diaeresis + macron.
  EXPECT_EQ(utf16_to_text(bytes({0x61, 0, 0x01, 0x03, 0x75, 0, 0x08, 0x03, 0x04, 0x03})),
            "\xA8\xA2\xA8\xB5");
}

TEST(CodePage, TextToUtf16InCodePage) {
  EXPECT_EQ(text_to_utf16_in_codepage(""), bytes({0, 0}));
  EXPECT_EQ(text_to_utf16_in_codepage("ab", 936), bytes({0x61, 0, 0x62, 0, 0, 0}));
  // The buffer is sized from the text read as GBK: UTF-8 leaves spare zero units.
  Bytes units = text_to_utf16_in_codepage("\xE4\xB8\xAD");
  ASSERT_GE(units.size(), 4u);
  EXPECT_EQ(Bytes(units.begin(), units.begin() + 4), bytes({0x2D, 0x4E, 0, 0}));
  EXPECT_EQ(Bytes(units.begin() + 4, units.end()), Bytes(units.size() - 4, 0));
  // An unknown code page leaves the zero-filled buffer.
  EXPECT_EQ(text_to_utf16_in_codepage("ab", 12345), Bytes(6, 0));
}

TEST(CodePage, Utf16ToTextInCodePage) {
  EXPECT_EQ(utf16_to_text_in_codepage(bytes({0x61, 0, 0, 0}), 936), "a");
  EXPECT_EQ(utf16_to_text_in_codepage(bytes({0x2D, 0x4E, 0, 0}), 65001), "\xE4\xB8\xAD");
  EXPECT_EQ(utf16_to_text_in_codepage(bytes({})), "");
  // Without a zero unit the spare spaces of the buffer stay.
  EXPECT_EQ(utf16_to_text_in_codepage(bytes({0x61, 0, 0x62, 0}), 936), "ab  ");
  EXPECT_EQ(utf16_to_text_in_codepage(bytes({0x61, 0, 0, 0}), 12345), "    ");
}

TEST(CodePage, Utf8ToGbk) {
  const std::pair<Text, Text> cases[] = {
      {"\xE4\xB8\xAD", "\xD6\xD0"},
      {"", ""},
      {"a\xE4\xB8\xAD"
       "b",
       "a\xD6\xD0"
       "b"},
      {"57", "57"},
      {"\xF0\x9F\x98\x80", "?"},
  };
  for (const auto& [utf8, gbk_text] : cases) {
    EXPECT_EQ(utf8_to_gbk(utf8), gbk_text) << utf8;
  }
}

TEST(CodePage, ConvertCharsetKnowsItsCharsets) {
  EXPECT_EQ(convert_charset("caf\xC3\xA9", "UTF-8", "ISO-8859-1", "?", "?"), "caf\xE9");
  EXPECT_EQ(convert_charset("a\xFF"
                            "b",
                            "UTF-8", "CP936", "!", "?"),
            "a!b");
  // Malformed UTF-8 (a surrogate, an overlong form) is bad input byte by byte.
  EXPECT_EQ(convert_charset("\xED\xA0\x80"
                            "A\xC0\xAF",
                            "UTF-8", "UTF-16LE", std::string_view("\xFD\xFF", 2), "?"),
            std::string("\xFD\xFF\xFD\xFF\xFD\xFF"
                        "A\0\xFD\xFF\xFD\xFF",
                        12));
  EXPECT_EQ(convert_charset("x", "NO-SUCH-CHARSET", "UTF-8", "?", "?"), std::nullopt);
}

TEST(CodePage, ConvertersStartEachTextAfresh) {
  // A stateful charset: a text left in its double-byte mode must not change how
  // the next text starts.
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";
  auto first = convert_charset(nihon, "UTF-8", "ISO-2022-JP", "?", "?");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->substr(0, 3), "\x1B$B");
  EXPECT_EQ(convert_charset(nihon, "UTF-8", "ISO-2022-JP", "?", "?"), first);
  // A conversion stopped by bad input leaves nothing behind for the next one.
  EXPECT_EQ(convert_charset("\xE4\xB8", "UTF-8", "CP936", "!", "?"), "!!");
  EXPECT_EQ(convert_charset("\xE4\xB8\xAD", "UTF-8", "CP936", "!", "?"), "\xD6\xD0");
}

TEST(CodePage, ThreadsConvertAtTheSameTime) {
  std::vector<std::thread> threads;
  std::vector<Text> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      for (int round = 0; round < 50; ++round) {
        results[i] = utf8_to_gbk("a\xE4\xB8\xAD") + utf16_to_text(text_to_utf16("\xD6\xD0"));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const Text& result : results) {
    EXPECT_EQ(result, "a\xD6\xD0\xD6\xD0");
  }
}

} // namespace
