// Single-byte charsets: every byte against glibc iconv, with the deliberate differences.
#include <gtest/gtest.h>

#include <map>

#include "core/text/charset_convert.h"
#include "iconv_oracle.h"

namespace {

struct single_byte_case {
  const char *iconv_name;
  const char *host_name;  // name to_host knows, or nullptr
  codepoints (*parse)(std::string_view);
  std::map<unsigned, uint32_t> differences;  // byte -> our code point where iconv differs
};

const single_byte_case k_charsets[] = {
    {"ISO-8859-5", "iso-8859-5", iso8859_5::Parse, {}},
    {"CP866", "cp866", cp866::Parse, {}},
    // KOI8-R 0xBF is the numero sign here, the copyright sign in RFC 1489.
    {"KOI8-R", "koi8-r", koi8r::Parse, {{0xBF, 0x2116}}},
    // windows-1251 leaves 0x98 undefined; the gateway keeps it as U+0098.
    {"CP1251", nullptr, cp1251::Parse, {{0x98, 0x98}}},
};

uint32_t iconv_code_point(const char *charset, unsigned byte, bool &defined) {
  const auto u32 = iconv_convert(std::string(1, static_cast<char>(byte)), charset, "UTF-32LE");
  defined = u32 && u32->size() == 4;
  if (!defined) return 0;
  uint32_t cp = 0;
  for (int i = 3; i >= 0; --i) cp = (cp << 8) | static_cast<unsigned char>((*u32)[i]);
  return cp;
}

TEST(CharsetTables, EveryByteMatchesIconvExceptTheDeliberateDifferences) {
  for (const auto &cs : k_charsets) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      const codepoints ours = cs.parse(std::string(1, static_cast<char>(byte)));
      ASSERT_EQ(ours.size(), 1u);
      bool defined = false;
      const uint32_t theirs = iconv_code_point(cs.iconv_name, byte, defined);
      const auto diff = cs.differences.find(byte);
      if (diff != cs.differences.end()) {
        EXPECT_EQ(ours[0], diff->second) << cs.iconv_name << " byte " << byte;
        EXPECT_TRUE(!defined || theirs != ours[0]) << cs.iconv_name << " byte " << byte;
      } else {
        ASSERT_TRUE(defined) << cs.iconv_name << " byte " << byte;
        EXPECT_EQ(ours[0], theirs) << cs.iconv_name << " byte " << byte;
      }
    }
  }
}

// to_host of each byte equals iconv's conversion into windows-1251; a byte whose character
// windows-1251 lacks leaves the text unchanged.
TEST(CharsetTables, ToHostOfEveryByteMatchesIconvIntoCp1251) {
  for (const auto &cs : k_charsets) {
    if (cs.host_name == nullptr) continue;
    for (unsigned byte = 0x80; byte < 256; ++byte) {
      const std::string in(1, static_cast<char>(byte));
      std::string out, error;
      const bool ok = to_host_checked(in, cs.host_name, out, &error);
      const auto theirs = iconv_convert(in, cs.iconv_name, "CP1251");
      if (cs.differences.count(byte)) continue;
      if (cs.parse(in) == codepoints{0x98}) {
        // windows-1251 keeps U+0098 as its byte 0x98, which iconv does not know.
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, "\x98");
      } else if (theirs) {
        EXPECT_TRUE(ok) << cs.iconv_name << " byte " << byte << ": " << error;
        EXPECT_EQ(out, *theirs) << cs.iconv_name << " byte " << byte;
      } else {
        EXPECT_FALSE(ok) << cs.iconv_name << " byte " << byte;
        EXPECT_EQ(out, in);
        EXPECT_EQ(error.rfind("unicode_to_cp1251 error: cannot convert code point ", 0), 0u);
      }
    }
  }
}

TEST(CharsetTables, DeliberateDifferencesKeepTheirBytes) {
  EXPECT_EQ(to_host("\xBF", "koi8-r"), "\xB9");  // numero sign
  EXPECT_EQ(cp1251::Parse("\x98"), codepoints{0x98});
  EXPECT_EQ(cp1251::Encode({0x98}), "\x98");
  // Every windows-1251 byte survives the trip through code points.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(cp1251::Encode(cp1251::Parse(all)), all);
}

}  // namespace
