// Pure helpers of the SMTP client: reply scanning, the DATA encoding and base64; no I/O.
#ifndef ZV_BACKENDS_SMTP_REPLY_PARSER_H
#define ZV_BACKENDS_SMTP_REPLY_PARSER_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zvcli {

enum class SmtpScanStatus { kNeedMore, kComplete, kLineTooLong, kMalformed };

struct SmtpScanResult {
  SmtpScanStatus status = SmtpScanStatus::kNeedMore;
  std::size_t end = 0;  // with kComplete: bytes of the whole reply, last CRLF included
};

// Finds the end of one reply: lines "ddd-text" continue it, the first line "ddd text" or
// "ddd" ends it. Each line must be at most line_max bytes; the reply at most total_max.
// A line that does not start with three digits is malformed.
SmtpScanResult smtp_scan_reply(std::string_view data, std::size_t line_max,
                               std::size_t total_max);

// Encodes message text for DATA: every line end (CRLF, bare LF or bare CR) becomes CRLF and
// a "." at a line start is doubled. Appends to out from pos until out holds max_out bytes or
// the text ends; returns the new position. line_start carries the state between calls and
// starts true.
std::size_t smtp_stuff(std::string_view text, std::size_t pos, bool &line_start,
                       std::string &out, std::size_t max_out);
// The end of DATA: CRLF when the text did not end with a line end, then "." CRLF.
void smtp_finish_data(bool line_start, std::string &out);

// Standard base64 without line breaks.
std::string smtp_base64(std::string_view bytes);

}  // namespace zvcli

#endif
