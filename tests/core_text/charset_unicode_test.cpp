// UTF-8, UTF-16 (both byte orders) and UTF-32: a large sample of code points against glibc
// iconv, and the error cases with their exact messages.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/text/charset_convert.h"
#include "iconv_oracle.h"
#include "jlog/jlog.h"

namespace {

// Every BMP code point outside the surrogates and every 61st supplementary one.
codepoints sample_code_points() {
  codepoints cps;
  // The step is 1 up to 0x10000, so the loop lands on that value exactly and goes on by 61.
  // Surrogates are skipped because iconv refuses them, and iconv_convert would then return nothing
  // for the whole sample.
  for (uint32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x10000 ? 1 : 61))
    if (cp < 0xD800 || cp > 0xDFFF) cps.push_back(cp);
  // Steps of 61 from 0x10000 miss the last code point (0xFFFFF leaves a remainder of 46), so the
  // upper limit is added by hand and appears once.
  cps.push_back(0x10FFFF);
  return cps;
}

std::string as_utf32le(const codepoints &cps) {
  std::string s;
  for (uint32_t cp : cps) s += utf32le(cp);
  return s;
}

TEST(CharsetUnicode, ParsersAgreeWithIconvOnLargeSample) {
  const codepoints cps = sample_code_points();
  const std::string u32 = as_utf32le(cps);
  // utf16 reads little-endian units and utf16r big-endian ones. The iconv names state the byte
  // order, so iconv puts no byte-order mark before the text the parsers get.
  const struct {
    const char *iconv_name;
    codepoints (*parse)(std::string_view);
  } formats[] = {{"UTF-8", utf8::Parse},
                 {"UTF-16LE", utf16::Parse},
                 {"UTF-16BE", utf16r::Parse},
                 {"UTF-32LE", utf32::Parse}};
  for (const auto &f : formats) {
    const auto encoded = iconv_convert(u32, "UTF-32LE", f.iconv_name);
    ASSERT_TRUE(encoded) << f.iconv_name;
    EXPECT_EQ(f.parse(*encoded), cps) << f.iconv_name;
  }
}

TEST(CharsetUnicode, EncodersAgreeWithIconvOnLargeSample) {
  const codepoints cps = sample_code_points();
  const std::string u32 = as_utf32le(cps);
  EXPECT_EQ(utf8::Encode(cps), *iconv_convert(u32, "UTF-32LE", "UTF-8"));
  EXPECT_EQ(utf16r::Encode(cps), *iconv_convert(u32, "UTF-32LE", "UTF-16BE"));
}

// Every Cyrillic letter arrives in each Unicode form and leaves as windows-1251.
TEST(CharsetUnicode, ToHostConvertsEveryUnicodeFormIntoCp1251) {
  std::string host;
  // 0x98 is left out because iconv has no character for it in CP1251 and would refuse the whole
  // text; 223 bytes remain.
  for (int b = 0x20; b < 256; ++b)
    if (b != 0x98) host.push_back(static_cast<char>(b));
  // The differing case of the names shows that to_host ignores it. Plain utf-16 and utf-32 are
  // read as little-endian.
  const struct {
    const char *name;
    const char *iconv_name;
  } forms[] = {{"utf-8", "UTF-8"}, {"UTF-8", "UTF-8"}, {"utf-16", "UTF-16LE"}, {"Utf-32", "UTF-32LE"}};
  for (const auto &f : forms) {
    const auto text = iconv_convert(host, "CP1251", f.iconv_name);
    ASSERT_TRUE(text);
    EXPECT_EQ(to_host(*text, f.name), host) << f.name;
  }
}

TEST(CharsetUnicode, ToHostLeavesOtherCharsetsUnchanged) {
  const std::string text = "\xC0\xE1\xE2 \xFF";
  for (const char *name : {"windows-1251", "us-ascii", "", "koi8", "utf8", "x-unknown"})
    EXPECT_EQ(to_host(text, name), text) << name;
  EXPECT_EQ(to_host("\xE1", "KOI8-R"), to_host("\xE1", "koi8-r"));
  // The equality above would also hold if both calls returned the byte untouched, so this proves a
  // conversion: E1 is the Cyrillic capital A in KOI8-R, which windows-1251 has at C0.
  EXPECT_NE(to_host("\xE1", "KOI8-R"), "\xE1");
}

struct error_case {
  const char *what;
  // A std::string because the UTF-16 and UTF-32 cases contain NUL bytes. Their literals need the s
  // suffix, which keeps the full length; a plain literal would be cut at the first NUL.
  std::string bytes;
  const char *charset;
  std::string message;
};

std::vector<error_case> error_cases() {
  using namespace std::string_literals;
  // A case fails either in the parser or, once parsed, in the step into windows-1251. The UTF-32
  // value 0xD800 passes its parser and is refused only there, as 55296; a byte-order mark is
  // likewise kept as U+FEFF (65279) and refused. Positions are byte offsets of the start of the
  // bad sequence: "ab" and a cut three-byte character give 2, not the end of the text. Literals
  // such as "\xD0" "A" are split because A would otherwise be taken as another hex digit.
  return {
      {"bare continuation byte at offset 5", "abcde\x80xyz", "utf-8",
       "utf8::Parse error: invalid utf8 character encountered at position 5"},
      {"lead byte F8", "\xF8\x88\x80\x80\x80", "utf-8",
       "utf8::Parse error: invalid utf8 character encountered at position 0"},
      {"sequence cut at the end", "ab\xE2\x82", "utf-8",
       "utf8::Parse error: invalid utf8 character encountered at position 2"},
      {"missing continuation", "\xD0" "A", "utf-8",
       "utf8::Parse error: invalid utf8 character encountered at position 0"},
      {"overlong C0 80", "\xC0\x80", "utf-8", "u8char::ToCodePoint error: overlong encoding (\xC0\x80)"},
      {"overlong E0 80 80", "\xE0\x80\x80", "utf-8",
       "u8char::ToCodePoint error: overlong encoding (\xE0\x80\x80)"},
      {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", "utf-8",
       "u8char::ToCodePoint error: overlong encoding (\xF0\x8F\xBF\xBF)"},
      {"surrogate ED A0 80", "\xED\xA0\x80", "utf-8",
       "u8char::ToCodePoint error: surrogate cannot be a code point (\xED\xA0\x80)"},
      {"too large F4 90 80 80", "\xF4\x90\x80\x80", "utf-8",
       "u8char::ToCodePoint error: a code point cannot exceed max value(0x10FFFF) (\xF4\x90\x80\x80)"},
      {"CJK ideograph", "\xD0\x90\xE4\xB8\xAD", "utf-8",
       "unicode_to_cp1251 error: cannot convert code point 20013 to cp1251 character"},
      {"UTF-16 odd length", "A\0B"s, "utf-16", "utf16::Parse error: the length of sequence must be even"},
      {"UTF-16 lone lead at the end", "A\0\x00\xD8"s, "utf-16", "utf16::Parse error: the sequence ends improperly"},
      {"UTF-16 trail first", "A\0\x00\xDC"s, "utf-16",
       "utf16::Parse error: high(lead) surrogate value is out of range at position 2"},
      {"UTF-16 lead then letter", "\x00\xD8" "A\0"s, "utf-16",
       "utf16::Parse error: low(trail) surrogate value is out of range at position 0"},
      {"UTF-16 lead then private-use unit", "\x00\xD8\x00\xE0"s, "utf-16",
       "utf16::Parse error: low(trail) surrogate value is out of range at position 0"},
      {"UTF-16 byte-order mark", "\xFF\xFE" "A\0"s, "utf-16",
       "unicode_to_cp1251 error: cannot convert code point 65279 to cp1251 character"},
      {"UTF-32 length", "A\0\0\0B"s, "utf-32", "utf32::Parse error: the length of sequence must be a multiple of 4"},
      {"UTF-32 value", "\x00\x00\x11\x00"s, "utf-32",
       "u32char::ToCodePoint error: a code point value (1114112) exceeded max value(0x10FFFF)"},
      {"UTF-32 surrogate value", "\x00\xD8\x00\x00"s, "utf-32",
       "unicode_to_cp1251 error: cannot convert code point 55296 to cp1251 character"},
  };
}

TEST(CharsetUnicode, ErrorsLeaveTheTextUnchangedWithTheirMessage) {
  for (const auto &c : error_cases()) {
    std::string out, error;
    EXPECT_FALSE(to_host_checked(c.bytes, c.charset, out, &error)) << c.what;
    // On failure the output is the whole input, never a half-converted text: in the CJK case the
    // first letter could be converted, yet it comes back as its UTF-8 bytes too.
    EXPECT_EQ(out, c.bytes) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
    EXPECT_EQ(to_host(c.bytes, c.charset), c.bytes) << c.what;
  }
}

TEST(CharsetUnicode, BigEndianUnitsOfTheListedCases) {
  using namespace std::string_literals;
  EXPECT_EQ(cp1251::Encode(utf16r::Parse("\x00\xAB"s)), "\xAB");
  EXPECT_EQ(cp1251::Encode(utf16r::Parse("\x04\x90"s)), "\xA5");
  // Surrogate pair: D83D gives 0x3D << 10 = 0xF400, DE00 gives 0x200, and adding 0x10000 makes
  // 0x1F600.
  EXPECT_EQ(utf16r::Parse("\xD8\x3D\xDE\x00"s), codepoints{0x1F600});
  try {
    utf16r::Parse("\xDC\x00"s);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "utf16r::Parse error: high(lead) surrogate value is out of range at position 0");
  }
}

TEST(CharsetUnicode, EncoderErrors) {
  // Shared by all the cases and checked once after the loop, so an encoder that appended anything
  // before throwing would be noticed.
  std::string out;
  const struct {
    void (*add)(std::string &, uint32_t);
    uint32_t cp;
    const char *message;
  } cases[] = {
      {utf16r::AddCodePoint, 0xD800, "utf16r::AddCodePoint error: a code point cannot be a surrogate"},
      {utf16r::AddCodePoint, 0x110000,
       "utf16r::AddCodePoint error: a code point value (1114112) exceeded max value(0x10FFFF)"},
      {cp1251::AddCodePoint, 0x110000,
       "cp1251::AddCodePoint error: a code point value (1114112) exceeded max value(0x10FFFF)"},
      {cp1251::AddCodePoint, 0x263A, "unicode_to_cp1251 error: cannot convert code point 9786 to cp1251 character"},
  };
  for (const auto &c : cases) {
    try {
      c.add(out, c.cp);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.cp;
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(out.empty());
  // 0x10437 less 0x10000 is 0x437: its upper bits (1) give the lead D801 and its low ten bits
  // (0x37) the trail DC37, each written high byte first.
  utf16r::AddCodePoint(out, 0x10437);
  EXPECT_EQ(out, std::string("\xD8\x01\xDC\x37", 4));
}

// No parser reads beyond its input (each prefix lives in its own buffer, so AddressSanitizer
// would see an overread), and a prefix parses exactly when it ends on a character boundary.
TEST(CharsetUnicode, EveryPrefixParsesOnlyAtCharacterBoundaries) {
  const std::string u8 = "a\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80z";
  const std::string u16 = *iconv_convert(u8, "UTF-8", "UTF-16LE");
  const struct {
    const std::string *text;
    codepoints (*parse)(std::string_view);
    // Byte offsets where a character ends. The UTF-8 characters take 1, 2, 3, 4 and 1 bytes, hence
    // 1, 3, 6, 10, 11; in UTF-16 only the fourth needs two units, hence the jump from 6 to 10.
    // Offset 0 is listed because empty input parses.
    std::vector<size_t> boundaries;
  } cases[] = {{&u8, utf8::Parse, {0, 1, 3, 6, 10, 11}}, {&u16, utf16::Parse, {0, 2, 4, 6, 10, 12}}};
  for (const auto &c : cases) {
    for (size_t n = 0; n <= c.text->size(); ++n) {
      const std::string prefix = c.text->substr(0, n);
      bool parsed = true;
      try {
        c.parse(prefix);
      } catch (const std::runtime_error &) {
        parsed = false;
      }
      const bool boundary =
          std::find(c.boundaries.begin(), c.boundaries.end(), n) != c.boundaries.end();
      EXPECT_EQ(parsed, boundary) << "prefix of " << n << " bytes";
    }
  }
}

TEST(CharsetUnicode, FailedConversionIsWrittenToTheDebugLog) {
  // A writable array, since mkdtemp replaces the six X characters in place.
  char tmpl[] = "/tmp/zvcharsetXXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  set_jlog_name_ext((dir + "/tmrdrq").c_str(), "", "jlog.txt");
  const unsigned old_mask = get_jlvl();
  // Turns on every level bit so that the message is written whatever the mask was. The mask is
  // global to the process, so the old value is put back right after the call for the sake of later
  // tests.
  set_jlvl(0xFFFFFFFFu);
  EXPECT_EQ(to_host("abcde\x80", "utf-8"), "abcde\x80");
  set_jlvl(old_mask);
  std::ifstream in(dir + "/tmrdrq_jlog.txt");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("to_host error: utf8::Parse error: invalid utf8 character "
                           "encountered at position 5"),
            std::string::npos)
      << log.str();
}

}  // namespace
