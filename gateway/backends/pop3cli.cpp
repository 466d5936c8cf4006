/*
 * Runs a POP3 session on top of MailConn: it connects with implicit TLS, STLS or no TLS, logs in,
 * and exchanges commands and answers. Single-line answers land in reply_, where the pure parsers
 * read them; multi-line ones are collected in message_ by multiline_read. Several commands are
 * split into a send and a read half, so that a caller can send a batch first, but the answers must
 * then be read in the order sent. The pointer that read_retr hands out leads into message_ and
 * lasts only until that buffer is next changed.
 */
#include "pop3cli.h"

#include "client_codes.h"

namespace zvcli {
namespace {

constexpr std::uint64_t kRetrSlack = 0x80000;  // room beyond the size limit for one answer

// The length 3 is given because a plain literal would end at the NUL and leave it out of the set.
// A CR or LF inside a name or password would end the command early and start another one.
bool line_safe(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos;
}

}  // namespace

// Null user or password pointers become empty strings. 995 is the standard port for POP3 over
// implicit TLS.
POP3CLI::POP3CLI(const char *server, const char *user, const char *password, int port,
                 std::uint32_t timeout, std::uint32_t size_limit, int use_tls,
                 const char *subject)
    : MailConn("POP3CLI", server, port, timeout, use_tls, subject, 995),
      user_(user ? user : ""),
      password_(password ? password : ""),
      size_limit_(size_limit) {}

ResultCode POP3CLI::start() {
  ResultCode rc = connect_by_mode();
  if (ZV_FAILED(rc)) return rc;
  ZMSTACK_Clear(ZMSTACK_LOG | ZMSTACK_USER);
  const char *step = "user";
  rc = user();
  if (rc == 0) {
    step = "pass";
    rc = pass();
  }
  if (ZV_FAILED(rc)) {
    // quit() closes the connection after a failed login; its result is dropped so that rc still
    // tells why USER or PASS failed, and step names which of the two it was.
    quit();
    push_step(rc, step, "POP3CLI::start");
  }
  return rc;
}

ResultCode POP3CLI::quit() {
  ResultCode rc = 0;
  // QUIT is sent only on a usable stream; on a broken one its answer could not be told from
  // leftover bytes. The connection is closed either way.
  if (connected() && !broken()) rc = command("quit", "QUIT\r\n", false);
  close_conn();
  message_.clear();
  // clear() alone keeps the capacity, so this asks for the memory of a large last message back.
  // Pointers obtained from retr are invalid from here on.
  message_.shrink_to_fit();
  return rc;
}

// TLS is negotiated before the greeting is read, because on this port the server speaks only
// inside the encrypted stream.
ResultCode POP3CLI::implicit_routine() {
  return run_routine("tls995", fixed_port_, kModeImplicit,
                     {{"tls_negotiate", [this] { return tls_negotiate(); }},
                      {"wait_for_response", [this] { return wait_for_response(); }}});
}

// The greeting comes in clear text, then STLS must be accepted before the handshake starts. The
// server sends no second greeting after it, so nothing is read at the end.
ResultCode POP3CLI::upgrade_routine() {
  return run_routine("tls_stls", port_, kModeUpgrade,
                     {{"wait_for_response", [this] { return wait_for_response(); }},
                      {"stls", [this] { return stls(); }},
                      {"tls_negotiate", [this] { return tls_negotiate(); }}});
}

ResultCode POP3CLI::plain_routine() {
  return run_routine("notls", port_, kModePlain,
                     {{"wait_for_response", [this] { return wait_for_response(); }}});
}

// A 0 means only that a line arrived: an error answer also returns 0, with its text pushed as
// information. Callers must look at the first character of reply_ themselves.
ResultCode POP3CLI::response_read() {
  reply_.clear();
  ResultCode rc = read_line(reply_);
  if (rc != 0) {
    if (rc != kLineTooLong) push_step(rc, "ZSOCK_timeout_read", "response_read");
    return rc;
  }
  // Drops the CRLF that read_line leaves at the end, so the parsers and the trace see the bare
  // line.
  reply_.resize(reply_.size() - 2);
  if (reply_.empty() || reply_[0] != '+') push_info(reply_);
  trace_in(reply_);
  return 0;
}

ResultCode POP3CLI::wait_for_response() {
  ResultCode rc = response_read();
  if (rc != 0) {
    push_step(rc, "response_read", "response");
    // Each read failure of the greeting becomes kConnProblems, while answer() passes kLineTooLong
    // through unchanged.
    return kConnProblems;
  }
  return !reply_.empty() && reply_[0] == '+' ? 0 : kServerError;
}

ResultCode POP3CLI::command(const char *name, const std::string &line, bool secret) {
  ResultCode rc = send_line(line, secret, name);
  if (ZV_FAILED(rc)) return rc;
  return answer(name);
}

// Kept apart from command() so that the read halves can fetch the answer to a command sent
// earlier.
ResultCode POP3CLI::answer(const char *name) {
  ResultCode rc = response_read();
  if (rc == kLineTooLong) return rc;
  if (rc != 0) {
    push_step(rc, "response_read", name);
    return kConnProblems;
  }
  return !reply_.empty() && reply_[0] == '+' ? 0 : kServerError;
}

ResultCode POP3CLI::user() {
  if (!line_safe(user_)) return 0xE0640001u;
  return command("user", "USER " + user_ + "\r\n", false);
}

ResultCode POP3CLI::pass() {
  if (!line_safe(password_)) return 0xE0640001u;
  return command("pass", "PASS " + password_ + "\r\n", true);
}

ResultCode POP3CLI::stls() { return command("stls", "STLS\r\n", false); }

ResultCode POP3CLI::stat(std::uint32_t &count, std::uint64_t &total) {
  ResultCode rc = command("stat", "STAT\r\n", false);
  if (rc != 0) return rc;
  // A positive answer whose numbers cannot be parsed counts as a server error.
  return pop3_parse_stat(reply_, count, total) ? 0 : kServerError;
}

ResultCode POP3CLI::uidl(std::uint32_t n, std::string &id) {
  ResultCode rc = send_uidl(n);
  return ZV_FAILED(rc) ? rc : read_uidl(n, id);
}

ResultCode POP3CLI::list(std::uint32_t n, std::uint64_t &size) {
  ResultCode rc = send_list(n);
  return ZV_FAILED(rc) ? rc : read_list(n, size);
}

// Each successful send leaves one answer owed, which read_uidl must fetch with the same n; another
// n makes the parser refuse the line.
ResultCode POP3CLI::send_uidl(std::uint32_t n) {
  return send_line("UIDL " + std::to_string(n) + "\r\n", false, "uidl (1 message)");
}

ResultCode POP3CLI::read_uidl(std::uint32_t n, std::string &id) {
  ResultCode rc = answer("uidl (1 message)");
  if (rc != 0) return rc;
  return pop3_parse_uidl(reply_, n, id) ? 0 : kServerError;
}

ResultCode POP3CLI::send_list(std::uint32_t n) {
  return send_line("LIST " + std::to_string(n) + "\r\n", false, "list (1 message)");
}

ResultCode POP3CLI::read_list(std::uint32_t n, std::uint64_t &size) {
  ResultCode rc = answer("list (1 message)");
  if (rc != 0) return rc;
  return pop3_parse_list(reply_, n, size) ? 0 : kServerError;
}

ResultCode POP3CLI::capa() {
  // Reset first, so pipelining stays off if the command fails or the server does not know it.
  pipelining_ = false;
  ResultCode rc = send_line("CAPA\r\n", false, "capa");
  if (ZV_FAILED(rc)) return rc;
  std::uint64_t cap = kRetrSlack;
  message_.clear();
  rc = multiline_read(cap);
  if (rc != 0) {
    push_step(rc, "multiline_read", "capa");
    return kConnProblems;
  }
  if (message_.empty() || message_[0] != '+') return 0;  // no CAPA: one command at a time
  pipelining_ = pop3_capa_has(message_, "PIPELINING");
  message_.clear();
  return 0;
}

ResultCode POP3CLI::multiline_read(std::uint64_t cap) {
  // st lives across the rounds of the loop, so each scan goes on near the end of the old data
  // instead of starting over.
  Pop3ScanState st;
  for (;;) {
    // The view is fetched anew in each round, since fill() changes the pending input.
    std::string_view in = pending_input();
    Pop3ScanResult sr = pop3_scan_multiline(in, st, kReplyRoom, cap);
    if (sr.status == Pop3ScanStatus::kComplete) {
      message_.assign(in.substr(0, sr.end));
      // Only the bytes of this answer are consumed, after they were copied; the start of a
      // following pipelined answer stays pending.
      consume_input(sr.end);
      return 0;
    }
    if (sr.status == Pop3ScanStatus::kLineTooLong) {
      mark_broken();
      return kLineTooLong;
    }
    if (sr.status == Pop3ScanStatus::kTooLarge) {
      ZMSTACK_Write(ZMSTACK_LOG, kFreeText, "Not enough memory to hold data");
      mark_broken();  // the rest of the answer is still on its way: the stream is lost
      return kSecInsufficientMemory;
    }
    // One byte more than cap may be read, which lets the next scan tell an answer that is too
    // large. With cap 524288 and 524000 bytes pending, room is 289.
    std::uint64_t room = cap + 1 - in.size();
    ResultCode rc = fill(room < 65536 ? static_cast<std::size_t>(room) : 65536);
    if (rc != 0) {
      push_step(rc, "ZSOCK_timeout_read", "multiline_read");
      return rc;
    }
  }
}

ResultCode POP3CLI::retr(std::uint32_t n, const char *&data, std::uint32_t &length) {
  data = nullptr;
  length = 0;
  const std::uint64_t size = message_size_;
  // The stored size serves one call only; left in place, it would be checked against the next
  // message. A size of 0 passes the check in send_retr.
  message_size_ = 0;
  ResultCode rc = send_retr(n, size);
  return ZV_FAILED(rc) ? rc : read_retr(data, length);
}

ResultCode POP3CLI::send_retr(std::uint32_t n, std::uint64_t size) {
  // An oversized message is refused before anything is sent, so no answer is owed and read_retr
  // must not be called for it. The shift gives the limit in MiB: 20971520 becomes 20.
  if (size > effective_limit(size_limit_)) {
    ZMSTACK_Write(ZMSTACK_LOG, kSizeExceeded, static_cast<long>(size_limit_ >> 20));
    return kSizeExceeded;
  }
  return send_line("RETR " + std::to_string(n) + "\r\n", false, "retr");
}

ResultCode POP3CLI::read_retr(const char *&data, std::uint32_t &length) {
  data = nullptr;
  length = 0;
  // The cap counts the raw answer, with status line, stuffed dots and terminator, so it must lie
  // above the limit for the message itself.
  std::uint64_t cap = effective_limit(size_limit_) + kRetrSlack;
  if (cap > kNoLimitCeiling) cap = kNoLimitCeiling;
  message_.clear();
  ResultCode rc = multiline_read(cap);
  if (rc != 0) {
    push_step(rc, "multiline_read", "retr");
    return rc == kSecInsufficientMemory ? rc : kConnProblems;
  }
  // The find cannot fail here: multiline_read returns 0 only for an answer whose status line is
  // complete with its CRLF.
  std::size_t status_end = message_.find("\r\n") + 2;
  trace_in(std::string_view(message_).substr(0, status_end));
  if (message_[0] != '+') {
    push_info(std::string_view(message_).substr(0, status_end - 2));
    return kServerError;
  }
  std::size_t body = unstuff_dots(message_.data() + status_end, message_.size() - status_end);
  // length has 32 bits, so a longer body is refused rather than cut by the cast below.
  if (body > 0xFFFFFFFFull) return kSecInsufficientMemory;
  message_.resize(status_end + body);
  // Taken after the resize, and c_str() puts a NUL behind the body. For "+OK\r\nHi\r\n.\r\n"
  // status_end is 5 and body 4, so data shows "Hi\r\n".
  data = message_.c_str() + status_end;
  length = static_cast<std::uint32_t>(body);
  return 0;
}

}  // namespace zvcli
