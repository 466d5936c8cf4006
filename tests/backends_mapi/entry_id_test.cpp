// EntryIdBuf: the text form of entry IDs as side files store them.
#include <gtest/gtest.h>

#include <string>

#include "backends/mapi/entry_id_buf.h"

using mapiwrap::EntryIdBuf;

namespace {

// Checks that EntryIdBuf turns bytes into hex text and text back into bytes, including odd and
// empty input. bytes_of copies by length, so zero bytes survive the comparison, and does not touch
// lpb when cb is 0.
std::string bytes_of(const EntryIdBuf &b) {
  return b.cb ? std::string(reinterpret_cast<const char *>(b.lpb), b.cb) : std::string();
}

TEST(EntryIdBuf, BytesBecomeLowerCaseHexPairs) {
  const BYTE raw[] = {0x01, 0xAB, 0xFF, 0x00, 0x7E};
  EntryIdBuf b;
  SBinary bin{3, const_cast<BYTE *>(raw)};
  b.Assign(bin);
  EXPECT_EQ(b.ToHex(), "01abff");
  // Assigning again replaces the three bytes instead of adding to them, and the zero byte still
  // gives two digits.
  bin.cb = 5;
  b.Assign(bin);
  EXPECT_EQ(b.ToHex(), "01abff007e");
  b.Clear();
  EXPECT_EQ(b.cb, 0u);
  EXPECT_EQ(b.lpb, nullptr);
  EXPECT_EQ(b.ToHex(), "");
}

TEST(EntryIdBuf, TextsReadAsPairsSkippingOtherCharacters) {
  // Digits are paired after other characters are dropped: "0 1A-B f f" reads as 01 AB ff, and "zz"
  // leaves no bytes.
  struct Case {
    const char *text;
    std::string bytes;
  } cases[] = {
      {"01abff", std::string("\x01\xAB\xFF", 3)},
      {"01AB-ff", std::string("\x01\xAB\xFF", 3)},
      {"01 AB ff", std::string("\x01\xAB\xFF", 3)},
      {"0 1A-B f f", std::string("\x01\xAB\xFF", 3)},  // also between the digits of a pair
      {"abc", std::string("\xAB", 1)},                 // a last lone digit is ignored
      {"0000", std::string("\x00\x00", 2)},
      {"zz", std::string()},
  };
  for (const auto &c : cases) {
    EntryIdBuf b;
    b.FromHex(c.text);
    EXPECT_EQ(bytes_of(b), c.bytes) << c.text;
  }
}

TEST(EntryIdBuf, EmptyTextLeavesTheBufferAsItWas) {
  EntryIdBuf b;
  b.FromHex("01abff");
  // Empty text does not act as Clear(); a caller that reuses a buffer keeps the old ID.
  b.FromHex("");
  EXPECT_EQ(b.ToHex(), "01abff");
  EntryIdBuf round;
  round.FromHex(b.ToHex());
  EXPECT_EQ(bytes_of(round), bytes_of(b));
}

}  // namespace
