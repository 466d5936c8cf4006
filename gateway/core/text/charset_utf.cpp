// Parsers and encoders of the Unicode transformation formats.
#include <stdexcept>
#include <string>

#include "core/text/charset_convert.h"

namespace {

// The noreturn mark lets the default case of ToCodePoint end without a return value.
[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

std::string raw_bytes(const unsigned char *sequence, size_t n) {
  return std::string(reinterpret_cast<const char *>(sequence), n);
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the UTF-8 sequence a lead byte announces; 0 for a byte that cannot lead.
size_t lead_length(unsigned char byte) {
  // Looks only at the length bits. 0x80..0xBF and 0xF8..0xFF give 0, but 0xC0, 0xC1 and 0xF5..0xF7
  // get a length here and are refused later by the value checks of ToCodePoint.
  if (byte < 0x80) return 1;
  if ((byte & 0xE0) == 0xC0) return 2;
  if ((byte & 0xF0) == 0xE0) return 3;
  if ((byte & 0xF8) == 0xF0) return 4;
  return 0;
}

// The caller guarantees that pos + 1 is inside the text. Going through unsigned char keeps a byte
// of 0x80 or more from being sign-extended over the other half of the unit.
uint32_t unit_le(std::string_view text, size_t pos) {
  return static_cast<unsigned char>(text[pos]) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[pos + 1])) << 8);
}

uint32_t unit_be(std::string_view text, size_t pos) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[pos])) << 8) |
         static_cast<unsigned char>(text[pos + 1]);
}

// UTF-16 in either byte order; prefix names the parser in messages.
codepoints parse_utf16(std::string_view text, uint32_t (*unit)(std::string_view, size_t),
                       const char *prefix) {
  const std::string p(prefix);
  // With an even length and steps of 2 or 4, every pos below the size has both bytes of its unit
  // present.
  if (text.size() % 2 != 0) fail(p + "the length of sequence must be even");
  codepoints out;
  out.reserve(text.size() / 2);
  size_t pos = 0;
  while (pos < text.size()) {
    const uint32_t lead = unit(text, pos);
    // Outside D800..DFFF a unit is a whole character; the rest must be a lead unit followed by a
    // trail unit.
    if (lead < 0xD800 || lead > 0xDFFF) {
      out.push_back(lead);
      pos += 2;
      continue;
    }
    if (lead > 0xDBFF)
      fail(p + "high(lead) surrogate value is out of range at position " + std::to_string(pos));
    // pos is below the size here, so the subtraction cannot wrap; fewer than 4 bytes means the
    // lead unit is the last one.
    if (text.size() - pos < 4) fail(p + "the sequence ends improperly");
    const uint32_t trail = unit(text, pos + 2);
    // A trail unit must be DC00..DFFF; anything else would swallow a character.
    if (trail < 0xDC00 || trail > 0xDFFF)
      fail(p + "low(trail) surrogate value is out of range at position " + std::to_string(pos));
    // Each half carries ten bits of the value above 0x10000: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600.
    out.push_back(0x10000 + ((lead & 0x3FF) << 10) + (trail & 0x3FF));
    pos += 4;
  }
  return out;
}

}  // namespace

namespace u8char {

// Masks off the marker bits without checking them, so the caller must have verified the lead and
// continuation bytes, as utf8::Parse does. What is checked here is the resulting value.
uint32_t ToCodePoint(const unsigned char *s, size_t n) {
  const char *overlong = "u8char::ToCodePoint error: overlong encoding (";
  uint32_t cp = 0;
  switch (n) {
    case 1:
      return s[0];
    case 2:
      cp = ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
      // A value that fits a shorter form is refused, so each code point has one accepted spelling:
      // C1 81 would give 0x41, which is the single byte 41.
      if (cp < 0x80) fail(overlong + raw_bytes(s, n) + ")");
      return cp;
    case 3:
      cp = ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
      // ED A0 80 decodes to 0xD800 and stops here; surrogates belong to UTF-16 only.
      if (cp >= 0xD800 && cp <= 0xDFFF)
        fail("u8char::ToCodePoint error: surrogate cannot be a code point (" + raw_bytes(s, n) +
             ")");
      if (cp < 0x800) fail(overlong + raw_bytes(s, n) + ")");
      return cp;
    case 4:
      cp = ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) |
           (s[3] & 0x3Fu);
      // Four bytes can hold up to 0x1FFFFF, so F4 90 80 80, which is 0x110000, must be caught by
      // value.
      if (cp > 0x10FFFF)
        fail("u8char::ToCodePoint error: a code point cannot exceed max value(0x10FFFF) (" +
             raw_bytes(s, n) + ")");
      if (cp <= 0xFFFF) fail(overlong + raw_bytes(s, n) + ")");
      return cp;
    default:
      // At most one byte is read for the message, and none when n is 0.
      fail("u8char::ToCodePoint error: invalid utf8 character (" +
           (n > 0 ? raw_bytes(s, 1) : std::string()) + ")");
  }
}

}  // namespace u8char

namespace utf8 {

codepoints Parse(std::string_view text) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  codepoints out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t n = lead_length(bytes[pos]);
    // The remaining length is tested before the loop, and a false ok keeps the loop from starting,
    // so a sequence cut off at the end is never read past the text.
    bool ok = n != 0 && text.size() - pos >= n;
    for (size_t i = 1; ok && i < n; ++i) ok = is_continuation(bytes[pos + i]);
    if (!ok)
      fail("utf8::Parse error: invalid utf8 character encountered at position " +
           std::to_string(pos));
    out.push_back(u8char::ToCodePoint(bytes + pos, n));
    pos += n;
  }
  return out;
}

void AddCodePoint(std::string &text, uint32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) fail("utf8::AddCodePoint error: a code point cannot be a surrogate");
  if (cp > 0x10FFFF)
    fail("utf8::AddCodePoint error: a code point value (" + std::to_string(cp) +
         ") exceeded max value(0x10FFFF)");
  // The lead byte takes the top bits and each later byte six more: U+20AC becomes E2 82 AC.
  if (cp < 0x80) {
    text.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Encode(const codepoints &sequence) {
  std::string out;
  out.reserve(sequence.size());
  for (uint32_t cp : sequence) AddCodePoint(out, cp);
  return out;
}

}  // namespace utf8

namespace utf16 {
codepoints Parse(std::string_view text) { return parse_utf16(text, unit_le, "utf16::Parse error: "); }
}  // namespace utf16

namespace utf16r {

codepoints Parse(std::string_view text) { return parse_utf16(text, unit_be, "utf16r::Parse error: "); }

void AddCodePoint(std::string &text, uint32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) fail("utf16r::AddCodePoint error: a code point cannot be a surrogate");
  if (cp > 0x10FFFF)
    fail("utf16r::AddCodePoint error: a code point value (" + std::to_string(cp) +
         ") exceeded max value(0x10FFFF)");
  // High byte first; every unit passed in fits 16 bits.
  auto put = [&text](uint32_t unit) {
    text.push_back(static_cast<char>(unit >> 8));
    text.push_back(static_cast<char>(unit & 0xFF));
  };
  if (cp > 0xFFFF) {
    put(0xD800 + ((cp - 0x10000) >> 10));
    // Subtracting 0x10000 would not change the low ten bits, so cp is used directly: U+1F600 gives
    // D83D, then DE00.
    put(0xDC00 + (cp & 0x3FF));
  } else {
    put(cp);
  }
}

std::string Encode(const codepoints &sequence) {
  std::string out;
  // Two bytes per code point is exact unless there are surrogate pairs, for which the string
  // grows.
  out.reserve(sequence.size() * 2);
  for (uint32_t cp : sequence) AddCodePoint(out, cp);
  return out;
}

}  // namespace utf16r

namespace utf32 {

codepoints Parse(std::string_view text) {
  if (text.size() % 4 != 0) fail("utf32::Parse error: the length of sequence must be a multiple of 4");
  codepoints out;
  out.reserve(text.size() / 4);
  for (size_t pos = 0; pos < text.size(); pos += 4) {
    // Joins two little-endian halves, the low one first: 00 F6 01 00 gives 0xF600 | 0x10000 =
    // 0x1F600. A surrogate value passes this parser, but utf8::Encode and utf16r::Encode throw on
    // it.
    const uint32_t cp = unit_le(text, pos) | (unit_le(text, pos + 2) << 16);
    if (cp > 0x10FFFF)
      fail("u32char::ToCodePoint error: a code point value (" + std::to_string(cp) +
           ") exceeded max value(0x10FFFF)");
    out.push_back(cp);
  }
  return out;
}

}  // namespace utf32
