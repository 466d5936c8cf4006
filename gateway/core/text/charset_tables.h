// Code-point tables of the single-byte charsets (bytes 0x80..0xFF; entry = byte - 0x80).
// Bytes below 0x80 are their own code points in all of them.
#pragma once

#include <cstdint>

namespace charset_tables {
// Published ISO-8859-5.
extern const uint16_t k_iso8859_5[128];
// Published code page 866.
extern const uint16_t k_cp866[128];
// Published windows-1251; the byte 0x98, undefined there, maps to U+0098.
extern const uint16_t k_cp1251[128];
// Published KOI8-R (RFC 1489) except that 0xBF maps to U+2116 (NUMERO SIGN).
extern const uint16_t k_koi8r[128];
}  // namespace charset_tables
