// libFuzzer target: the local SMTP server's command parsers and session state machine, and
// the DATA decoder, on arbitrary bytes. An address taken (alone or by the session) is printable
// ASCII without blanks or angle brackets, and is text of the input; the queued sender
// holds it between angle brackets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "servers/smtp/smtp_command_parser.h"
#include "servers/smtp/smtp_session.h"

namespace {

bool plain_address(std::string_view address, std::string_view input) {
  if (address.empty() || address.size() > kSmtpAddressMax) return false;
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '<' || c == '>') return false;
  }
  return input.find(address) != std::string_view::npos;
}

}  // namespace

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
      for (const auto &to : session.recipients())
        if (!plain_address(to, input)) std::abort();
      // The queued sender holds its address between the first angle brackets.
      if (const std::string &from = session.sender(); !from.empty()) {
        const size_t open = from.find('<'), close = from.find('>', open + 1);
        if (open == std::string::npos || close == std::string::npos ||
            !plain_address(std::string_view(from).substr(open + 1, close - open - 1), input))
          std::abort();
      }
    }
  }
  std::string_view argument;
  smtp_parse_command(input, argument);
  std::string address;
  if (smtp_parse_address(input, address) == kSmtpOk && !plain_address(address, input)) std::abort();
  return 0;
}
