/*
 * Turns header text, bodies and file data into forms that MIME allows on the wire, and maps
 * charset names to code pages and back. Callers first ask needs_encoding; text that fails goes
 * through b_words or q_words, and long values then through fold_unstructured, which breaks only at
 * white space and so never cuts an encoded word. Both base64 functions build on b64_group, and
 * both charset functions read one table whose order matters.
 */
#include "core/mime/mime_text.h"

#include <strings.h>

#include <array>

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789ABCDEF";
// A multiple of 3, so only the last word can carry "=" padding. 39 bytes give 52 characters; with
// 17 for the head and 2 for the ending a word is 71 long, within the limit of 75.
constexpr size_t kWordBytes = 39;   // source bytes per B word
constexpr size_t kFoldLimit = 75;
constexpr size_t kMaxWord = 75;     // longest encoded word (RFC 2047)

// Since "=" and "?" are not plain, text that passes can never be taken for an encoded word; since
// CR and LF are not, it cannot end a header field early.
bool plain_byte(unsigned char c) {
  return c == ' ' || c == '#' || c == '$' || c == '.' || (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool q_phrase_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}

// n must be 1 to 3, as p[0] is read without a test. Absent bytes count as zero bits and show as
// "=": the single byte 0x41 makes v 0x410000, indexes 16 and 16, and so "QQ==".
void b64_group(std::string &out, const unsigned char *p, size_t n) {
  uint32_t v = uint32_t(p[0]) << 16;
  if (n > 1) v |= uint32_t(p[1]) << 8;
  if (n > 2) v |= p[2];
  out += kB64[(v >> 18) & 63];
  out += kB64[(v >> 12) & 63];
  out += n > 1 ? kB64[(v >> 6) & 63] : '=';
  out += n > 2 ? kB64[v & 63] : '=';
}

struct CodePageName {
  uint32_t codepage;
  const char *name;
};

// Names written for each page first; aliases read after.
const std::array<CodePageName, 32> kCharsets = {{
    {1251, "windows-1251"}, {28595, "iso-8859-5"}, {65001, "utf-8"},   {20866, "koi8-r"},
    {21866, "koi8-u"},      {866, "ibm866"},       {20127, "us-ascii"}, {28591, "iso-8859-1"},
    {28592, "iso-8859-2"},  {28597, "iso-8859-7"}, {28605, "iso-8859-15"},
    {1250, "windows-1250"}, {1252, "windows-1252"}, {1253, "windows-1253"},
    {1254, "windows-1254"}, {1257, "windows-1257"}, {1200, "utf-16le"}, {1201, "utf-16be"},
    {932, "shift_jis"},     {936, "gb2312"},       {54936, "gb18030"}, {950, "big5"},
    {949, "ks_c_5601-1987"}, {51949, "euc-kr"},    {50220, "iso-2022-jp"},
    {65000, "utf-7"},
    // aliases
    {866, "cp866"},         {1251, "cp1251"},      {20127, "ascii"},   {65001, "utf8"},
    {28591, "latin1"},      {1200, "utf-16"},
}};

}  // namespace

int needs_encoding(std::string_view text) {
  for (unsigned char c : text)
    if (!plain_byte(c)) return 1;
  return 0;
}

std::string base64_plain(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  auto p = reinterpret_cast<const unsigned char *>(data.data());
  for (size_t i = 0; i < data.size(); i += 3) b64_group(out, p + i, std::min<size_t>(3, data.size() - i));
  return out;
}

std::string base64_lines(std::string_view data) {
  std::string out;
  // Enough for the text and its line ends: 58 bytes need 80 characters and two CR LF, exactly the
  // 84 reserved here.
  out.reserve((data.size() + 2) / 3 * 4 + (data.size() / 57 + 1) * 2);
  auto p = reinterpret_cast<const unsigned char *>(data.data());
  // 57 bytes fill one line of 76 characters and divide by 3, so padding can occur only at the very
  // end of the data.
  for (size_t i = 0; i < data.size(); i += 57) {
    size_t line = std::min<size_t>(57, data.size() - i);
    for (size_t j = 0; j < line; j += 3) b64_group(out, p + i + j, std::min<size_t>(3, line - j));
    out += "\r\n";
  }
  return out;
}

std::string b_words(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += kWordBytes) {
    // Decoders drop white space between adjacent encoded words, so this space does not become part
    // of the text.
    if (!out.empty()) out += ' ';
    out += "=?windows-1251?B?";
    out += base64_plain(text.substr(i, kWordBytes));
    out += "?=";
  }
  return out;
}

std::string q_words(std::string_view text) {
  const std::string head = "=?windows-1251?Q?";
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += head + word + "?=";
    word.clear();
  };
  for (unsigned char c : text) {
    std::string piece;
    if (c == ' ') piece = "_";
    else if (q_phrase_byte(c)) piece = std::string(1, char(c));
    else piece = {'=', kHex[c >> 4], kHex[c & 15]};
    // Tested before the piece is added, so an "=XX" is never split. Head and ending take 19
    // characters: eighteen "=XX" pieces make 73, a nineteenth would make 76 and opens a new word.
    if (head.size() + word.size() + piece.size() + 2 > kMaxWord) flush();
    word += piece;
  }
  flush();
  return out;
}

std::string fold_unstructured(std::string_view text, size_t first_cols) {
  std::string out;
  size_t line = 0;
  bool first_line = true, have_word = false;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (start == i) break;
    std::string_view word = text.substr(start, i - start);
    // The first word is placed whatever its length; a fold before it would leave the field's first
    // line empty.
    if (!have_word) {
      out.append(word);
      line = word.size();
      have_word = true;
      continue;
    }
    // With first_cols 9 and 60 characters already on the line, a word of 5 gives 75 and stays; a
    // word of 6 is folded.
    size_t need = line + (first_line ? first_cols : 0) + 1 + word.size();
    if (need <= kFoldLimit) {
      out += ' ';
      out.append(word);
      line += 1 + word.size();
    } else {
      out += "\r\n ";
      out.append(word);
      line = word.size();
      first_line = false;
    }
  }
  return out;
}

std::string to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // The LF of a CR LF pair is skipped, so text that already has CR LF breaks comes out
      // unchanged.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

uint32_t codepage_of_charset(std::string_view charset) {
  for (const auto &e : kCharsets) {
    std::string_view name(e.name);
    // The sizes are compared first because charset need not end in NUL, and so that a mere prefix
    // of a name does not match.
    if (name.size() == charset.size() && strncasecmp(name.data(), charset.data(), name.size()) == 0)
      return e.codepage;
  }
  return 0;
}

std::string charset_of_codepage(uint32_t codepage) {
  // The first entry for a page wins, so 866 gives "ibm866" and not its alias "cp866"; a new alias
  // must go below the main name.
  for (const auto &e : kCharsets)
    if (e.codepage == codepage) return e.name;
  return "koi8-r";
}
