// POP3CLI: the gateway's POP3 client. One object per piece of work: start (connect in the
// account's mode, USER and PASS), STAT, LIST and UIDL of one message, RETR, QUIT. The client
// never deletes anything on the server.
#ifndef ZV_BACKENDS_POP3CLI_H
#define ZV_BACKENDS_POP3CLI_H

#include <cstdint>
#include <string>

#include "client_conn.h"
#include "pop3_reply_parser.h"

namespace zvcli {

class POP3CLI : public MailConn {
 public:
  POP3CLI(const char *server, const char *user, const char *password, int port,
          std::uint32_t timeout, std::uint32_t size_limit, int use_tls, const char *subject);
  ~POP3CLI() override = default;

  ResultCode start();
  ResultCode quit() override;
  ResultCode user();
  ResultCode pass();
  ResultCode stls();
  ResultCode stat(std::uint32_t &count, std::uint64_t &total);
  ResultCode uidl(std::uint32_t n, std::string &id);
  ResultCode list(std::uint32_t n, std::uint64_t &size);
  // CAPA: notes whether the server announces PIPELINING. A server without CAPA ("-ERR") is
  // not an error; a lost connection is.
  ResultCode capa();
  // Whether commands may be sent before the answers of earlier ones are read.
  bool pipelining() const { return pipelining_; }
  // The pipelined forms: send_* sends the command only, read_* reads the answer of the
  // oldest command sent and not yet answered; answers come in the order of the commands.
  ResultCode send_list(std::uint32_t n);
  ResultCode read_list(std::uint32_t n, std::uint64_t &size);
  ResultCode send_uidl(std::uint32_t n);
  ResultCode read_uidl(std::uint32_t n, std::string &id);
  // Sends RETR n for a message of LIST size size: 0xE06B0005 without sending anything when
  // the size passes the size limit.
  ResultCode send_retr(std::uint32_t n, std::uint64_t size);
  // The answer of a RETR sent with send_retr, as retr gives it.
  ResultCode read_retr(const char *&data, std::uint32_t &length);
  // False once a read or write failed or an answer was cut off: the session is lost and
  // must be started again.
  bool usable() const { return connected() && !broken(); }
  // The message's size as LIST gave it; set before each retr.
  void set_message_size(std::uint64_t size) { message_size_ = size; }
  // RETR n: data point into the client's buffer (valid until the next retr, quit or
  // destruction), unstuffed, ending with the message's last line and its CRLF, followed by a
  // zero byte. 0xE06B0005 before anything is sent when the LIST size passes the size limit;
  // 0x80090300 when the answer outgrows the limit while it is read (the rest of the answer is
  // still on its way: the session is no longer usable).
  ResultCode retr(std::uint32_t n, const char *&data, std::uint32_t &length);

 protected:
  ResultCode implicit_routine() override;
  ResultCode upgrade_routine() override;
  ResultCode plain_routine() override;
  const char *implicit_name() const override { return "tls995"; }
  const char *upgrade_name() const override { return "tls_stls"; }

 private:
  // One reply line into reply_ (CRLF cut off): 0 or the read's code / kLineTooLong.
  ResultCode response_read();
  // response_read, then "+" check: 0, kServerError or kConnProblems.
  ResultCode wait_for_response();
  ResultCode command(const char *name, const std::string &line, bool secret);
  // The status answer of a command already sent: 0, kServerError or kConnProblems.
  ResultCode answer(const char *name);
  ResultCode multiline_read(std::uint64_t cap);

  std::string user_;
  std::string password_;
  std::uint32_t size_limit_;
  std::uint64_t message_size_ = 0;
  bool pipelining_ = false;
  std::string reply_;
  std::string message_;
};

}  // namespace zvcli

#endif
