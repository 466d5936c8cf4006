// ZCOM_SafeText: peer text for one log or reply line.
#include <gtest/gtest.h>

#include <string>

#include "zcom_text.h"

namespace {

// Feeds peer text through the masking and cutting function, first by its string wrapper and then
// by the C call with small, null and zero-sized buffers.
TEST(SafeText, ControlBytesMaskedLineEndsDroppedLongTextCut) {
  struct Case {
    std::string text;
    size_t max;
    std::string safe;
  } cases[] = {
      {std::string("a\0b\027c\177\r\n", 8), 100, "a?b?c?"},
      {"one\r\ntwo\r\n\r\n", 100, "one??two"},
      {"abcdef", 3, "abc..."},
      {"abc", 3, "abc"},
      {"\r\n", 10, ""},
      {"\xE0\xE1\xE2", 10, "\xE0\xE1\xE2"},  // windows-1251 letters stay
  };
  for (const auto &c : cases) EXPECT_EQ(zcom_safe_text(c.text, c.max), c.safe) << c.text;
}

TEST(SafeText, SmallBufferGetsATerminatedPrefixAndTheFullLength) {
  char out[4] = {'x', 'x', 'x', 'x'};
  // Cut at 5 the text becomes "a?bcd...", 8 characters. The buffer of 4 holds three of them and
  // the terminator, while the return value still tells the full length.
  EXPECT_EQ(ZCOM_SafeText("a\tbcdef", 7, 5, out, sizeof out), 8u);
  EXPECT_STREQ(out, "a?b");
  EXPECT_EQ(ZCOM_SafeText(nullptr, 5, 5, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ZCOM_SafeText("abc", 3, 5, nullptr, 0), 3u);
}

}  // namespace
