// Pure parsers of POP3 server replies for the POP3 client: bytes in, result out; no I/O.
#ifndef ZV_BACKENDS_POP3_REPLY_PARSER_H
#define ZV_BACKENDS_POP3_REPLY_PARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zvcli {

// "+OK <count> <size>": true with both numbers (decimal, overflow-checked).
bool pop3_parse_stat(std::string_view line, std::uint32_t &count, std::uint64_t &size);
// "+OK <n> <size>" for message n: true when the number matches and the size is a number.
bool pop3_parse_list(std::string_view line, std::uint32_t n, std::uint64_t &size);
// "+OK <n> <id>" for message n: true when the number matches and the id has 1 to 259 bytes.
bool pop3_parse_uidl(std::string_view line, std::uint32_t n, std::string &id);

// Whether a CAPA answer (status line and capability lines, CRLF-separated, with or without
// the final ".") names the capability (compared without regard to case, as the whole line
// or its first word).
bool pop3_capa_has(std::string_view answer, std::string_view capability);

struct Pop3ScanState {
  std::size_t status_end = 0;  // bytes of the status line with its CRLF; 0 while unknown
  std::size_t pos = 0;         // where the search for the terminator goes on
};

enum class Pop3ScanStatus { kNeedMore, kComplete, kTooLarge, kLineTooLong };

struct Pop3ScanResult {
  Pop3ScanStatus status = Pop3ScanStatus::kNeedMore;
  std::size_t end = 0;  // with kComplete: bytes of the whole answer
  bool ok = false;      // the status line begins with "+"
};

// Scans a multi-line answer. A "-ERR" status line completes the answer at once; a "+" status
// line is followed by lines up to a line that is exactly "." CRLF. The status line must end
// within line_max bytes; the whole answer within cap bytes.
Pop3ScanResult pop3_scan_multiline(std::string_view data, Pop3ScanState &st,
                                   std::size_t line_max, std::uint64_t cap);

// Removes dot-stuffing in place from the lines of a multi-line body (the status line already
// removed): a line beginning with ".." loses one "."; a line that is exactly "." CRLF ends
// the body and is removed. Returns the body's new length (the final CRLF of the last line
// stays: it belongs to the message).
std::size_t unstuff_dots(char *text, std::size_t length);

}  // namespace zvcli

#endif
