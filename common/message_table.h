// The module's bilingual message table and the lookup of a result code's text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zcom_base.h"

namespace zcom {

// One row: printf-style formats, English and Russian (windows-1251).
struct MessageRow {
  const char *english;
  const char *russian;
};

struct MessageBlock {
  const MessageRow *rows;
  uint32_t count;
};

constexpr uint32_t kFirstFacility = 100;
constexpr uint32_t kFacilityBlocks = 18;  // facilities 100..117
constexpr size_t kMessageBufferSize = 4096;

// Facility index = facility - 100; generated into message_table_rows.cpp.
extern const MessageBlock kMessageBlocks[kFacilityBlocks];

// What a lookup produced: a format to fill with the pusher's arguments, or a finished text
// (a system text or the "no text" line) that is recorded as it stands.
enum class TextKind { kFormat, kLiteral };

// Looks up the text of `code` in column `lang` (0 English, 1 Russian) into out[size].
// Codes with bit 29 set come from the table (0xE0670001 when their facility or number has no
// row); other values get the system's text, or the facility 103 number 2 line naming the
// value when there is none. Formats have their 32-bit conversions made explicit (see
// make_formats_32bit). Returns 0 or 0xE0670001.
ResultCode LookupMessageText(uint32_t code, int lang, char *out, size_t size, TextKind *kind);

// Rewrites in place the length modifier "l" of integer conversions (%ld, %lu, %lX ...) to
// the plain 32-bit form: the table's values are 32-bit, and "l" would read 64 bits here.
void make_formats_32bit(char *format);

// The system's message text for a Windows error value or HRESULT (0x8007xxxx selects the
// Windows error xxxx) as the system writes it (ending in CR LF); null when it has none.
const char *system_message_text(uint32_t value);

// The system's text of `value` into out[size] with its final line feed removed and every
// other CR or LF made a space. Returns 0, or 0x8007013D (message number not found) when the
// system has no text for the value.
ResultCode FormatSystemMessage(uint32_t value, char *out, size_t size);

}  // namespace zcom
