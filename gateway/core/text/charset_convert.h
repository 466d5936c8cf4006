// Charset conversions of the gateway. Text inside the gateway is windows-1251; text that
// arrives in another charset goes through a sequence of Unicode code points: a parser turns
// the source bytes into code points, an encoder turns code points into the target bytes.
//
// Parsers and encoders throw std::runtime_error with a fixed message text; callers that must
// not throw (to_host here, the mailbox-name functions of mailbox_names.h) catch it and turn
// it into a status or a log line. No parser reads a byte beyond its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An ordered sequence of Unicode code points (unsigned 32-bit values).
using codepoints = std::vector<uint32_t>;

namespace u8char {
// The code point of one UTF-8 sequence of n bytes (n as utf8::Parse found it).
// Throws on an overlong form, a surrogate, a value above 0x10FFFF or n outside 1..4.
uint32_t ToCodePoint(const unsigned char *sequence, size_t n);
}  // namespace u8char

namespace utf8 {
// UTF-8 bytes to code points.
codepoints Parse(std::string_view text);
// Appends the UTF-8 form of one code point; throws for a surrogate or a value above 0x10FFFF.
void AddCodePoint(std::string &text, uint32_t code_point);
// The UTF-8 text of a sequence.
std::string Encode(const codepoints &sequence);
}  // namespace utf8

namespace utf16 {
// Little-endian UTF-16 with surrogate pairs; a byte-order mark is not recognised (U+FEFF).
codepoints Parse(std::string_view text);
}  // namespace utf16

namespace utf16r {
// Big-endian UTF-16 with surrogate pairs.
codepoints Parse(std::string_view text);
// Appends one code point as big-endian UTF-16 (a surrogate pair above U+FFFF).
void AddCodePoint(std::string &text, uint32_t code_point);
std::string Encode(const codepoints &sequence);
}  // namespace utf16r

namespace utf32 {
// Little-endian 32-bit units; surrogate values are accepted.
codepoints Parse(std::string_view text);
}  // namespace utf32

// Single-byte charsets: one code point per byte through the charset's table.
namespace iso8859_5 {
codepoints Parse(std::string_view text);
}
namespace cp866 {
codepoints Parse(std::string_view text);
}
namespace koi8r {
codepoints Parse(std::string_view text);
}
namespace cp1251 {
codepoints Parse(std::string_view text);
// Appends the windows-1251 byte of a code point; throws for a value above 0x10FFFF and
// for a code point the charset does not have.
void AddCodePoint(std::string &text, uint32_t code_point);
std::string Encode(const codepoints &sequence);
}  // namespace cp1251

// The windows-1251 byte of a code point; throws when the charset has none.
unsigned char unicode_to_cp1251(uint32_t code_point);

// Converts text in the named charset into windows-1251. The name is compared without regard
// to letter case with "koi8-r", "cp866", "iso-8859-5", "utf-8", "utf-16" and "utf-32"
// (both UTF-16 and UTF-32 little-endian); any other name, "windows-1251" and the empty name
// included, returns the text unchanged. A text is converted whole or not at all: when a
// conversion fails, "to_host error: <message>" goes to the debug log and the text comes back
// unchanged.
std::string to_host(std::string_view text, std::string_view charset);

// The same conversion, reporting failure: true and the windows-1251 text in out, or false
// and the conversion's message in error (out then holds the text unchanged).
bool to_host_checked(std::string_view text, std::string_view charset, std::string &out,
                     std::string *error = nullptr);
