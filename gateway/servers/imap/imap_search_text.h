// Text matching of SEARCH over a parsed message: the case-folding rule of the server's text
// searches, and the renderings of header fields and body parts that the keys search in.
// Everything is windows-1251; encoded words, transfer encodings and charsets are decoded
// before any comparison.
#pragma once
#include <gmime/gmime.h>

#include <cstdint>
#include <string>
#include <string_view>

// Keeps the system's converters of the 8-bit and UTF-16/32 charsets loaded for the life of
// the process. The MIME parser opens and closes a converter for every encoded word it
// decodes; without a converter that stays open, each close unloads the charset module and
// the next open loads it again, which costs far more than the decoding (once per process;
// thread-safe).
// Starts the MIME layer, which keeps the common charset converters loaded.
void search_keep_charset_converters();

// The fold of one byte: 0xE0 and above (the small Cyrillic letters) minus 32, a to z to
// capitals, everything else unchanged. Note that small yo (0xB8) is not folded to capital
// yo (0xA8).
unsigned char search_fold_byte(unsigned char c);
// The whole text folded.
std::string search_fold(std::string_view text);
// True when the folded needle occurs in text under the folding rule.
bool search_contains(std::string_view text, std::string_view folded_needle);

// Address field (from, to, cc, bcc; the first field of that name): each mailbox as
// display name + " <" + address + ">", group members included; empty when the field is
// missing (present tells).
std::string search_address_text(GMimeObject *headers, const char *field, bool *present);
// The text of one header field as searched: address fields as above, every other field with
// its encoded words decoded.
std::string search_field_text(GMimeHeader *header);

// Header fields named name (every field when name is empty) that contain the needle.
bool search_header(GMimeObject *headers, std::string_view name, std::string_view folded_needle);
// text/plain bodies (an entity without Content-Type counts as one), inside multiparts too.
bool search_body(GMimeObject *entity, std::string_view folded_needle);
// The decoded text of a text/plain part in windows-1251, line breaks made CR LF.
std::string search_memo_text(GMimePart *part);

// The day of the last Date field as written (time and zone left aside), as the Unix time of
// that day's UTC midnight.
enum class sent_day_status { kFound, kNoField, kInvalid };
sent_day_status search_sent_day(GMimeObject *headers, int64_t &day, std::string &field);
