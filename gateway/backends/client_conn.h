// MailConn: what the IMAP, POP3 and SMTP clients share for one connection to a mail server:
// the connection modes (plain, upgrade on the configured port, implicit TLS on the fixed
// port, automatic), the TLS channel, one input buffer that keeps bytes received past a reply
// for the next one, line reads bounded by the reply room, traces with secrets masked, and the
// error entries of failed steps.
#ifndef ZV_BACKENDS_CLIENT_CONN_H
#define ZV_BACKENDS_CLIENT_CONN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "tls_channel.h"
#include "zcom_base.h"

namespace zvcli {

class MailConn {
 public:
  virtual ~MailConn();
  MailConn(const MailConn &) = delete;
  MailConn &operator=(const MailConn &) = delete;

  // Connection mode: 0 plain, 1 plain then upgrade, 2 implicit TLS, any other automatic.
  // After a successful start it holds the mode that worked.
  int m_use_tls;
  bool connected() const { return sock_ >= 0; }
  bool tls_active() const { return m_ts && m_ts->established(); }

 protected:
  // cls: "IMAPCLI", "POP3CLI" or "SMTPCLI"; fixed_port: 993, 995 or 465.
  MailConn(const char *cls, const char *server, int port, std::uint32_t timeout, int use_tls,
           const char *subject, int fixed_port);

  // The three connection routines of a client; each stores its mode on success.
  virtual ResultCode implicit_routine() = 0;
  virtual ResultCode upgrade_routine() = 0;
  virtual ResultCode plain_routine() = 0;
  virtual const char *implicit_name() const = 0;  // "tls993", ...
  virtual const char *upgrade_name() const = 0;   // "tls_starttls" or "tls_stls"
  // Ends the session politely where the connection still works, then closes it.
  virtual ResultCode quit() = 0;

  // One step of a connection routine: its name for the error entry and the call.
  struct RoutineStep {
    const char *name;
    std::function<ResultCode()> run;
  };
  // The body every connection routine shares: the TCP connection to port (its failure is
  // returned as connect_port gives it), then the steps in order. The first failing step is
  // pushed as (code, step, "<cls>::<name>"); in the upgrade mode a failure before the channel
  // works marks the connection broken, so nothing more is sent in the clear; then quit() and
  // the step's code. On success m_use_tls becomes mode.
  ResultCode run_routine(const char *name, int port, int mode,
                         std::initializer_list<RoutineStep> steps);

  // Runs the routine of m_use_tls. Automatic mode tries implicit TLS and, only when the fixed
  // port cannot be reached, the upgrade on the configured port; it never falls back after a
  // TLS failure and never to plain text. Both error stacks are emptied on success.
  ResultCode connect_by_mode();

  std::string routine(const char *name) const;  // "<cls>::<name>"
  void push_step(ResultCode code, const char *step, const std::string &routine_name) const;
  void push_info(std::string_view reply) const;

  // TCP connection to the port; failure pushes (code, "ZSOCK_Connect", routine) and gives
  // kConnProblems.
  ResultCode connect_port(int port, const std::string &routine_name);
  // Creates the channel, handshake, certificate check. Refuses when plaintext received before
  // the upgrade is still unread (it could not have come from the TLS peer).
  ResultCode tls_negotiate();

  // Sends bytes through the channel or the socket: 0 or the socket code.
  ResultCode send_bytes(const void *data, std::size_t length);
  // Traces ("out: TID=%lx (%s)\n", masked when secret) and sends one line; a failure pushes
  // (code, "out", command) and gives kConnProblems.
  ResultCode send_line(std::string_view line, bool secret, const char *command);

  // Receives more bytes into the input buffer: 0 or the read's code (the connection is then
  // marked broken). At most max_bytes are read at once.
  ResultCode fill(std::size_t max_bytes = 65536);
  // One line (CRLF included) from the input buffer into out; 0, kLineTooLong when
  // kReplyRoom bytes pass without CRLF, or the read's code.
  ResultCode read_line(std::string &out);

  void trace_out(std::string_view line, bool secret) const;
  void trace_in(std::string_view text) const;

  // Drops the channel and closes the socket; the input buffer is emptied.
  void close_conn();
  // True after a read or write failed: nothing more is sent on this connection.
  bool broken() const { return broken_; }
  void mark_broken() { broken_ = true; }

  // Unread input: bytes [in_pos_, inbuf_.size()).
  std::string_view pending_input() const {
    return std::string_view(inbuf_).substr(in_pos_);
  }
  void consume_input(std::size_t n);

  std::string cls_;
  std::string server_;
  int port_;
  std::uint32_t timeout_;
  std::string subject_;
  int fixed_port_;
  int sock_ = -1;
  std::unique_ptr<TlsSession> m_ts;

 private:
  bool last_connect_failed_ = false;
  bool broken_ = false;
  static constexpr std::size_t kChunk = 65536;
  // The most room of the input buffer kept once all of it was read.
  static constexpr std::size_t kKeptRoom = 4 * kChunk;
  std::unique_ptr<char[]> chunk_;  // one receive at a time lands here first
  std::string inbuf_;
  std::size_t in_pos_ = 0;
};

// Bytes of peer or command text shown in one trace line.
constexpr std::size_t kTraceMax = 512;

}  // namespace zvcli

#endif
