// SMTPCLI: the gateway's SMTP client. One object per message: start (connect in the account's
// mode, EHLO or HELO, authentication), MAIL FROM, RCPT TO per recipient, DATA and the
// message, QUIT. It counts the recipients the server accepted.
#ifndef ZV_BACKENDS_SMTPCLI_H
#define ZV_BACKENDS_SMTPCLI_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client_conn.h"
#include "smtp_reply_parser.h"

namespace zvcli {

// A recipient the server refused: its address and the server's reply.
struct RefusedRecipient {
  std::string address;
  std::string reply;
};

// The replies to the commands before a message's data: MAIL FROM, each RCPT TO and DATA.
struct EnvelopeReplies {
  ResultCode mail = 0;  // 0 (2xx), or kServerError with mail_reply
  std::string mail_reply;
  std::vector<RefusedRecipient> refused;  // in the order they were sent
  bool data_sent = false;                 // DATA was sent (it is not after a refusal one by one)
  ResultCode data = 0;                    // 0 (3xx: send the data), or kServerError
  std::string data_reply;
};

class SMTPCLI : public MailConn {
 public:
  // auth_mode: 0 none, 1 LOGIN, 2 PLAIN, other automatic. status: 0, or the code of the
  // failed look-up of the local host name (the client must then not be used).
  SMTPCLI(const char *server, int port, std::uint32_t timeout, const char *message,
          std::uint32_t length, int use_tls, int auth_mode, const char *subject,
          ResultCode &status);
  ~SMTPCLI() override = default;

  ResultCode start(const char *user, const char *password);
  ResultCode quit() override;
  ResultCode helo();
  ResultCode ehlo();
  ResultCode starttls();
  ResultCode mail_from(const char *address);
  // 0 once a reply arrived; a 2xx reply counts the recipient as accepted.
  ResultCode rcpt_to(const char *address);
  // RSET: a new transaction on the same session (the recipient count starts again).
  ResultCode rset();
  // A new transaction: MAIL FROM, RCPT TO for each address and DATA, the recipient count
  // started again. Where the server announced PIPELINING (RFC 2920) the three are written at
  // once and the replies read after them; otherwise one by one, MAIL and RCPT each waiting
  // for its reply and DATA only when a recipient was accepted. 0 once every command sent had
  // its reply (the replies are in out), else the connection's or the address check's code.
  ResultCode envelope(const std::string &from, const std::vector<std::string> &to,
                      EnvelopeReplies &out);
  // The server announced PIPELINING in its last EHLO reply.
  bool pipelining() const { return pipelining_; }
  // False once a read or write failed or the session was closed.
  bool usable() const { return connected() && !broken(); }
  ResultCode data();
  ResultCode send_data();
  ResultCode auth_login(const char *user, const char *password);
  ResultCode auth_plain(const char *user, const char *password);
  void set_message(const char *text, std::uint32_t length);

  int accepted_recipients() const { return accepted_; }
  const std::string &last_reply() const { return reply_; }
  // True when a reply since start() began was a temporary refusal (4xx): a start that failed
  // on such a reply (greeting, EHLO/HELO, AUTH) may succeed on a later try.
  bool refused_for_now() const { return refused_for_now_; }
  // The name sent with EHLO and HELO: the fully qualified host name, else an address literal
  // of the local end of the connection.
  const std::string &helo_name() const { return helo_name_; }

 protected:
  ResultCode implicit_routine() override;
  ResultCode upgrade_routine() override;
  ResultCode plain_routine() override;
  const char *implicit_name() const override { return "tls465"; }
  const char *upgrade_name() const override { return "tls_stls"; }

 private:
  // Reads one whole reply (all continuation lines) into reply_ without the final CRLF.
  ResultCode response_read(const char *reader);
  ResultCode wait_for_response();
  // The automatic authentication: LOGIN, then PLAIN; a server that supports neither still
  // takes the message, one that refused for now does not.
  ResultCode auth_auto(const char *user, const char *password);
  // Sends a line and reads the reply; the reply must begin with `expect`.
  ResultCode exchange(const char *name, const std::string &line, bool secret, char expect);
  // Reads the reply of a command sent before: 0 (the reply begins with expect), kServerError,
  // or the connection's code.
  ResultCode reply_to(const char *name, char expect);
  ResultCode envelope_one_by_one(const std::string &from, const std::vector<std::string> &to,
                                 EnvelopeReplies &out);
  ResultCode envelope_pipelined(const std::string &from, const std::vector<std::string> &to,
                                EnvelopeReplies &out);
  // Logs the server's refusal (the last reply) of the recipient address.
  void log_refused(std::string_view address) const;
  void choose_helo_name();

  std::string host_name_;
  std::string helo_name_;
  std::string_view message_;
  int auth_mode_;
  int accepted_ = 0;
  bool refused_for_now_ = false;
  bool pipelining_ = false;
  std::string reply_;
};

}  // namespace zvcli

#endif
