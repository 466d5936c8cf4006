// Fuzz target of the IMAP command parser: any bytes, parsed command after command as the
// connection loop does (the rest of a refused command dropped unread), with the byte-count
// contract checked on every result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "servers/imap/imap_parser.h"

// Treats the input as a connection's receive buffer for up to 64 rounds, with limits small enough
// for short inputs to reach. Each round first drops what remains of a refused command, then parses
// one command at the front and erases its bytes; a refusal that keeps the connection is carried to
// the next round in refused. Consumed must be from 1 to the buffer's size, so a round that goes on
// always shortens the buffer. Closing is accepted only when the literal to skip exceeds 1024
// bytes, and a wait for a literal must need more than the buffer holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string buffer(reinterpret_cast<const char *>(data), size);
  imap_parse_limits limits;
  limits.max_line = 512;
  limits.max_literal = 256;
  limits.max_append_literal = 4096;
  limits.max_skipped_literal = 1024;
  imap_refused refused;
  for (int round = 0; round < 64 && !buffer.empty(); ++round) {
    const size_t before = buffer.size();
    const imap_drop_status dropped = imap_drop_refused(buffer, refused, limits);
    if (buffer.size() > before) abort();
    if (dropped == imap_drop_status::kClose) return 0;
    if (dropped == imap_drop_status::kNeedMore) {
      if (!buffer.empty() || !refused.active()) abort();
      return 0;
    }
    if (buffer.empty()) return 0;
    imap_command cmd;
    const imap_parse_result r = parse_command(buffer, limits, cmd);
    switch (r.status) {
      case imap_parse_status::kComplete:
        if (r.consumed == 0 || r.consumed > buffer.size() || cmd.tag.empty() ||
            cmd.command.empty())
          abort();
        buffer.erase(0, r.consumed);
        break;
      case imap_parse_status::kError:
        if (r.consumed == 0 || r.consumed > buffer.size()) abort();
        if (r.close && r.skip_literal <= limits.max_skipped_literal) abort();
        if (r.close) return 0;
        buffer.erase(0, r.consumed);
        refused = imap_refusal(r);
        break;
      case imap_parse_status::kNeedMore:
      case imap_parse_status::kNeedLiteral:
        if (r.need <= buffer.size() && r.status == imap_parse_status::kNeedLiteral) abort();
        return 0;
    }
  }
  return 0;
}
