// Fuzz target of the STORE, APPEND and COPY arguments: a whole command line is parsed as the
// server parses it, then its arguments go through the STORE, APPEND and set readers. Every
// refusal must be a BAD reply; accepted APPEND arguments must point at an argument and never
// accept a date-time with a line break or a control byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "servers/imap/imap_message_args.h"
#include "servers/imap/imap_parser.h"

namespace {

void check_refusal(const std::string &error) {
  if (!error.empty() && error.rfind("BAD ", 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  store_args s;
  check_refusal(parse_store_args(input, false, s));
  check_refusal(parse_store_args(input, true, s));
  check_refusal(check_message_set(input, size % 2 == 0));
  if (imap_date_time_valid(input) && input.find_first_of(std::string_view("\r\n\0", 3)) !=
                                         std::string_view::npos)
    std::abort();
  imap_parse_limits limits;
  limits.max_append_literal = 1 << 16;
  imap_command cmd;
  const imap_parse_result r = parse_command(input, limits, cmd);
  if (r.status != imap_parse_status::kComplete) return 0;
  check_refusal(parse_store_args(cmd.args, false, s));
  append_args a;
  const std::string error = parse_append_args(cmd.argv, 1, a);
  check_refusal(error);
  if (error.empty()) {
    if (a.message_index >= cmd.argv.size()) std::abort();
    if (a.has_date && !imap_date_time_valid(a.date)) std::abort();
  }
  return 0;
}
