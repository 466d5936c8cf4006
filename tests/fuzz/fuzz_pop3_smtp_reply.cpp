// POP3 and SMTP reply parsers of the mail clients: any bytes, no crash, consistent results.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backends/pop3_reply_parser.h"
#include "backends/smtp_reply_parser.h"

using namespace zvcli;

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
  pop3_parse_list(in, 1, total);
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
