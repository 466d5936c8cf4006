// Text codings of the protected-message format, shared by the encoder and the decoder:
// hash text, hexadecimal names, base64 with 64-character lines, RFC 2047 words in KOI8-R,
// the module's KOI8-R table, quoted-printable decoding, transfer-encoding codes, RFC 822
// dates and the trimming helpers of the header reader. None of them allocate through the
// caller: outputs are std::string or caller buffers sized as documented.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "secure_buffer.h"
#include "zwintypes.h"

namespace smime {

// "0A 1B 2C": two upper-case hexadecimal digits per byte, single blanks between bytes.
std::string hash_to_text(const uint8_t *data, size_t n);
// Reads pairs of characters in 0-9/A-F (upper case only); every other character is skipped.
std::vector<uint8_t> text_to_hash(std::string_view text);
// Every byte as two upper-case hexadecimal digits, no separators.
std::string hex_encode_name(std::string_view text);
// The scan of text_to_hash, as text.
std::string hex_decode_name(std::string_view text);

// Standard base64; every 48 input bytes give a 64-character line ending CR LF, the rest a
// last padded line ending CR LF. Empty input gives an empty text.
std::string base64_encode(const uint8_t *data, size_t n);
// Appends the same text to out (no intermediate copy); false when memory cannot be had.

bool base64_append(SecureBuffer &out, const uint8_t *data, size_t n);
// Decodes base64, skipping characters outside the alphabet; stops at the first "=".
std::vector<uint8_t> base64_decode(std::string_view text);
// The same into out, which holds at least base64_decoded_bound(text.size()) bytes; the count
// of bytes written.
size_t base64_decode_to(std::string_view text, uint8_t *out);
constexpr size_t base64_decoded_bound(size_t text_size) { return text_size / 4 * 3 + 3; }
// "=?koi8-r?B?...?=" words of 30 input bytes each, separated by CR LF alone.
std::string encode_word_koi8r(std::string_view koi8r);

// windows-1251 <-> KOI8-R through the module's table (KOI8-R of RFC 1489 with 0xBF as the
// numero sign). A character KOI8-R lacks becomes "E"; one windows-1251 lacks becomes "?".
std::string windows_to_koi8r(std::string_view text);
std::string koi8r_to_windows(std::string_view text);

// '7', '8', 'B', '6', 'Q' or 'N' by the start of a Content-Transfer-Encoding value.
char transfer_encoding_code(std::string_view value);
// Quoted-printable of RFC 2045; bytes of no recognised form are dropped.
std::vector<uint8_t> qp_decode(const uint8_t *data, size_t n);

// FILETIME <-> Unix time.
int64_t filetime_to_unix(const FILETIME &ft);
FILETIME unix_to_filetime(int64_t seconds);
// "Sun, 5 Jan 2020 10:11:12 GMT"; false when the time cannot be converted.
bool convert_gmt_time(const FILETIME &ft, std::string &out);
// The instant written as local time with its own offset: "Sun, 5 Jan 2020 15:41:12 +0530".
// At UTC the offset is "-0000".
bool format_local_time(int64_t unix_seconds, std::string &out);
// Parses the form written by convert_gmt_time (the zone word is required but not read).
bool convert_file_time(std::string_view text, FILETIME &out);

// Header helpers of the decoder.
bool empty(const char *text);
void rtrim(std::string &text);
void alltrim(std::string &text);
void alltrim_header(std::string &text);
void alltrim_colon(std::string &text);
// Position just past the first occurrence of needle (counted from 1), 0 when absent.
size_t ismask(std::string_view haystack, std::string_view needle);
// Decimal (or another base) conversion; 0xFFFFFFFF and overflow give 0.
uint32_t my_strtoul(const char *text, int base = 10);
// Case-blind comparison of the first strlen(keyword) characters; 0 when equal.
int my_strcmp(std::string_view text, std::string_view keyword);
// The value of a header line "Name: value" trimmed by the header set, or false.
bool get_second_part(std::string_view line, std::string_view name, std::string &value);

// A text put into one line of a line-based record or header: CR, LF and NUL become blanks so
// the text cannot end its line or start another.
std::string one_line(std::string_view text);

}  // namespace smime
