// IMAPCLI: a UID FETCH whose reply is handed out response by response as it arrives.
#include "client_codes.h"
#include "imapcli.h"

namespace zvcli {
namespace {

// This one figure bounds the argument text and is also the slack added to cap for each response.
constexpr std::uint64_t kLineRoom = 16 * 1024;
constexpr ResultCode kBadArgument = 0xE0640001u;

}  // namespace

// Sends one command, then scans the pending input in a loop. Each untagged response goes to the
// callback and is then consumed, and the tagged line with this command's tag ends the loop.
ResultCode IMAPCLI::uid_fetch_each(const std::string &arguments, std::uint64_t cap,
                                   const std::function<ResultCode(std::string_view)> &each) {
  // The explicit length 3 makes the NUL part of the set. A CR or LF in the arguments would end the
  // command line early.
  if (arguments.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
      arguments.size() > kLineRoom) {
    push_step(kBadArgument, "line", "uid");
    return kBadArgument;
  }
  ResultCode rc = send_line(next_tag() + " UID FETCH " + arguments + "\r\n", false, "uid");
  if (ZV_FAILED(rc)) return rc;
  // As for every reply: a response may pass its expected size by at most the size limit.
  cap += kLineRoom + effective_limit(size_limit_);
  if (cap > kNoLimitCeiling) cap = kNoLimitCeiling;
  const std::string tag = make_tag();
  // Kept outside the loop so that a response needing several fills is scanned on from where it
  // stood; it is reset once that response is consumed.
  ImapScanState st;
  for (;;) {
    std::string_view in = pending_input();
    ImapScanResult sr = imap_scan_response(in, tag, st, cap);
    if (sr.status == ImapScanStatus::kComplete) {
      // sr.end counts the closing CR LF, so a response with end 14 gives a line of 12 characters.
      std::string_view line = in.substr(0, sr.end - 2);
      if (sr.tagged) {
        trace_in(line);
        const bool ok = sr.ok;
        // line is a view of the pending input, so it has to be used before consume_input.
        if (!ok) push_info(line);
        consume_input(sr.end);
        return ok ? 0 : kServerError;
      }
      if (!line.empty() && line[0] == '*') {
        rc = each(line);
        if (ZV_FAILED(rc)) {
          // The rest of the reply is still unread, so no later command could be matched to its own
          // answer on this connection.
          mark_broken();
          return rc;
        }
      }
      consume_input(sr.end);
      st = ImapScanState();
      continue;
    }
    if (sr.status == ImapScanStatus::kTooLarge) {
      ZMSTACK_Write(ZMSTACK_LOG, kFreeText, "Not enough memory to hold data");
      mark_broken();
      return kSecInsufficientMemory;
    }
    if (sr.status == ImapScanStatus::kBadLiteral) {
      ZMSTACK_Write(ZMSTACK_LOG, kFreeText, "Can't get literal size: bad number");
      mark_broken();
      return kConnProblems;
    }
    // The extra byte keeps the request above zero when the input is exactly cap bytes long: room
    // is then 1. One read asks for at most 65536 bytes.
    std::uint64_t room = cap + 1 - in.size();
    rc = fill(room < 65536 ? static_cast<std::size_t>(room) : 65536);
    if (rc != 0) {
      push_step(rc, "ZSOCK_timeout_read", "uid");
      return kConnProblems;
    }
  }
}

}  // namespace zvcli
