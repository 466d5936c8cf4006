// The single-byte charsets: parsers through the code-point tables, the windows-1251 encoder.
#include <array>
#include <stdexcept>
#include <string>

#include "core/text/charset_convert.h"
#include "core/text/charset_tables.h"

namespace {

codepoints parse_table(std::string_view text, const uint16_t (&table)[128]) {
  codepoints out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x80 ? byte : table[byte - 0x80]);
  }
  return out;
}

// windows-1251 byte of every BMP code point; 0 where the charset has none (0 itself is
// below 0x80 and never looked up here). The first table entry of a code point wins.
const std::array<unsigned char, 0x10000> &cp1251_reverse() {
  static const std::array<unsigned char, 0x10000> reverse = [] {
    std::array<unsigned char, 0x10000> r{};
    for (int i = 127; i >= 0; --i) r[charset_tables::k_cp1251[i]] = static_cast<unsigned char>(0x80 + i);
    return r;
  }();
  return reverse;
}

}  // namespace

unsigned char unicode_to_cp1251(uint32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  const unsigned char byte = cp < 0x10000 ? cp1251_reverse()[cp] : 0;
  if (byte == 0)
    throw std::runtime_error("unicode_to_cp1251 error: cannot convert code point " +
                             std::to_string(cp) + " to cp1251 character");
  return byte;
}

namespace iso8859_5 {
codepoints Parse(std::string_view text) { return parse_table(text, charset_tables::k_iso8859_5); }
}  // namespace iso8859_5

namespace cp866 {
codepoints Parse(std::string_view text) { return parse_table(text, charset_tables::k_cp866); }
}  // namespace cp866

namespace koi8r {
codepoints Parse(std::string_view text) { return parse_table(text, charset_tables::k_koi8r); }
}  // namespace koi8r

namespace cp1251 {

codepoints Parse(std::string_view text) { return parse_table(text, charset_tables::k_cp1251); }

void AddCodePoint(std::string &text, uint32_t cp) {
  if (cp > 0x10FFFF)
    throw std::runtime_error("cp1251::AddCodePoint error: a code point value (" +
                             std::to_string(cp) + ") exceeded max value(0x10FFFF)");
  text.push_back(static_cast<char>(unicode_to_cp1251(cp)));
}

std::string Encode(const codepoints &sequence) {
  std::string out;
  out.reserve(sequence.size());
  for (uint32_t cp : sequence) AddCodePoint(out, cp);
  return out;
}

}  // namespace cp1251
