/*
 * Checks that scrambling a password is its own inverse, that the stored form fits on one line of a
 * configuration file, and that the mask can be replaced. The mask is shared by the whole process,
 * so the test that changes it has to restore the default before it ends.
 */
#include "password_scrambler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PasswordScrambler, ScramblingTwiceGivesTheTextBack) {
  const std::string texts[] = {"", "s3cret", std::string("with\0nul", 8), std::string(83, 'x'),
                               std::string(90, 'y'), "\xCF\xE0\xF0\xEE\xEB\xFC"};
  for (const auto &t : texts) {
    EXPECT_EQ(gw::ScramblePassword(gw::ScramblePassword(t)), t);
    if (!t.empty()) {
      EXPECT_NE(gw::ScramblePassword(t), t);
    }
  }
  // Bytes past the mask's 83 are left as they are.
  const std::string longer(90, 'y');
  EXPECT_EQ(gw::ScramblePassword(longer).substr(83), longer.substr(83));
}

TEST(PasswordScrambler, StoredTextHoldsNoLineBreaksAndReadsBack) {
  struct Case {
    std::string password;
    bool hex;
  };
  const Case cases[] = {
      {"s3cret with space", false},
      {"quote\"and\\back", false},
      {"\xCF\xE0\xF0\xEE\xEB\xFC", true},  // Cyrillic bytes may scramble to control bytes
      {std::string("a\nb", 3), true},
      {std::string(84, 'z'), true},  // past the mask: the tail would stay clear otherwise
  };
  for (const auto &c : cases) {
    const std::string stored = gw::StoredPasswordText(c.password);
    EXPECT_EQ(stored.rfind("hex:", 0) == 0, c.hex) << c.password;
    for (unsigned char b : stored) {
      EXPECT_GE(b, 0x20) << c.password;
      EXPECT_NE(b, 0x7F);
    }
    std::string back;
    ASSERT_TRUE(gw::PasswordFromStoredText(stored, back));
    EXPECT_EQ(back, c.password);
  }
  std::string out;
  // An odd number of digits and characters that aren't hex digits are both refused.
  EXPECT_FALSE(gw::PasswordFromStoredText("hex:ABC", out));
  EXPECT_FALSE(gw::PasswordFromStoredText("hex:zz", out));
}

TEST(PasswordScrambler, MaskIsASettingWithTheBuiltInDefault) {
  const std::string before = gw::ScramblePassword("abc");
  EXPECT_FALSE(gw::SetPasswordMask("00"));
  // 166 hex digits make the 83 bytes a mask must have; the short "00" already failed on its
  // length.
  EXPECT_FALSE(gw::SetPasswordMask(std::string(166, '0')));  // high bit required
  EXPECT_TRUE(gw::SetPasswordMask(std::string(166, 'F')));
  // With every mask byte 0xFF each bit flips: 'a' is 0x61 and becomes 0x9E.
  EXPECT_EQ(gw::ScramblePassword("abc"), "\x9E\x9D\x9C");
  // An empty text brings the built-in mask back.
  EXPECT_TRUE(gw::SetPasswordMask(""));
  EXPECT_EQ(gw::ScramblePassword("abc"), before);
}

}  // namespace
