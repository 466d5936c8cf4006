// POP3 and SMTP reply parsers of the mail clients: any bytes, no crash, consistent results.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backends/pop3_reply_parser.h"
#include "backends/smtp_reply_parser.h"

using namespace zvcli;

namespace {

// The digits of the size in a "+OK 1 <size>" line as the parser must have read them: the
// run after the second space without its leading zeros.
std::string size_digits(std::string_view line) {
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first + 1);
  std::size_t at = second + 1, end = at;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  while (at + 1 < end && line[at] == '0') ++at;
  return std::string(line.substr(at, end - at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);

  Pop3ScanState st;
  Pop3ScanResult r;
  for (std::size_t n = 0; n <= size; ++n) {
    r = pop3_scan_multiline(in.substr(0, n), st, 512, 8192);
    if (r.status != Pop3ScanStatus::kNeedMore) break;
  }
  if (r.status == Pop3ScanStatus::kComplete && r.end > size) std::abort();
  std::string body(in);
  if (unstuff_dots(body.data(), body.size()) > size) std::abort();
  std::uint32_t count;
  std::uint64_t total;
  std::string id;
  pop3_parse_stat(in, count, total);
  // A size is read as the number written, never as the value an overflow wraps it to.
  if (pop3_parse_list(in, 1, total) && size_digits(in) != std::to_string(total)) std::abort();
  pop3_parse_uidl(in, 1, id);

  SmtpScanResult s = smtp_scan_reply(in, 512, 4096);
  if (s.end > size) std::abort();

  // The DATA encoding never leaves a line "." inside the data, and ends with CRLF "." CRLF.
  std::string wire;
  bool line_start = true;
  std::size_t pos = 0;
  while (pos < size) pos = smtp_stuff(in, pos, line_start, wire, wire.size() + 13);
  smtp_finish_data(line_start, wire);
  std::size_t end = wire.find("\r\n.\r\n");
  if (wire.size() == 3 ? wire != ".\r\n" : end != wire.size() - 5) std::abort();
  if (wire.rfind(".\r\n", 0) == 0 && wire.size() != 3) std::abort();
  for (std::size_t i = 0; i < wire.size(); ++i)
    if (wire[i] == '\n' && (i == 0 || wire[i - 1] != '\r')) std::abort();
  smtp_base64(in);
  return 0;
}
