// Lookup of a result code's message text: the module's table for its own codes, the
// system's texts for Windows codes.
#include "message_table.h"

#include <cstdio>
#include <cstring>

namespace zcom {
namespace {

constexpr uint32_t kOwnCodeBit = 0x20000000u;
constexpr ResultCode kBadFacility = 0xE0670001u;
constexpr uint32_t kNoTextFacilityIndex = 103 - kFirstFacility;
constexpr uint32_t kNoTextNumber = 2;  // "Function FormatMessage() returned error ..."

// Copies text into out[size], cut to fit.
void copy_cut(const char *text, char *out, size_t size) {
  // size must be at least 1, since the cut keeps size - 1 bytes and puts the NUL after them: with
  // size 4, "abcdef" becomes "abc".
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

const char *row_text(const MessageRow &row, int lang) {
  return lang == 1 ? row.russian : row.english;
}

}  // namespace

void make_formats_32bit(char *format) {
  char *w = format;
  for (const char *r = format; *r != '\0';) {
    if (*r != '%') {
      *w++ = *r++;
      continue;
    }
    *w++ = *r++;
    if (*r == '%') {  // a literal percent sign
      *w++ = *r++;
      continue;
    }
    while (*r != '\0' && std::strchr("-+ #0123456789.*", *r) != nullptr) *w++ = *r++;
    // Skipping r without writing drops the l, so %08lX becomes %08X; %ls and %lld stay as they are
    // because the character after the first l is no integer conversion.
    if (r[0] == 'l' && r[1] != '\0' && std::strchr("diouxX", r[1]) != nullptr) ++r;
  }
  *w = '\0';
}

ResultCode FormatSystemMessage(uint32_t value, char *out, size_t size) {
  const char *text = system_message_text(value);
  if (text == nullptr) return 0x8007013Du;  // the message number was not found
  copy_cut(text, out, size);
  size_t n = std::strlen(out);
  // Only the line feed is cut, so the CR before it becomes a space in the loop: "Access is
  // denied.\r\n" ends as "Access is denied. " with a trailing blank.
  if (n > 0 && out[n - 1] == '\n') out[--n] = '\0';
  for (size_t i = 0; i < n; ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
  return 0;
}

ResultCode LookupMessageText(uint32_t code, int lang, char *out, size_t size, TextKind *kind) {
  out[0] = '\0';
  if ((code & kOwnCodeBit) != 0) {
    // 0xE0670001 splits into facility 0x067 = 103 and number 1. The checks below keep both inside
    // the table; on a miss out stays empty and *kind is not set.
    uint32_t facility = (code >> 16) & 0xFFFu;
    uint32_t number = code & 0xFFFFu;
    if (facility < kFirstFacility || facility - kFirstFacility >= kFacilityBlocks) {
      return kBadFacility;
    }
    const MessageBlock &block = kMessageBlocks[facility - kFirstFacility];
    if (number >= block.count) return kBadFacility;
    copy_cut(row_text(block.rows[number], lang), out, size);
    make_formats_32bit(out);
    *kind = TextKind::kFormat;
    return 0;
  }
  *kind = TextKind::kLiteral;
  ResultCode own = FormatSystemMessage(code, out, size);
  if (own == 0) return 0;
  char format[kMessageBufferSize];
  // The fallback line needs its own writable buffer: the table's text is constant, and out
  // receives the result. own is the 0x8007013D of the failed lookup and comes before code in the
  // arguments.
  copy_cut(row_text(kMessageBlocks[kNoTextFacilityIndex].rows[kNoTextNumber], lang), format,
           sizeof format);
  make_formats_32bit(format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(out, size, format, own, code);
#pragma GCC diagnostic pop
  return 0;
}

}  // namespace zcom
