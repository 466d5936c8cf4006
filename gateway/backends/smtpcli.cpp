/*
 * Runs the client side of an SMTP session over the connection that MailConn provides. start()
 * connects in plain, upgraded or implicit TLS mode, says EHLO or HELO and logs in; envelope() then
 * sends sender, recipients and DATA, and send_data() the text. Replies pass through
 * response_read(), which leaves the latest one in reply_, and the command methods judge it by its
 * first digit. A refusal by the server is kServerError with the reply still in reply_, while other
 * codes mean that the exchange itself failed.
 */
#include "smtpcli.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "client_codes.h"
#include "errors/win_error.h"
#include "jlog/jlog.h"
#include "zcom_text.h"

namespace zvcli {
namespace {

// Counts the bytes before base64: 600 of them become 800 characters on the line.
constexpr std::size_t kCredentialMax = 600;
constexpr std::size_t kDataChunk = 64 * 1024;

// The length 3 is given because a plain literal would end at its zero byte. A line end inside a
// value would end the command and begin another.
bool line_safe(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos;
}

// A ">" would close the "<...>" of MAIL FROM or RCPT TO too early.
bool address_safe(std::string_view a) { return line_safe(a) && a.find('>') == a.npos; }

// True when a line of an EHLO reply after the first names the extension keyword (ASCII
// case ignored).
bool announces(std::string_view reply, std::string_view keyword) {
  // Starting at the first line end skips the greeting line, which names no extension.
  std::size_t start = reply.find('\n');
  while (start != reply.npos) {
    ++start;
    const std::size_t end = reply.find('\n', start);
    std::string_view line = reply.substr(start, end == reply.npos ? reply.npos : end - start);
    start = end;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 4) continue;
    line.remove_prefix(4);  // "250-" or "250 "
    const std::string_view word = line.substr(0, line.find(' '));
    // Clearing bit 0x20 folds ASCII case: 'p' (0x70) and 'P' (0x50) both give 0x50.
    if (word.size() == keyword.size() &&
        std::equal(word.begin(), word.end(), keyword.begin(),
                   [](char a, char b) { return (a & ~0x20) == (b & ~0x20); }))
      return true;
  }
  return false;
}

}  // namespace

SMTPCLI::SMTPCLI(const char *server, int port, std::uint32_t timeout, const char *message,
                 std::uint32_t length, int use_tls, int auth_mode, const char *subject,
                 ResultCode &status)
    : MailConn("SMTPCLI", server, port, timeout, use_tls, subject, 465),
      message_(message ? std::string_view(message, length) : std::string_view()),
      auth_mode_(auth_mode) {
  // The last byte is kept back from gethostname, so the name ends in a zero even when it was cut
  // short.
  char name[256] = {0};
  status = 0;
  if (gethostname(name, sizeof name - 1) != 0) {
    status = zv::hresult_from_errno(errno);
    return;
  }
  host_name_ = name;
}

void SMTPCLI::set_message(const char *text, std::uint32_t length) {
  message_ = text ? std::string_view(text, length) : std::string_view();
}

// Needs the connected socket, as the fallback is the local address of that connection.
void SMTPCLI::choose_helo_name() {
  if (host_name_.find('.') != std::string::npos && line_safe(host_name_) &&
      host_name_.find(' ') == std::string::npos) {
    helo_name_ = host_name_;
    return;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char addr[INET6_ADDRSTRLEN] = {0};
  // Stays in force when the local address cannot be read or is neither IPv4 nor IPv6.
  helo_name_ = "[127.0.0.1]";
  if (getsockname(sock_, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return;
  if (ss.ss_family == AF_INET &&
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&ss)->sin_addr, addr, sizeof addr))
    helo_name_ = std::string("[") + addr + "]";
  else if (ss.ss_family == AF_INET6 &&
           inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_addr, addr,
                     sizeof addr))
    helo_name_ = std::string("[IPv6:") + addr + "]";
}

// On success the session is ready for envelope(). A failure after connecting ends in quit(), whose
// own result is dropped so that the caller sees the first cause.
ResultCode SMTPCLI::start(const char *user, const char *password) {
  refused_for_now_ = false;
  ResultCode rc = connect_by_mode();
  if (ZV_FAILED(rc)) return rc;
  // Messages pushed on the way to a connection that did succeed are dropped.
  ZMSTACK_Clear(ZMSTACK_LOG | ZMSTACK_USER);
  rc = ehlo();
  // HELO is for a server that answered EHLO with a refusal; on a broken connection it could not be
  // sent. pipelining_ is then false, so the envelope goes command by command.
  if (ZV_FAILED(rc) && !broken()) rc = helo();
  if (ZV_FAILED(rc)) {
    quit();
    return rc;
  }
  const char *u = user ? user : "";
  const char *p = password ? password : "";
  switch (auth_mode_) {
    case 0:
      return 0;
    case 1:
      rc = auth_login(u, p);
      break;
    case 2:
      rc = auth_plain(u, p);
      break;
    default:
      rc = auth_auto(u, p);
      break;
  }
  if (ZV_FAILED(rc)) quit();
  return rc;
}

// Tries LOGIN, then PLAIN. Result 0 does not prove a login: 535 to both gives 0, but 454 to LOGIN
// and 535 to PLAIN gives the failure, because a 4xx from either may pass later.
ResultCode SMTPCLI::auth_auto(const char *user, const char *password) {
  ResultCode rc = auth_login(user, password);
  bool for_now = ZV_FAILED(rc) && !reply_.empty() && reply_[0] == '4';
  if (ZV_FAILED(rc) && !broken()) {
    rc = auth_plain(user, password);
    for_now = for_now || (ZV_FAILED(rc) && !reply_.empty() && reply_[0] == '4');
  }
  if (ZV_FAILED(rc) && !broken() && !for_now) {
    // A server without authentication still takes the message.
    ZMSTACK_Clear(ZMSTACK_LOG | ZMSTACK_USER);
    return 0;
  }
  return rc;
}

// The connection is closed whatever the server answers. QUIT replaces reply_, so a caller that
// needs an earlier reply must copy it first.
ResultCode SMTPCLI::quit() {
  ResultCode rc = 0;
  if (connected() && !broken()) rc = exchange("quit", "QUIT\r\n", false, '2');
  close_conn();
  return rc;
}

// TLS comes before the greeting here. The EHLO name can wait until the routine has succeeded,
// since start() is the first to send it.
ResultCode SMTPCLI::implicit_routine() {
  ResultCode rc = run_routine("tls465", fixed_port_, kModeImplicit,
                              {{"tls_negotiate", [this] { return tls_negotiate(); }},
                               {"wait_for_response", [this] { return wait_for_response(); }}});
  if (rc == 0) choose_helo_name();
  return rc;
}

// EHLO is sent here in plain text and again by start() under TLS, so the extensions in use are
// those announced after the upgrade.
ResultCode SMTPCLI::upgrade_routine() {
  // The name for EHLO is taken from the plain connection, before the greeting is read.
  return run_routine("tls_starttls", port_, kModeUpgrade,
                     {{"wait_for_response",
                       [this] {
                         choose_helo_name();
                         return wait_for_response();
                       }},
                      {"ehlo", [this] { return ehlo(); }},
                      {"stls", [this] { return starttls(); }},
                      {"tls_negotiate", [this] { return tls_negotiate(); }}});
}

ResultCode SMTPCLI::plain_routine() {
  return run_routine("notls", port_, kModePlain, {{"wait_for_response", [this] {
                                                     choose_helo_name();
                                                     return wait_for_response();
                                                   }}});
}

// Result 0 means that a reply was read, not that it was positive; callers must look at reply_[0].
ResultCode SMTPCLI::response_read(const char *reader) {
  reply_.clear();
  for (;;) {
    std::string_view in = pending_input();
    SmtpScanResult sr = smtp_scan_reply(in, kReplyRoom, kReplyRoom);
    if (sr.status == SmtpScanStatus::kComplete || sr.status == SmtpScanStatus::kMalformed) {
      // Drops only the last CRLF; the inner ones of a multi-line reply stay, and announces()
      // splits the lines at them.
      reply_.assign(in.substr(0, sr.end - 2));
      // Bytes after this reply stay pending: pipelined answers may arrive in one read and are
      // taken one per call.
      consume_input(sr.end);
      trace_in(reply_);
      if (sr.status == SmtpScanStatus::kMalformed) {
        push_info(reply_);
        mark_broken();
        // "2x0 ok" becomes "52x0 ok", and a blank line becomes "5", so reply_[0] exists in this
        // case too.
        reply_.insert(0, "5");  // never taken for a positive reply
        return 0;
      }
      if (reply_[0] != '2' && reply_[0] != '3') push_info(reply_);
      // Stays set through later replies until the next start().
      if (reply_[0] == '4') refused_for_now_ = true;
      return 0;
    }
    if (sr.status == SmtpScanStatus::kLineTooLong) {
      mark_broken();
      return kLineTooLong;
    }
    // The room is above zero here: the scan reports kLineTooLong once the pending input reaches
    // kReplyRoom without a complete reply.
    ResultCode rc = fill(kReplyRoom - in.size());
    if (rc != 0) {
      push_step(rc, "ZSOCK_timeout_read", reader);
      return rc;
    }
  }
}

// Every read failure, an overlong line included, becomes kConnProblems; a greeting that is not 2xx
// is kServerError.
ResultCode SMTPCLI::wait_for_response() {
  ResultCode rc = response_read("response_read");
  if (rc != 0) {
    push_step(rc, "response_read", "wait_for_response");
    return kConnProblems;
  }
  return reply_[0] == '2' ? 0 : kServerError;
}

// expect is the first digit of the wanted reply: '2' for done, '3' when the server waits for more.
ResultCode SMTPCLI::exchange(const char *name, const std::string &line, bool secret, char expect) {
  ResultCode rc = send_line(line, secret, name);
  if (ZV_FAILED(rc)) return rc;
  return reply_to(name, expect);
}

// Reads one reply without sending, so that envelope_pipelined() can collect its answers one at a
// time. kLineTooLong is passed on as it is; other read failures become kConnProblems.
ResultCode SMTPCLI::reply_to(const char *name, char expect) {
  ResultCode rc = response_read("response_read");
  if (rc == kLineTooLong) return rc;
  if (rc != 0) {
    push_step(rc, "response_read", name);
    return kConnProblems;
  }
  return reply_[0] == expect ? 0 : kServerError;
}

ResultCode SMTPCLI::helo() { return exchange("helo", "HELO " + helo_name_ + "\r\n", false, '2'); }
ResultCode SMTPCLI::ehlo() {
  // Reset first, so that a refused EHLO does not leave the answer of an earlier one in force.
  pipelining_ = false;
  const ResultCode rc = exchange("ehlo", "EHLO " + helo_name_ + "\r\n", false, '2');
  if (rc == 0) pipelining_ = announces(reply_, "PIPELINING");
  return rc;
}
ResultCode SMTPCLI::rset() {
  // The count goes back to zero even if the server refuses RSET.
  accepted_ = 0;
  return exchange("rset", "RSET\r\n", false, '2');
}

ResultCode SMTPCLI::starttls() { return exchange("starttls", "STARTTLS\r\n", false, '2'); }

// A null or empty address sends "MAIL FROM:<>", the empty sender that SMTP uses for delivery
// reports.
ResultCode SMTPCLI::mail_from(const char *address) {
  std::string a = address ? address : "";
  if (!address_safe(a)) return 0xE0640001u;
  ResultCode rc = exchange("mail_from", "MAIL FROM:<" + a + ">\r\n", false, '2');
  // response_read() pushes only replies outside 2xx and 3xx, so an unexpected 3xx is added here.
  if (rc == kServerError && reply_[0] == '3') push_info(reply_);
  return rc;
}

// A refused recipient also returns 0, so that the others can still be tried; only accepted_ tells
// the two apart.
ResultCode SMTPCLI::rcpt_to(const char *address) {
  std::string a = address ? address : "";
  if (!address_safe(a)) return 0xE0640001u;
  ResultCode rc = exchange("rcpt_to", "RCPT TO:<" + a + ">\r\n", false, '2');
  if (rc == 0) {
    ++accepted_;
  } else if (rc == kServerError) {
    log_refused(a);
    return 0;
  }
  return rc;
}

void SMTPCLI::log_refused(std::string_view address) const {
  jlvl(1, "in: TID=%lx (%s: %s)\n", static_cast<unsigned long>(::syscall(SYS_gettid)),
       zcom_safe_text(address, kTraceMax).c_str(), zcom_safe_text(reply_, kTraceMax).c_str());
}

// A refusal by the server is put in out and the result is 0; nonzero means a bad address or a
// failed exchange. All addresses are checked before anything is sent, because the pipelined way
// does not go through mail_from() and rcpt_to().
ResultCode SMTPCLI::envelope(const std::string &from, const std::vector<std::string> &to,
                             EnvelopeReplies &out) {
  out = EnvelopeReplies();
  accepted_ = 0;
  if (!address_safe(from)) return 0xE0640001u;
  for (const std::string &a : to)
    if (!address_safe(a)) return 0xE0640001u;
  return pipelining_ ? envelope_pipelined(from, to, out) : envelope_one_by_one(from, to, out);
}

ResultCode SMTPCLI::envelope_one_by_one(const std::string &from, const std::vector<std::string> &to,
                                        EnvelopeReplies &out) {
  ResultCode rc = mail_from(from.c_str());
  out.mail_reply = reply_;
  if (rc == kServerError) out.mail = rc;
  // Without a sender no recipient is tried, and data_sent stays false.
  if (rc != 0) return rc == kServerError ? 0 : rc;
  for (const std::string &a : to) {
    const int before = accepted_;
    rc = rcpt_to(a.c_str());
    if (rc != 0) return rc;
    // An unchanged count means that this address was refused, and reply_ still holds the reason.
    if (accepted_ == before) out.refused.push_back({a, reply_});
  }
  // With no recipient DATA is not sent, so there is no open text to end.
  if (accepted_ == 0) return 0;
  out.data_sent = true;
  rc = data();
  out.data_reply = reply_;
  if (rc == kServerError) out.data = rc;
  return rc == kServerError ? 0 : rc;
}

// Sends all commands in one write, then reads one reply for each in the same order: two recipients
// make four replies. They are read on even after a refusal, or the next command would take a
// leftover reply for its own.
ResultCode SMTPCLI::envelope_pipelined(const std::string &from, const std::vector<std::string> &to,
                                       EnvelopeReplies &out) {
  std::string batch = "MAIL FROM:<" + from + ">\r\n";
  trace_out(batch, false);
  for (const std::string &a : to) {
    const std::string line = "RCPT TO:<" + a + ">\r\n";
    trace_out(line, false);
    batch += line;
  }
  trace_out("DATA\r\n", false);
  batch += "DATA\r\n";
  ResultCode rc = send_bytes(batch.data(), batch.size());
  if (ZV_FAILED(rc)) {
    push_step(rc, "out", "envelope");
    return kConnProblems;
  }
  out.data_sent = true;
  rc = reply_to("mail_from", '2');
  if (rc != 0 && rc != kServerError) return rc;
  out.mail = rc;
  out.mail_reply = reply_;
  if (rc == kServerError && reply_[0] == '3') push_info(reply_);
  for (const std::string &a : to) {
    rc = reply_to("rcpt_to", '2');
    // A 2xx for a recipient counts only if the sender was accepted; otherwise the address is
    // listed as refused, with that positive reply.
    if (rc == 0 && out.mail == 0) {
      ++accepted_;
    } else if (rc == kServerError || rc == 0) {
      log_refused(a);
      out.refused.push_back({a, reply_});
    } else {
      return rc;
    }
  }
  rc = reply_to("data", '3');
  if (rc != 0 && rc != kServerError) return rc;
  out.data = rc;
  out.data_reply = reply_;
  if (rc == 0 && (accepted_ == 0 || out.mail != 0)) {
    // DATA went ahead though nobody will get the message: it is ended at once, empty.
    out.data = kServerError;
    // After a 3xx the server reads text until a line with a single ".", so this line must go out
    // before any other command. data_reply keeps the reply to DATA, not the one to this line.
    rc = exchange("data", ".\r\n", false, '2');
    if (rc != 0 && rc != kServerError) return rc;
  }
  return 0;
}

// Success means that the server now waits for text, and send_data() must follow.
ResultCode SMTPCLI::data() { return exchange("data", "DATA\r\n", false, '3'); }

// Call it only after DATA was answered with 3xx.
ResultCode SMTPCLI::send_data() {
  trace_out("<message data>", false);
  std::string chunk;
  chunk.reserve(kDataChunk + 1024);
  std::size_t pos = 0;
  // Holds across chunks, so a "." that begins a chunk is doubled only if it also begins a line.
  bool line_start = true;
  for (;;) {
    chunk.clear();
    pos = smtp_stuff(message_, pos, line_start, chunk, kDataChunk);
    // The ending goes out with the last chunk. An empty message passes through the loop once and
    // sends just "." and CRLF.
    if (pos >= message_.size()) smtp_finish_data(line_start, chunk);
    ResultCode rc = send_bytes(chunk.data(), chunk.size());
    if (ZV_FAILED(rc)) {
      push_step(rc, "ZSOCK_safewrite", "send_data");
      return kConnProblems;
    }
    if (pos >= message_.size()) break;
  }
  ResultCode rc = response_read("response_read");
  if (rc != 0) {
    push_step(rc, "response_read", "send_data");
    // A timeout keeps its own code: the whole text is out by then, and the server may or may not
    // have taken the message.
    return rc == kTimedOut ? rc : kConnProblems;
  }
  return reply_[0] == '2' ? 0 : kServerError;
}

// Each step is sent only if the one before got its expected digit. Neither pointer may be null;
// start() turns null into "".
ResultCode SMTPCLI::auth_login(const char *user, const char *password) {
  std::string_view u(user), p(password);
  if (u.size() > kCredentialMax || p.size() > kCredentialMax) return kLineTooLong;
  ResultCode rc = exchange("auth_login", "AUTH LOGIN\r\n", false, '3');
  if (rc == 0) rc = exchange("auth_login", smtp_base64(u) + "\r\n", true, '3');
  if (rc == 0) rc = exchange("auth_login", smtp_base64(p) + "\r\n", true, '2');
  return rc;
}

ResultCode SMTPCLI::auth_plain(const char *user, const char *password) {
  std::string_view u(user), p(password);
  // The 2 stands for the zero bytes put before the user and before the password.
  if (u.size() + p.size() + 2 > kCredentialMax) return kLineTooLong;
  ResultCode rc = exchange("auth_plain", "AUTH PLAIN\r\n", false, '3');
  if (rc != 0) return rc;
  std::string blob;
  // The leading zero byte leaves the authorization identity empty. User "ab" and password "cd"
  // make 6 bytes, so 8 base64 characters.
  blob.push_back('\0');
  blob.append(u);
  blob.push_back('\0');
  blob.append(p);
  return exchange("auth_plain", smtp_base64(blob) + "\r\n", true, '2');
}

}  // namespace zvcli
