// Text codings of the package format.
#include <gtest/gtest.h>

#include <random>

#include "base64_reference.h"
#include "text_codings.h"

using namespace smime;

namespace {

// Checks the text conversions on fixed inputs, mostly by comparing a result with a literal and
// often by running the inverse call to get the input back. The base64 decoder is also held against
// the slow reference decoder, first on chosen texts and then on random ones. The time zone test
// changes the process environment, so it saves TZ before and puts it back at the end. This helper
// builds a string from byte values, which lets a NUL stand in the middle.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

TEST(Codings, HashTextBothWays) {
  const uint8_t two[] = {0x00, 0xFF};
  EXPECT_EQ(hash_to_text(two, 2), "00 FF");
  EXPECT_EQ(hash_to_text(two, 0), "");
  EXPECT_EQ(text_to_hash("00 ff"), std::vector<uint8_t>({0x00}));  // lower case is skipped
  EXPECT_EQ(text_to_hash("0A 1B 2C"), std::vector<uint8_t>({0x0A, 0x1B, 0x2C}));
  EXPECT_EQ(hex_encode_name("ab"), "6162");
  EXPECT_EQ(hex_decode_name("6162"), "ab");
}

// 48 bytes fill one line exactly: 64 characters plus CRLF make 66. The 49th byte opens a second
// line, "eA==", which gets its own CRLF. Empty input gives no line end at all.
TEST(Codings, Base64LinesOf64) {
  std::string in48(48, 'x'), in49(49, 'x');
  std::string b48 = base64_encode(reinterpret_cast<const uint8_t *>(in48.data()), 48);
  EXPECT_EQ(b48.size(), 66u);
  EXPECT_EQ(b48.substr(64), "\r\n");
  std::string b49 = base64_encode(reinterpret_cast<const uint8_t *>(in49.data()), 49);
  EXPECT_EQ(b49.substr(66), "eA==\r\n");
  EXPECT_EQ(base64_encode(nullptr, 0), "");
  std::vector<uint8_t> round = base64_decode(b49);
  EXPECT_EQ(std::string(round.begin(), round.end()), in49);
}

TEST(Codings, Base64DecodeEdgeCases) {
  struct Case {
    std::string text, bytes;
  };
  // "TWF" carries 18 bits, so two bytes come out and the last two bits are dropped. "++++" is
  // 111110 four times, which regroups into FB EF BE.
  const Case cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TWF", "Ma"},  // a last group without its padding
      {"T", ""},      // six bits make no byte
      {"=TWFu", ""},  // "=" ends the data wherever it stands
      {"TQ==TWFu", "M"},
      {"TW\r\nFu", "Man"},
      {std::string("TW\0Fu", 5), "Man"},  // NUL is skipped like any other byte
      {"TWFu\r\nTWFu\r\n", "ManMan"},
      {" T W F u ", "Man"},
      {"T*W!F-u", "Man"},
      {"TWF\xffu", "Man"},  // bytes above 0x7F are skipped
      {"////", "\xff\xff\xff"},
      {"++++", "\xfb\xef\xbe"},
      {"AAAA", std::string(3, '\0')},
      {"TWFuTWFuTW", "ManManM"},  // the fast groups, then a tail
      {"TWFu\tTWFu=TWFu", "ManMan"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> got = base64_decode(c.text);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes);
    // The literal above catches a mistake that both decoders would share.
    EXPECT_EQ(got, smime_test::base64_decode_reference(c.text));
  }
}

TEST(Codings, Base64DecodeAgreesWithTheReferenceOnNoisyText) {
  // Text drawn mostly from the alphabet with line ends, blanks, "=", NUL and high bytes mixed
  // in, so that the fast groups break at every offset.
  const std::string extra("\r\n \t=*\x80\xff\0", 9);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The fixed seed gives the same 2000 texts on each run, so a failing round number can be
  // reproduced.
  std::mt19937 random(28);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 200, 'A');
    for (char &ch : text)
      ch = random() % 10 == 0 ? extra[random() % extra.size()] : alphabet[random() % 64];
    ASSERT_EQ(base64_decode(text), smime_test::base64_decode_reference(text)) << round;
  }
}

TEST(Codings, EncodedWordsOf30Bytes) {
  std::string in31(31, 'a');
  // The first word takes 30 bytes, which is 40 base64 characters; substr(0, 40) cuts off the CRLF
  // that base64_encode adds. The words are joined by a bare CRLF, and none follows the last.
  std::string w = encode_word_koi8r(in31);
  size_t crlf = w.find("\r\n");
  ASSERT_NE(crlf, std::string::npos);
  EXPECT_EQ(w.substr(0, crlf),
            "=?koi8-r?B?" +
                base64_encode(reinterpret_cast<const uint8_t *>(in31.data()), 30).substr(0, 40) +
                "?=");
  EXPECT_EQ(w.substr(crlf + 2), "=?koi8-r?B?YQ==?=");
  EXPECT_EQ(encode_word_koi8r(""), "");
}

TEST(Codings, Koi8rTable) {
  EXPECT_EQ(windows_to_koi8r("\xC0"), "\xE1");  // А
  EXPECT_EQ(windows_to_koi8r("\x88"), "E");     // euro sign: not in KOI8-R
  EXPECT_EQ(koi8r_to_windows("\xBF"), "\xB9");  // numero sign
  EXPECT_EQ(windows_to_koi8r("\xB9"), "\xBF");
  EXPECT_EQ(koi8r_to_windows(windows_to_koi8r("abc \xCF\xEB\xE0\xED \xB8\xA8")),
            "abc \xCF\xEB\xE0\xED \xB8\xA8");  // План ёЁ
}

TEST(Codings, TransferCodesAndQuotedPrintable) {
  const std::pair<const char *, char> rows[] = {{"Base64; x", '6'}, {"x-uuencode", 'N'},
                                                {"7BIT", '7'},      {"8bit", '8'},
                                                {"binary", 'B'},    {"Quoted-Printable", 'Q'}};
  for (auto &r : rows) EXPECT_EQ(transfer_encoding_code(r.first), r.second) << r.first;
  // "=3D" becomes "=", and "=" at a line end joins the lines. "=" before 0x80 vanishes together
  // with that byte, while "=zz" loses just its "=".
  std::string qp = "a=3Db=\r\nc=\x80=zz\r\n";
  std::vector<uint8_t> out = qp_decode(reinterpret_cast<const uint8_t *>(qp.data()), qp.size());
  EXPECT_EQ(std::string(out.begin(), out.end()), "a=bczz\r\n");
}

TEST(Codings, Dates) {
  std::string text;
  ASSERT_TRUE(convert_gmt_time(unix_to_filetime(1578219072), text));
  EXPECT_EQ(text, "Sun, 5 Jan 2020 10:11:12 GMT");
  FILETIME ft;
  ASSERT_TRUE(convert_file_time("Sun, 5 Jan 2020 10:11:12 GMT", ft));
  EXPECT_EQ(filetime_to_unix(ft), 1578219072);
  for (const char *bad :
       {"Sun, 5 Jan 2020 10:11:12", "Sun, 0 Jan 2020 10:11:12 GMT", "Xyz, 5 Jan 2020 10:11:12 GMT",
        "Sun, 5 jan 2020 10:11:12 GMT", "Sun, 31 Feb 2020 10:11:12 GMT", ""})
    EXPECT_FALSE(convert_file_time(bad, ft)) << bad;
}

TEST(Codings, LocalTimeCarriesItsOwnOffset) {
  const char *old = getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv; later the pointer
  // serves just to tell unset from empty.
  std::string saved = old != nullptr ? old : "";
  std::string text;
  // POSIX writes the offset with the sign reversed, so "-5:30" lies east of Greenwich: 10:11:12
  // becomes 15:41:12. tzset makes the C library read the new value.
  setenv("TZ", "IST-5:30", 1);
  tzset();
  ASSERT_TRUE(format_local_time(1578219072, text));
  EXPECT_EQ(text, "Sun, 5 Jan 2020 15:41:12 +0530");
  setenv("TZ", "UTC0", 1);
  tzset();
  ASSERT_TRUE(format_local_time(1578219072, text));
  EXPECT_EQ(text, "Sun, 5 Jan 2020 10:11:12 -0000");
  if (old != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Codings, HeaderHelpers) {
  // The largest 32-bit value comes back as 0, so a caller cannot tell it from a zero.
  EXPECT_EQ(my_strtoul("4294967295"), 0u);
  EXPECT_EQ(my_strtoul("42"), 42u);
  EXPECT_EQ(my_strcmp("content-type: x", "Content-Type"), 0);
  std::string v;
  EXPECT_TRUE(get_second_part("  X-Signed: 1 ;", "X-Signed", v));
  EXPECT_EQ(v, "1");
  EXPECT_FALSE(get_second_part("X-Signed:", "X-Signed", v));
  EXPECT_EQ(ismask("abcdef", "cd"), 5u);
  EXPECT_EQ(ismask("abcdef", "x"), 0u);
  // CR, LF and NUL each turn into one blank, which is why two blanks follow the "a".
  EXPECT_EQ(one_line(bytes({'a', '\r', '\n', 'b', 0, 'c'})), "a  b c");
}

}  // namespace
