// Send options: boxes from the flags, codes from the boxes, and the notice box texts.
#include <gtest/gtest.h>

#include "model/send_options_model.h"
#include "tmrsmime.h"

namespace {

// Expected outcome for one flag word: the state of the two boxes and the code that
// send_options_headless_choice gives for the same flags.
struct FlagsCase {
  DWORD flags;
  bool signed_checked, signed_enabled, encrypted_checked, encrypted_enabled;
  int headless_choice;
};

class SendOptionsFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(SendOptionsFlags, BoxesAndHeadlessChoice) {
  const FlagsCase &c = GetParam();
  const tmrui::SendOptionsModel m = tmrui::send_options_from_flags(c.flags);
  EXPECT_EQ(m.signed_checked, c.signed_checked);
  EXPECT_EQ(m.signed_enabled, c.signed_enabled);
  EXPECT_EQ(m.encrypted_checked, c.encrypted_checked);
  EXPECT_EQ(m.encrypted_enabled, c.encrypted_enabled);
  EXPECT_EQ(tmrui::send_options_headless_choice(c.flags), c.headless_choice);
}

// For the signed box 0x8 checks it and leaves it enabled, while 0x10 checks and disables it; 0x1
// and 0x2 do the same for the encrypted box. 0x12 is 0x10 with 0x2, so both boxes are checked and
// locked and the choice is 0x3. 0x20 touches neither box.
INSTANTIATE_TEST_SUITE_P(
    Flags, SendOptionsFlags,
    ::testing::Values(FlagsCase{0x0, false, true, false, true, 0},
                      FlagsCase{0x8, true, true, false, true, MHD_SIGNED_DATA},
                      FlagsCase{0x10, true, false, false, true, MHD_SIGNED_DATA},
                      FlagsCase{0x1, false, true, true, true, MHD_ENCRYPTED_DATA},
                      FlagsCase{0x2, false, true, true, false, MHD_ENCRYPTED_DATA},
                      FlagsCase{0x12, true, false, true, false, 0x3},
                      FlagsCase{0x9, true, true, true, true, 0x3},
                      FlagsCase{0x20, false, true, false, true, 0}));

// The first argument contributes 0x2 and the second 0x1. The two rows with a single true value
// would fail if the arguments were swapped. These result codes are numbered differently from the
// input flags above, where 0x2 concerns the encrypted box.
TEST(SendOptionsChoice, Codes) {
  EXPECT_EQ(tmrui::send_options_choice(false, false), 0);
  EXPECT_EQ(tmrui::send_options_choice(true, false), 0x2);
  EXPECT_EQ(tmrui::send_options_choice(false, true), 0x1);
  EXPECT_EQ(tmrui::send_options_choice(true, true), 0x3);
}

TEST(NotifyBox, TextsAndIcons) {
  struct Case {
    DWORD flags;
    const char *text;
    int icon;
  } cases[] = {{0x0, "Send plain text message.", 1015},
               {0x1, "Send encrypted message.", 1016},
               {0x2, "Send signed message.", 1017},
               {0x3, "Send signed and encrypted message.", 1018},
               {0x10, "Save plain text message.", 1015},
               {0x13, "Save signed and encrypted message.", 1018},
               {0x7, "Send signed and encrypted message.", 1018}};
  // The low two bits pick the content and the icon, which is 1015 plus their value: 0x13 & 3 is 3,
  // giving 1018. Bit 0x10 turns "Send" into "Save" without changing the icon, and 0x7 shows that
  // bit 0x4 has no effect.
  for (const Case &c : cases) {
    const tmrui::NotifyBoxModel m = tmrui::notify_box_from_flags(c.flags, false);
    EXPECT_EQ(m.text, c.text) << c.flags;
    EXPECT_EQ(m.icon, c.icon) << c.flags;
    EXPECT_EQ(m.caption, "Secure system");
  }
  // "Сообщение будет сохранено в зашифрованном и подписанном виде."
  EXPECT_EQ(tmrui::notify_box_from_flags(0x13, true).text,
            "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xE1\xF3\xE4\xE5\xF2 \xF1\xEE\xF5\xF0\xE0"
            "\xED\xE5\xED\xEE \xE2 \xE7\xE0\xF8\xE8\xF4\xF0\xEE\xE2\xE0\xED\xED\xEE\xEC \xE8 "
            "\xEF\xEE\xE4\xEF\xE8\xF1\xE0\xED\xED\xEE\xEC \xE2\xE8\xE4\xE5.");
}

}  // namespace
