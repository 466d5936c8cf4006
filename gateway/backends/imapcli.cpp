// IMAPCLI: connection routines, the tag counter and the two readers.
#include "imapcli.h"

#include <cstdio>

#include "client_codes.h"

namespace zvcli {

// Connects to an IMAP server, logs in and out, and reads what the server sends back. The three
// routines list the steps of each connection mode, and start() follows the connection with LOGIN.
// line_read() takes one line, such as the greeting, while multiline_read() gathers a whole reply
// up to its tagged completion. They rely on tag_counter_: next_tag() advances it for sending and
// make_tag() rebuilds the same tag for reading, so a reply must be read before the next tag is
// drawn.
IMAPCLI::IMAPCLI(const char *server, const char *login, const char *password, int port,
                 std::uint32_t timeout, std::uint32_t size_limit, int use_tls,
                 const char *subject)
    : MailConn("IMAPCLI", server, port, timeout, use_tls, subject, 993),
      login_(login ? login : ""),
      password_(password ? password : ""),
      size_limit_(size_limit) {}

std::string IMAPCLI::make_tag() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "n%04lx", static_cast<unsigned long>(tag_counter_));
  return buf;
}

std::string IMAPCLI::next_tag() {
  // Counting up first makes the first tag n0001 and the 26th n001a; past ffff the tag grows
  // longer.
  ++tag_counter_;
  return make_tag();
}

ResultCode IMAPCLI::start() {
  ResultCode rc = connect_by_mode();
  if (ZV_FAILED(rc)) return rc;
  ZMSTACK_Clear(ZMSTACK_LOG | ZMSTACK_USER);
  rc = login();
  if (ZV_FAILED(rc)) {
    if (connected() && !broken()) logout();
    push_step(rc, "login", "IMAPCLI::start");
  }
  return rc;
}

ResultCode IMAPCLI::quit() {
  ResultCode rc = 0;
  if (connected() && !broken()) {
    rc = logout();
    if (ZV_FAILED(rc)) push_step(rc, "logout", "quit");
  }
  close_conn();
  return rc;
}

ResultCode IMAPCLI::leave() {
  ResultCode rc = 0;
  // No reply is read for this tag, so last_completion() still gives the previous command's line.
  if (connected() && !broken()) rc = send_line(next_tag() + " LOGOUT\r\n", false, "logout");
  close_conn();
  return rc;
}

ResultCode IMAPCLI::implicit_routine() {
  return run_routine("tls993", fixed_port_, kModeImplicit,
                     {{"tls_negotiate", [this] { return tls_negotiate(); }},
                      {"line_read", [this] { return line_read('*'); }}});
}

ResultCode IMAPCLI::upgrade_routine() {
  // The server speaks first, so its greeting must be read off before STARTTLS can be sent.
  return run_routine("tls_starttls", port_, kModeUpgrade,
                     {{"line_read", [this] { return line_read('*'); }},
                      {"starttls", [this] { return starttls(); }},
                      {"tls_negotiate", [this] { return tls_negotiate(); }}});
}

ResultCode IMAPCLI::plain_routine() {
  return run_routine("notls", port_, kModePlain,
                     {{"line_read", [this] { return line_read('*'); }}});
}

ResultCode IMAPCLI::line_read(char expected) {
  ResultCode rc = read_line(line_);
  if (rc == kLineTooLong) return rc;
  if (rc != 0) {
    push_step(rc, "ZSOCK_timeout_read", "line_read");
    return rc;
  }
  trace_in(line_);
  if (line_.empty() || line_[0] != expected) {
    push_info(line_);
    return kServerError;
  }
  return 0;
}

ResultCode IMAPCLI::multiline_read(std::string &reply, std::uint64_t initial) {
  std::uint64_t cap = initial + static_cast<std::uint64_t>(effective_limit(size_limit_));
  if (cap > kNoLimitCeiling) cap = kNoLimitCeiling;
  std::string tag = make_tag();
  ImapScanState st;
  completion_.clear();
  for (;;) {
    std::string_view in = pending_input();
    ImapScanResult sr = imap_scan_reply(in, tag, st, cap);
    if (sr.status == ImapScanStatus::kComplete) {
      reply.assign(in.substr(0, sr.end));
      consume_input(sr.end);
      // Cuts the final CRLF, then takes what follows the last remaining one. For "* 3 EXISTS",
      // CRLF, "n0002 OK", CRLF, last is 10 and the completion starts at byte 12.
      std::string_view done = std::string_view(reply).substr(0, sr.end - 2);
      std::size_t last = done.rfind("\r\n");
      std::string_view completion = last == std::string_view::npos ? done : done.substr(last + 2);
      std::size_t first_end = reply.find("\r\n");
      if (first_end + 2 < reply.size()) trace_in(std::string_view(reply).substr(0, first_end));
      trace_in(completion);
      completion_.assign(completion);
      if (sr.ok) return 0;
      push_info(completion);
      return kServerError;
    }
    if (sr.status == ImapScanStatus::kTooLarge) {
      ZMSTACK_Write(ZMSTACK_LOG, kFreeText, "Not enough memory to hold data");
      // The rest of the reply stays unread, so the connection is marked broken; quit() and leave()
      // then send no LOGOUT on it.
      mark_broken();
      return kSecInsufficientMemory;
    }
    if (sr.status == ImapScanStatus::kBadLiteral) {
      ZMSTACK_Write(ZMSTACK_LOG, kFreeText, "Can't get literal size: bad number");
      mark_broken();
      return kConnProblems;
    }
    // Asks for at most one byte past cap, enough for the scan to notice an oversized reply: with
    // cap 20000 and 19990 bytes pending, room is 11.
    std::uint64_t room = cap + 1 - in.size();
    ResultCode rc = fill(room < 65536 ? static_cast<std::size_t>(room) : 65536);
    if (rc != 0) {
      push_step(rc, "ZSOCK_timeout_read", "multiline_read");
      return kConnProblems;
    }
  }
}

}  // namespace zvcli
