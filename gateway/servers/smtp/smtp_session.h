// One SMTP conversation of the local server as an explicit state machine: the command lines
// go in, the replies and what the connection must do next come out. No socket and no file
// here: the connection (smtp_server.cpp) does the I/O and stores the DATA text.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Limits of one connection; each has its own reply when it is reached.
struct smtp_limits {
  size_t max_recipients = 1000;       // RCPT beyond it: "452 Too many recipients"
  uint64_t msg_size_limit = 20u << 20;  // DATA text in bytes; 0: only the 4 GB hard limit
  uint32_t max_bad_commands = 20;     // refused commands in a row before the connection ends
};

// Whether a sender address may send through this gateway (an enabled account of the
// configuration). The address is as the client wrote it.
using smtp_sender_check = std::function<bool(const std::string &address)>;

enum class smtp_state {
  kReady,    // no transaction: MAIL is expected
  kMail,     // sender accepted: RCPT is expected
  kRcpt,     // one or more recipients: RCPT or DATA
  kData,     // 354 sent: the message text is being received
  kClosing,  // QUIT, or too many errors: the connection ends after the reply
};
const char *smtp_state_name(smtp_state s);

// What the connection does after sending the reply.
enum class smtp_next { kGoOn, kReceiveData, kClose };

struct smtp_step {
  std::string reply;  // with its CR LF; empty: nothing to send
  smtp_next next = smtp_next::kGoOn;
};

// How the DATA transfer ended.
enum class smtp_data_result {
  kStored,          // queued: "250 OK"
  kTooBig,          // over the size limit: 552, nothing queued
  kBareLineBreak,   // a CR or LF outside CR LF: 554, nothing queued
  kCannotQueue,     // the queue files could not be written: 451
};

class smtp_session {
 public:
  smtp_session(std::string hostname, smtp_limits limits, smtp_sender_check sender_ok);

  // The reply to one command line (without its CR LF).
  smtp_step on_line(std::string_view line);
  // The reply to a refused line: too long or ended by a bare LF.
  smtp_step on_line_too_long();
  smtp_step on_bare_lf();
  // The reply after the DATA text; the transaction ends either way.
  smtp_step on_data_end(smtp_data_result result);

  smtp_state state() const { return state_; }
  const std::string &sender() const { return sender_; }  // the whole MAIL argument
  const std::vector<std::string> &recipients() const { return recipients_; }
  const smtp_limits &limits() const { return limits_; }
  const std::string &hostname() const { return hostname_; }
  uint32_t bad_commands() const { return bad_commands_; }

  // Used by the command table (smtp_commands.cpp).
  void transition(smtp_state next, const char *why);
  void reset_transaction();
  bool sender_allowed(const std::string &address) const;
  void set_sender(std::string_view argument) { sender_.assign(argument); }
  void add_recipient(std::string address) { recipients_.push_back(std::move(address)); }

 private:
  smtp_step refused(const char *reply);
  smtp_step accepted(smtp_step step);

  std::string hostname_;
  smtp_limits limits_;
  smtp_sender_check sender_ok_;
  smtp_state state_ = smtp_state::kReady;
  std::string sender_;
  std::vector<std::string> recipients_;
  uint32_t bad_commands_ = 0;
};

// One row of the command table: the check of the session's state (an empty reply lets the
// command proceed) and the work with its reply. refused marks a reply that counts as a
// refused command.
struct smtp_command_row {
  int number;
  const char *name;
  const char *(*check)(const smtp_session &s);
  smtp_step (*proceed)(smtp_session &s, std::string_view argument, bool &refused);
};
// The row of a command number, or null.
const smtp_command_row *find_smtp_command(int number);
