/*
 * Carries one mail-server connection from the TCP connect through optional TLS to the exchange of
 * command lines and replies. connect_by_mode picks a routine of the derived client, which hands
 * its steps to run_routine; once tls_negotiate has created the channel, send_bytes and fill use it
 * instead of the raw socket. Received bytes gather in one buffer, from which read_line cuts lines
 * and consume_input drops what was read. The broken_ flag ties these together: a failed read,
 * write or TLS step sets it, traffic is then refused, and connect_port clears it for the next
 * connection.
 */
#include "client_conn.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "client_codes.h"
#include "conn_sock.h"
#include "jlog/jlog.h"
#include "zcom_text.h"

namespace zvcli {
namespace {

unsigned long thread_id() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

}  // namespace

MailConn::MailConn(const char *cls, const char *server, int port, std::uint32_t timeout,
                   int use_tls, const char *subject, int fixed_port)
    : m_use_tls(use_tls),
      cls_(cls),
      server_(server ? server : ""),
      port_(port),
      timeout_(timeout),
      subject_(subject ? subject : ""),
      fixed_port_(fixed_port) {
  jlvl(8, "%s.m_use_tls = %d", cls, use_tls);
}

// The derived client is already destroyed at this point and quit() is pure virtual here, so the
// connection is closed without a farewell to the server.
MailConn::~MailConn() { close_conn(); }

std::string MailConn::routine(const char *name) const { return cls_ + "::" + name; }

void MailConn::push_step(ResultCode code, const char *step, const std::string &r) const {
  ZMSTACK_Write(ZMSTACK_LOG, kStepFailed, code, step, r.c_str());
}

void MailConn::push_info(std::string_view reply) const {
  ZMSTACK_Write(ZMSTACK_LOG, kInfoText, zcom_safe_text(reply, kTraceMax).c_str());
}

// close_conn() reads broken_ to decide how to drop the old channel, so the flag may be cleared
// only after it. The socket's own code goes to the error stack, while the caller gets
// kConnProblems.
ResultCode MailConn::connect_port(int port, const std::string &routine_name) {
  close_conn();
  broken_ = false;
  last_connect_failed_ = false;
  ResultCode rc = sock_connect(server_.c_str(), port, &sock_);
  if (ZV_FAILED(rc)) {
    push_step(rc, "ZSOCK_Connect", routine_name);
    last_connect_failed_ = true;
    return kConnProblems;
  }
  return 0;
}

ResultCode MailConn::tls_negotiate() {
  std::string r = routine("tls_negotiate");
  if (!pending_input().empty()) {
    // Plaintext that arrived with the upgrade reply could be injected by a third party.
    ZMSTACK_Write(ZMSTACK_LOG, kFreeText, "Unexpected data before the TLS handshake");
    push_step(kStepFailed, "m_ts->PerformClientHandshake", r);
    return kStepFailed;
  }
  // From this assignment on, send_bytes and fill go through the channel, even before the handshake
  // is done. If a later step fails, m_ts stays in place until close_conn() and broken_ keeps it
  // from being used.
  m_ts = std::make_unique<TlsSession>(server_.c_str(), sock_, timeout_);
  ResultCode rc = m_ts->_init(subject_.empty() ? nullptr : subject_.c_str());
  const char *step = "m_ts->_init";
  if (rc == 0) {
    step = "m_ts->PerformClientHandshake";
    rc = m_ts->PerformClientHandshake();
  }
  if (rc == 0) {
    step = "m_ts->VerifyServerCertificate";
    rc = m_ts->VerifyServerCertificate();
  }
  if (rc != 0) {
    push_step(rc, step, r);
    broken_ = true;  // nothing may be sent over an unverified or failed channel
    return kStepFailed;
  }
  jlvl(8, "%s: TLS established with %s", cls_.c_str(), server_.c_str());
  return 0;
}

ResultCode MailConn::run_routine(const char *name, int port, int mode,
                                 std::initializer_list<RoutineStep> steps) {
  std::string r = routine(name);
  ResultCode rc = connect_port(port, r);
  if (ZV_FAILED(rc)) return rc;
  const char *step = "";
  for (const RoutineStep &s : steps) {
    step = s.name;
    rc = s.run();
    if (rc != 0) break;  // a later step needs every earlier one done
  }
  if (ZV_FAILED(rc)) {
    push_step(rc, step, r);
    // Must come before quit(), because send_bytes refuses to send once the flag is set.
    if (mode == kModeUpgrade && !tls_active()) mark_broken();
    quit();
    return rc;
  }
  // Stored on success alone, so after an automatic start the next connect_by_mode goes straight to
  // the mode that worked.
  m_use_tls = mode;
  return 0;
}

ResultCode MailConn::connect_by_mode() {
  std::string start = routine("start");
  ResultCode rc;
  switch (m_use_tls) {
    case kModePlain:
      rc = plain_routine();
      if (ZV_FAILED(rc)) push_step(rc, "notls", start);
      break;
    case kModeUpgrade:
      rc = upgrade_routine();
      if (ZV_FAILED(rc)) push_step(rc, upgrade_name(), start);
      break;
    case kModeImplicit:
      rc = implicit_routine();
      if (ZV_FAILED(rc)) push_step(rc, implicit_name(), start);
      break;
    default:
      rc = implicit_routine();
      // Only an unreachable fixed port leads to the upgrade; a TLS failure ends the start.
      if (ZV_FAILED(rc) && last_connect_failed_) rc = upgrade_routine();
      break;
  }
  // In automatic mode the failed implicit attempt has left entries on the stack; they are dropped
  // when the upgrade then succeeds.
  if (ZV_SUCCEEDED(rc)) ZMSTACK_Clear(ZMSTACK_LOG | ZMSTACK_USER);
  return rc;
}

ResultCode MailConn::send_bytes(const void *data, std::size_t length) {
  if (sock_ < 0 || broken_) return kSendError;
  ResultCode rc = m_ts ? m_ts->write_all(data, length) : sock_write(sock_, data, length, timeout_);
  // Part of the data may already be out, and a new command after a half-sent one would be misread
  // by the server.
  if (ZV_FAILED(rc)) broken_ = true;
  return rc;
}

ResultCode MailConn::send_line(std::string_view line, bool secret, const char *command) {
  // Traced before sending, so a command whose sending fails still appears in the trace.
  trace_out(line, secret);
  ResultCode rc = send_bytes(line.data(), line.size());
  if (ZV_FAILED(rc)) {
    push_step(rc, "out", command);
    return kConnProblems;
  }
  return 0;
}

// Marks n bytes as read. The buffer may be cleared or shifted here, so a view taken earlier from
// pending_input() must not be used afterwards.
void MailConn::consume_input(std::size_t n) {
  in_pos_ += n;
  if (in_pos_ >= inbuf_.size()) {
    // The room a long reply took (a list of thousands of messages is read whole) is given
    // back once it is read, not kept for the connection's life; a few chunks' room stays.
    if (inbuf_.capacity() > kKeptRoom)
      inbuf_ = std::string();
    else
      inbuf_.clear();
    in_pos_ = 0;
  } else if (in_pos_ > 65536 && in_pos_ * 2 > inbuf_.size()) {
    // Shifting waits until more than half of the buffer is read, so fewer bytes are moved than
    // were consumed. With 200000 bytes held, a position of 70000 is left alone, while 110000 moves
    // the remaining 90000 to the front.
    inbuf_.erase(0, in_pos_);
    in_pos_ = 0;
  }
}

ResultCode MailConn::fill(std::size_t max_bytes) {
  if (sock_ < 0 || broken_) return kRecvError;
  // sock_read takes a count of 0 for a closed peer, so a request for no bytes is raised to one.
  if (max_bytes == 0) max_bytes = 1;
  if (max_bytes > kChunk) max_bytes = kChunk;
  if (!chunk_) chunk_ = std::make_unique<char[]>(kChunk);
  IoResult r = m_ts ? m_ts->read_some(chunk_.get(), max_bytes)
                    : sock_read(sock_, chunk_.get(), max_bytes, timeout_);
  if (r.code != 0) {
    broken_ = true;
    return r.code;
  }
  inbuf_.append(chunk_.get(), r.bytes);
  return 0;
}

// Takes one line from the buffer and receives more until it is complete; bytes after the line stay
// for the next call. The longest line accepted is 16383 bytes, with its LF at index 16382.
ResultCode MailConn::read_line(std::string &out) {
  std::size_t scanned = 0;
  for (;;) {
    std::string_view in = pending_input();
    std::size_t lf = in.find('\n', scanned);
    // An LF without a CR before it is part of the line, so the search goes on behind it.
    while (lf != std::string_view::npos && (lf == 0 || in[lf - 1] != '\r'))
      lf = in.find('\n', lf + 1);
    if (lf != std::string_view::npos && lf + 1 <= kReplyRoom) {
      out.assign(in.substr(0, lf + 1));
      consume_input(lf + 1);
      return 0;
    }
    if (in.size() >= kReplyRoom) {
      broken_ = true;  // the rest of the line would be taken for the next reply
      return kLineTooLong;
    }
    // What was searched holds no line end, so the next pass starts at the last byte instead of
    // rescanning the whole buffer.
    scanned = in.empty() ? 0 : in.size() - 1;
    // Asks for no more than the room left, which is at least 1 after the test above: with 16000
    // bytes pending, at most 383 are read. The view "in" is stale after this call and is taken
    // anew at the top of the loop.
    ResultCode rc = fill(kReplyRoom - in.size());
    if (rc != 0) return rc;
  }
}

void MailConn::trace_out(std::string_view line, bool secret) const {
  if (secret)
    jlvl(4, "out: TID=%lx (********)\n", thread_id());
  else
    jlvl(4, "out: TID=%lx (%s)\n", thread_id(), zcom_safe_text(line, kTraceMax).c_str());
}

void MailConn::trace_in(std::string_view text) const {
  jlvl(4, "in: TID=%lx (%s)\n", thread_id(), zcom_safe_text(text, kTraceMax).c_str());
}

// The channel was built on sock_, so it is dropped and destroyed before the socket closes.
// DropContext() is skipped on a broken connection. The flag itself is left as it is.
void MailConn::close_conn() {
  if (m_ts) {
    if (!broken_) m_ts->DropContext();
    m_ts.reset();
  }
  sock_close(&sock_);
  inbuf_.clear();
  in_pos_ = 0;
}

}  // namespace zvcli
