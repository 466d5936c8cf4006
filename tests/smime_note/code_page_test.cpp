// DOP_koi8r_to_windows and DOP_windows_to_koi8r over every byte, with glibc iconv as the
// oracle, and the bounds of both forms (the source's NUL, the destination's size).
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "tmrsmime.h"

namespace {

// One byte through iconv; -1 when iconv has no character for it.
int iconv_byte(const char *to, const char *from, unsigned char b) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return -2;
  char in[1] = {char(b)}, out[8] = {};
  char *ip = in, *op = out;
  size_t il = 1, ol = sizeof out;
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == size_t(-1) || op - out != 1) return -1;
  return static_cast<unsigned char>(out[0]);
}

unsigned char convert_one(void (*fn)(const char *, char *), unsigned char b) {
  char src[2] = {char(b), '\0'}, dst[2] = {'\x55', '\x55'};
  fn(src, dst);
  EXPECT_EQ(dst[1], '\0');
  return static_cast<unsigned char>(dst[0]);
}

// Where the module's table and iconv part on purpose: KOI8-R 0xBF is the numero sign here
// (windows-1251 0xB9), the copyright sign for iconv.
struct Difference {
  unsigned char from, ours;
};

struct Direction {
  const char *name;
  void (*fn)(const char *, char *);
  const char *to, *from;
  char missing;  // written for a character the target lacks
  Difference differences[2];
};

const Direction kDirections[] = {
    {"koi8r_to_windows", DOP_koi8r_to_windows, "CP1251", "KOI8-R", '?', {{0xBF, 0xB9}, {0, 0}}},
    {"windows_to_koi8r",
     DOP_windows_to_koi8r,
     "KOI8-R",
     "CP1251",
     'E',
     {{0xB9, 0xBF}, {0xA9, 'E'}}},
};

TEST(CodePages, EveryByteAgainstIconv) {
  for (const Direction &d : kDirections) {
    int differences = 0;
    for (int b = 1; b < 256; ++b) {
      SCOPED_TRACE(std::string(d.name) + " byte " + std::to_string(b));
      int expected = iconv_byte(d.to, d.from, static_cast<unsigned char>(b));
      ASSERT_NE(expected, -2) << "iconv lacks " << d.from;
      if (expected < 0) expected = static_cast<unsigned char>(d.missing);
      for (const Difference &diff : d.differences)
        if (diff.from != 0 && diff.from == b) {
          expected = diff.ours;
          ++differences;
        }
      EXPECT_EQ(convert_one(d.fn, static_cast<unsigned char>(b)), expected);
    }
    EXPECT_EQ(differences, d.name[0] == 'k' ? 1 : 2);
  }
}

TEST(CodePages, KnownLetters) {
  // "Привет" in windows-1251 and KOI8-R.
  const char win[] = "\xCF\xF0\xE8\xE2\xE5\xF2 ok";
  const char koi[] = "\xF0\xD2\xC9\xD7\xC5\xD4 ok";
  char out[sizeof win] = {};
  DOP_windows_to_koi8r(win, out);
  EXPECT_STREQ(out, koi);
  DOP_koi8r_to_windows(koi, out);
  EXPECT_STREQ(out, win);
}

TEST(CodePages, UnsizedFormsWriteSourceLengthPlusOne) {
  for (const Direction &d : kDirections) {
    SCOPED_TRACE(d.name);
    char dst[16];
    std::memset(dst, '#', sizeof dst);
    // Stops at the source's NUL: what follows it is neither read into nor copied.
    const char src[] = "ab\xE1\0\xE1\xE1";
    d.fn(src, dst);
    EXPECT_EQ(dst[3], '\0');
    for (size_t i = 4; i < sizeof dst; ++i) EXPECT_EQ(dst[i], '#') << i;
    d.fn("", dst);
    EXPECT_EQ(dst[0], '\0');
    EXPECT_EQ(dst[1], 'b');
    d.fn(nullptr, dst);  // nothing happens
    d.fn(src, nullptr);
  }
}

TEST(CodePages, SizedFormsStayInsideTheDestination) {
  struct Case {
    const char *src;
    DWORD size;
    int rc;
    size_t written;  // converted bytes before the NUL
  } cases[] = {
      {"abc", 4, 0, 3}, {"abc", 3, -1, 2}, {"abc", 1, -1, 0}, {"", 1, 0, 0}, {"abc", 64, 0, 3},
  };
  int (*fns[])(const char *, char *, DWORD) = {DOP_koi8r_to_windows_n, DOP_windows_to_koi8r_n};
  for (auto fn : fns) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.src) + " in " + std::to_string(c.size));
      char dst[80];
      std::memset(dst, '#', sizeof dst);
      EXPECT_EQ(fn(c.src, dst, c.size), c.rc);
      EXPECT_EQ(std::string(dst, c.written), std::string(c.src, c.written));
      EXPECT_EQ(dst[c.written], '\0');
      for (size_t i = c.size; i < sizeof dst; ++i) ASSERT_EQ(dst[i], '#') << i;
    }
    char dst[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(fn("abc", dst, 0), -1);
    EXPECT_EQ(dst[0], '#');
    EXPECT_EQ(fn(nullptr, dst, 4), -1);
    EXPECT_EQ(fn("abc", nullptr, 4), -1);
  }
  // A source without a NUL inside the destination's size is not read past it.
  char unterminated[3] = {'\xF0', '\xD2', '\xC9'};
  char dst[3];
  EXPECT_EQ(DOP_koi8r_to_windows_n(unterminated, dst, sizeof dst), -1);
  EXPECT_STREQ(dst, "\xCF\xF0");
}

}  // namespace
