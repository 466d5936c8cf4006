// Protected configuration strings: round trip, tampering, and the key setting.
#include "config_protect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Protects strings under the built-in key or one read from a file, and checks that they come back
// whole or not at all. KeyEnv sets or unsets the environment variable naming that file and unsets
// it when its scope ends, so it must be alive around each call it should affect. The protect
// helper makes the stored form, four bytes longer than the text, which the tests decode, alter or
// read under another key.
struct KeyEnv {
  explicit KeyEnv(const char *value) {
    if (value)
      setenv("ZOLTAVEN_PROTECT_KEY", value, 1);
    else
      unsetenv("ZOLTAVEN_PROTECT_KEY");
  }
  ~KeyEnv() { unsetenv("ZOLTAVEN_PROTECT_KEY"); }
};

std::vector<uint8_t> protect(const std::string &text) {
  std::vector<uint8_t> out(text.size() + 4);
  size_t len = 0;
  EXPECT_EQ(ProtectConfigString(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                out.data(), &len),
            0);
  out.resize(len);
  return out;
}

TEST(ConfigProtect, RoundTripAndLength) {
  KeyEnv env(nullptr);
  // The closing NUL is part of each text: "a" with length 2 is two bytes and is stored as six, the
  // longest is 256 and is stored as 260.
  for (std::string text :
       {std::string("a", 2), std::string("secret password") + '\0', std::string(255, 'x') + '\0'}) {
    auto stored = protect(text);
    ASSERT_EQ(stored.size(), text.size() + 4);
    EXPECT_NE(std::memcmp(stored.data(), text.data(), text.size()), 0);
    std::vector<uint8_t> back(stored.size());
    size_t len = 0;
    ASSERT_EQ(UnprotectConfigString(stored.data(), stored.size(), back.data(), &len), 0);
    EXPECT_EQ(std::string(back.begin(), back.begin() + len), text);
  }
  // Starts at 99 so that the check sees the call itself set the length to zero for empty input.
  size_t len = 99;
  uint8_t none[4];
  EXPECT_EQ(ProtectConfigString(nullptr, 0, none, &len), 0);
  EXPECT_EQ(len, 0u);
}

TEST(ConfigProtect, RejectsShortAndAlteredInput) {
  KeyEnv env(nullptr);
  auto stored = protect(std::string("top secret") + '\0');
  uint8_t out[64];
  std::memset(out, 0x55, sizeof out);
  size_t len = 0;
  // Four bytes are the overhead alone, with no text behind them, and are refused.
  EXPECT_EQ(UnprotectConfigString(stored.data(), 4, out, &len), -1);
  // Ten letters and a NUL make 15 stored bytes; flipping the low bit of any one of them must fail
  // the check, whether it lies in the text or in the overhead.
  for (size_t i = 0; i < stored.size(); ++i) {
    auto bad = stored;
    bad[i] ^= 0x01;
    EXPECT_EQ(UnprotectConfigString(bad.data(), bad.size(), out, &len), -1) << "byte " << i;
  }
  EXPECT_EQ(out[0], 0x55) << "a failed check writes no text";
}

TEST(ConfigProtect, KeySettingFile) {
  std::string text = std::string("under another key") + '\0';
  std::vector<uint8_t> under_default;
  {
    KeyEnv env(nullptr);
    under_default = protect(text);
  }
  char path[] = "/tmp/zv_protkey_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "00112233445566778899aabbccddeeff\n00112233445566778899AABBCCDDEEFF\n"
                         "0102030405060708\n";
  {
    KeyEnv env(path);
    auto under_file = protect(text);
    EXPECT_NE(under_file, under_default);
    uint8_t out[64];
    size_t len = 0;
    EXPECT_EQ(UnprotectConfigString(under_default.data(), under_default.size(), out, &len), -1);
    EXPECT_EQ(UnprotectConfigString(under_file.data(), under_file.size(), out, &len), 0);
  }
  // The path is unchanged, so the refusal also shows that the key file is read again and not
  // remembered from the block above.
  std::ofstream(path) << "0011";  // too short: refused, never the default in silence
  {
    KeyEnv env(path);
    uint8_t out[64];
    size_t len = 0;
    EXPECT_EQ(
        ProtectConfigString(reinterpret_cast<const uint8_t *>(text.data()), text.size(), out, &len),
        -1);
    EXPECT_EQ(UnprotectConfigString(under_default.data(), under_default.size(), out, &len), -1);
  }
  unlink(path);
}

}  // namespace
