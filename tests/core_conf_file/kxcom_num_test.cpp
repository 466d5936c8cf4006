// Whole-file helpers and number texts.
#include <sys/stat.h>

#include <cstring>

#include "../common_conf/conf_test_util.h"
#include "kxcom_file.h"
#include "num_text.h"

namespace {

// Checks the whole-file read and write helpers on files in a temporary folder, and the conversions
// between numbers and text on tables of cases. The file helpers report through a return code and,
// for failed system calls, through stack entries, so that fixture clears the stack around each
// test. The number functions have no error code: a failure shows only as a special value or an
// empty text.
class Kxcom : public ::testing::Test {
 protected:
  void SetUp() override { ZMSTACK_Clear(3); }
  void TearDown() override { ZMSTACK_Clear(3); }
  TempDir dir;
};

TEST_F(Kxcom, ReadFileEx) {
  const std::string f = dir.file("ten");
  write_text(f, "0123456789");
  uint32_t len = 0;
  // A null buffer asks for the size: `len` receives 10, and the code is not accompanied by a stack
  // entry.
  EXPECT_EQ(KXCOM_ReadFileEx(f.c_str(), &len, nullptr), ZE_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 10u);
  EXPECT_TRUE(stack_codes(1).empty());
  char buf[16] = {};
  len = 10;
  EXPECT_EQ(KXCOM_ReadFileEx(f.c_str(), &len, buf), 0u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  // One byte short: nothing is cut off silently, and `len` is set to the size needed so that the
  // caller can retry.
  len = 9;
  EXPECT_EQ(KXCOM_ReadFileEx(f.c_str(), &len, buf), ZE_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 10u);
}

TEST_F(Kxcom, ReadFileExFailures) {
  const std::string empty = dir.file("empty");
  write_text(empty, "");
  char buf[4];
  uint32_t len = sizeof buf;
  // Reading an empty file counts as a failed fread, not as a success with zero bytes.
  EXPECT_EQ(KXCOM_ReadFileEx(empty.c_str(), &len, buf), ZE_STEP_FAILED);
  auto entries = stack_entries(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(std::strstr(entries[0].text, "fread"), nullptr);
  ZMSTACK_Clear(1);

  const std::string missing = dir.file("missing");
  len = sizeof buf;
  EXPECT_EQ(KXCOM_ReadFileEx(missing.c_str(), &len, buf), ZE_STEP_FAILED);
  entries = stack_entries(1);
  // A failed open leaves two entries, the call first and then the path.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(std::strstr(entries[0].text, "fopen"), nullptr);
  EXPECT_STREQ(entries[1].text, missing.c_str());
}

TEST_F(Kxcom, WriteFile) {
  const std::string f = dir.file("out");
  write_text(f, "old");
  EXPECT_EQ(KXCOM_WriteFile(f.c_str(), "x", 0), ZE_GENERAL_EMPTY);
  EXPECT_EQ(KXCOM_WriteFile(f.c_str(), nullptr, 3), ZE_GENERAL_EMPTY);
  // Both refused calls returned before touching the file; opening it for writing first would have
  // emptied it.
  EXPECT_EQ(read_text(f), "old");
  EXPECT_TRUE(stack_codes(1).empty());
  // The length decides, not the terminator: 3 + 1 + 4 = 8 bytes including the embedded null.
  EXPECT_EQ(KXCOM_WriteFile(f.c_str(), "new\0data", 8), 0u);
  EXPECT_EQ(read_text(f), std::string("new\0data", 8));

  const std::string fresh = dir.file("fresh");
  EXPECT_EQ(KXCOM_WriteFile(fresh.c_str(), "s", 1), 0u);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // message files may hold decrypted text

  EXPECT_EQ(KXCOM_WriteFile((dir.path() + "/no/such/f").c_str(), "s", 1), ZE_STEP_FAILED);
  EXPECT_EQ(stack_codes(1).size(), 1u);
}

// One input and the number expected from it; both parsing tests use it.
struct Num {
  const char *text;
  uint32_t value;
};

// The prefix picks the base: 0b binary, 0x hex, a leading 0 octal, otherwise decimal. Parsing
// stops at the first character that doesn't fit, so "0b102" gives 2 and "09" gives 0. Negative
// texts wrap around, and numbers that are too large stop at 0xFFFFFFFF.
TEST(NumText, StrToULong) {
  const Num cases[] = {
      {"0b101", 5},        {"0B11", 3},          {"0x1F", 31},        {"0X1f", 31},
      {"017", 15},         {"12abc", 12},        {"abc", 0},          {"", 0},
      {"  42", 42},        {"-1", 0xFFFFFFFFu},  {"-2", 0xFFFFFFFEu}, {"4294967295", 0xFFFFFFFFu},
      {"4294967296", 0xFFFFFFFFu},               {"99999999999", 0xFFFFFFFFu},
      {"0b102", 2},        {"0b", 0},            {"0x", 0},           {"09", 0},
      {"0b111111111111111111111111111111111", 0xFFFFFFFFu},
  };
  for (const Num &c : cases) EXPECT_EQ(StrToULong(c.text), c.value) << c.text;
}

// Only decimal digits are accepted, so "007" is 7 and " 1" fails. Failure is 0xFFFFFFFF, which
// makes 4294967294 the largest number that can be told from an error; an empty text gives 0.
TEST(NumText, StrToULongStrict) {
  const Num cases[] = {
      {"", 0},          {"007", 7},           {"0", 0},         {"4294967294", 4294967294u},
      {"4294967295", 0xFFFFFFFFu},            {"4294967296", 0xFFFFFFFFu},
      {"12a", 0xFFFFFFFFu}, {"12345678901", 0xFFFFFFFFu},       {"-1", 0xFFFFFFFFu},
      {" 1", 0xFFFFFFFFu},  {"9999999999", 0xFFFFFFFFu},
  };
  for (const Num &c : cases) EXPECT_EQ(StrToULongStrict(c.text), c.value) << c.text;
}

TEST(NumText, NumbersToText) {
  EXPECT_EQ(UIntToStr(4294967295u), "4294967295");
  EXPECT_EQ(SizeToStr(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(ULongToStr(7), "7");
  EXPECT_EQ(ULongToHexStr(0xAB0), "ab0");
  EXPECT_EQ(FormatULong(255, "%08lx"), "000000ff");
  EXPECT_EQ(FormatULong(0x1A, "%04lx"), "001a");
  EXPECT_EQ(FormatULong(0xFFFFFFFFu, "%lu"), "4294967295");
  EXPECT_EQ(FormatUInt64(0x0123456789ABCDEFull, "%016Ix"), "0123456789abcdef");
  EXPECT_EQ(FormatUInt64(5, "%016I64x"), "0000000000000005");
  EXPECT_EQ(FormatUInt64(5, "m%Iu.eml 100%%"), "m5.eml 100%");
  // Anything but one integer conversion gives no text.
  EXPECT_EQ(FormatULong(1, "%s"), "");
  EXPECT_EQ(FormatULong(1, "%lx%lx"), "");
  EXPECT_EQ(FormatULong(1, "no conversion"), "");
  EXPECT_EQ(FormatULong(1, nullptr), "");
  // A single valid conversion is still refused when its width is excessive.
  EXPECT_EQ(FormatULong(1, "%99999lx"), "");
}

}  // namespace
