// Text pieces of the MIME writer: the plain/encoded decision, base64 lines, encoded words,
// folding and the charset table.
#include <gtest/gtest.h>

#include "core/mime/mime_text.h"

namespace {

TEST(MimeText, NeedsEncoding) {
  struct Case {
    // A std::string rather than a C string, so that the NUL case keeps its fourth byte and is
    // really tested.
    std::string text;
    // 1 asks for encoding. Letters, digits, space and "#", "$", "." pass as plain; a comma, colon,
    // underscore, control character or 8-bit byte is enough to force it.
    int expected;
  } cases[] = {
      {"", 0},          {"Hello World", 0}, {"a#b$c.d 09AZaz", 0}, {"Hello, World", 1},
      {"line\r\nnext", 1}, {"tab\there", 1}, {"\xCF\xF0\xE8", 1},     {"under_score", 1},
      {std::string("nul\0", 4), 1}, {"Re: x", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(needs_encoding(c.text), c.expected) << c.text;
}

TEST(MimeText, Base64LinesOf76WithCrlf) {
  EXPECT_EQ(base64_lines(""), "");
  EXPECT_EQ(base64_lines("abc"), "YWJj\r\n");
  EXPECT_EQ(base64_lines("ab"), "YWI=\r\n");
  // 200 bytes make 67 groups of four characters, 268 in all: three full lines of 76 and a last one
  // of 40.
  std::string data(200, '\xFF');
  std::string b = base64_lines(data);
  size_t pos = 0, lines = 0;
  while (pos < b.size()) {
    size_t end = b.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - pos, 76u);
    // Only the last line may be shorter than 76, yet it too must end in CR LF.
    if (end + 2 < b.size()) {
      EXPECT_EQ(end - pos, 76u);
    }
    pos = end + 2;
    ++lines;
  }
  EXPECT_EQ(lines, 4u);  // 200 bytes = 267 base64 characters + padding
}

TEST(MimeText, SubjectOf80BytesIsThreeWords) {
  std::string subject(80, '\xC0');
  std::string words = b_words(subject);
  std::string folded = fold_unstructured(words, 15);
  // 39 + 39 + 2 bytes: two long words and a short one, each alone or with room on a line
  size_t count = 0;
  for (size_t p = words.find("=?windows-1251?B?"); p != std::string::npos;
       p = words.find("=?windows-1251?B?", p + 1))
    ++count;
  EXPECT_EQ(count, 3u);
  // A word of 39 bytes takes 17 + 52 + 2 = 71 characters, so two of them cannot share a line and
  // the space between them becomes the fold.
  EXPECT_NE(folded.find("?=\r\n =?windows-1251?B?"), std::string::npos);
  std::string word39;
  for (int i = 0; i < 13; ++i) word39 += "wMDA";
  EXPECT_EQ(words, "=?windows-1251?B?" + word39 + "?= =?windows-1251?B?" + word39 +
                       "?= =?windows-1251?B?wMA=?=");
}

TEST(MimeText, FoldingKeepsLinesWithinLimit) {
  // Runs of blanks, line ends included, shrink to one space and the ends are trimmed.
  EXPECT_EQ(fold_unstructured("  a \t b\r\n c  ", 9), "a b c");
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word" + std::to_string(i) + " ";
  std::string folded = fold_unstructured(words, 9);
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t end = folded.find("\r\n ", start);
    size_t len = (end == std::string::npos ? folded.size() : end) - start;
    // The second argument is the room already taken on the first line, so it counts there only.
    EXPECT_LE(len + (first ? 9 : 0), 75u);
    if (end == std::string::npos) break;
    start = end + 3;
    first = false;
  }
  // Text without a space has no place to fold and stays whole, even beyond the limit.
  EXPECT_EQ(fold_unstructured(std::string(100, 'x'), 9), std::string(100, 'x'));
}

TEST(MimeText, QWordsForDisplayNames) {
  EXPECT_EQ(q_words("\xC8\xE2\xE0\xED \xCF"), "=?windows-1251?Q?=C8=E2=E0=ED_=CF?=");
  // characters that would end a phrase word are encoded
  EXPECT_EQ(q_words("a,b\"c<"), "=?windows-1251?Q?a=2Cb=22c=3C?=");
  // Each byte becomes three characters, so 75 columns hold at most 18 bytes and 60 bytes need
  // several words.
  std::string long_name = q_words(std::string(60, '\xC0'));
  EXPECT_NE(long_name.find("?= =?windows-1251?Q?"), std::string::npos);
  size_t start = 0;
  while (start < long_name.size()) {
    // Splitting at spaces is sound because a space inside a word is written as "_".
    size_t end = long_name.find(' ', start);
    if (end == std::string::npos) end = long_name.size();
    EXPECT_LE(end - start, 75u);
    start = end + 1;
  }
}

TEST(MimeText, ToCrlf) {
  // The final LF CR is two line ends, unlike CR LF, which stays one.
  EXPECT_EQ(to_crlf("a\nb\rc\r\nd\n\r"), "a\r\nb\r\nc\r\nd\r\n\r\n");
}

TEST(MimeText, CharsetTable) {
  EXPECT_EQ(codepage_of_charset("KOI8-R"), 20866u);
  EXPECT_EQ(codepage_of_charset("Windows-1251"), 1251u);
  // 0 means an unknown charset; the reverse lookup turns 0, like any number it lacks, into koi8-r.
  EXPECT_EQ(codepage_of_charset("x-unknown"), 0u);
  EXPECT_EQ(charset_of_codepage(1251), "windows-1251");
  EXPECT_EQ(charset_of_codepage(28595), "iso-8859-5");
  EXPECT_EQ(charset_of_codepage(65001), "utf-8");
  EXPECT_EQ(charset_of_codepage(0), "koi8-r");
  EXPECT_EQ(charset_of_codepage(20866), "koi8-r");
  EXPECT_EQ(charset_of_codepage(28591), "iso-8859-1");
  EXPECT_EQ(charset_of_codepage(12345), "koi8-r");
}

}  // namespace
