// libFuzzer target: the local SMTP server's command parsers and session state machine, and
// the DATA decoder, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "servers/smtp/smtp_command_parser.h"
#include "servers/smtp/smtp_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  smtp_limits limits;
  limits.max_recipients = 50;
  smtp_session session("fuzz.local", limits,
                       [](const std::string &a) { return a == "alice@test.local"; });
  smtp_line_reader reader(512);
  // Feed in uneven pieces so that lines span reads.
  for (size_t i = 0, piece = 1; i < size; i += piece, piece = piece % 7 + 1) {
    reader.feed(input.substr(i, piece));
    std::string line;
    for (;;) {
      const auto ev = reader.next(line);
      if (ev == smtp_line_reader::kNeedMore) break;
      if (line.size() > 512) std::abort();
      smtp_step st = ev == smtp_line_reader::kLine      ? session.on_line(line)
                     : ev == smtp_line_reader::kTooLong ? session.on_line_too_long()
                                                        : session.on_bare_lf();
      if (st.reply.size() < 5 || st.reply.substr(st.reply.size() - 2) != "\r\n") std::abort();
      if (st.next == smtp_next::kReceiveData) {
        smtp_data_decoder d;
        std::string text;
        const std::string rest = reader.take_buffered();
        const size_t used = d.consume(rest, text);
        if (used > rest.size() || text.size() != d.size() || text.size() > rest.size())
          std::abort();
        session.on_data_end(d.bare_line_break() ? smtp_data_result::kBareLineBreak
                                                : smtp_data_result::kStored);
        if (session.state() != smtp_state::kReady) std::abort();
      }
      if (st.next == smtp_next::kClose) return 0;
      if (session.recipients().size() > limits.max_recipients) std::abort();
    }
  }
  std::string_view argument;
  smtp_parse_command(input, argument);
  std::string address;
  if (smtp_parse_address(input, address) == kSmtpOk && address.size() > kSmtpAddressMax)
    std::abort();
  return 0;
}
