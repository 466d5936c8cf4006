// Conversions between unsigned numbers and their texts, shared by the IMAP server, the
// mailbox store and the mail-service clients. All of them work on 32-bit values as the
// stored formats do, whatever the width of long.
#pragma once
#include <cstdint>
#include <string>

// "0b"/"0B" + binary digits, else as strtoul with base 0 (decimal, "0x" hexadecimal, a
// leading "0" octal). Never fails: no digits give 0, an overflow 0xFFFFFFFF; reading stops
// at the first byte that is not a digit of the base.
uint32_t StrToULong(std::string text);
// 1 to 10 decimal digits that fit in 32 bits; 0 for an empty text; 0xFFFFFFFF for anything
// else (so 4294967295 itself cannot be told from an error).
uint32_t StrToULongStrict(std::string text);

std::string UIntToStr(uint32_t value);      // "%u"
std::string SizeToStr(uint64_t value);      // the size in decimal
std::string ULongToStr(uint32_t value);     // "%lu"
std::string ULongToHexStr(uint32_t value);  // "%lx": lower case, no leading zeros

// The value in the caller's format: one integer conversion (d i o u x X) with optional flags,
// width and precision, and the length modifiers of the stored formats ("I64", "I", "ll",
// "l", "h"); other text is copied, "%%" gives "%". A format with any other conversion gives
// an empty text. At most 271 characters.
std::string FormatUInt64(uint64_t value, const char *format);  // e.g. "%016Ix"
std::string FormatULong(uint32_t value, const char *format);   // e.g. "%08lx", "%04lx"
