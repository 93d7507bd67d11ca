#include "runtime/text.h"

#include <gtest/gtest.h>

TEST(Text, GbkConstantsAndBack) {
  EXPECT_EQ(gbk("替换"), "\xCC\xE6\xBB\xBB");
  EXPECT_EQ(&gbk("替换"), &gbk("替换"));
  EXPECT_EQ(utf8_from_gbk("\xCC\xE6\xBB\xBB"), "替换");
  EXPECT_EQ(gbk("abc"), "abc");
}

TEST(Text, CharactersGbkLacksBecomeQuestionMarks) {
  EXPECT_EQ(gbk_from_utf8("a\xF0\x9F\x98\x80z"), "a?z");
  EXPECT_EQ(gbk_from_utf8("\x80"), "?");
  // CP936 keeps 0x80 as the euro sign, as Windows does.
  EXPECT_EQ(utf8_from_gbk("\x80"), "€");
}
