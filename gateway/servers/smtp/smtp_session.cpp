// The state machine of one SMTP conversation.
#include "servers/smtp/smtp_session.h"

#include "jlog/jlog.h"
#include "servers/smtp/smtp_command_parser.h"

namespace {

// Each command line is parsed to a number, looked up in the command table, checked against the
// current state and then carried out by the row's function, which gets the session itself to work
// on. Refusals from all these stages go through refused(), so one counter covers them, and a
// success clears it. While the state is kData, commands are not handled until the connection
// reports the end of the text through on_data_end().
constexpr char kReplyUnknown[] =
    "502 Supported commands: EHLO HELO MAIL RCPT DATA RSET QUIT NOOP\r\n";
constexpr char kReplyNoArgument[] = "501 Syntax error\r\n";
constexpr char kReplyBadBytes[] = "500 Command line holds a NUL or a bare CR\r\n";
constexpr char kReplyTooLong[] = "500 Command line too long\r\n";
constexpr char kReplyBareLf[] = "500 Command line must end with CR LF\r\n";
constexpr char kReplyTooManyErrors[] = "421 Too many errors, closing connection\r\n";

}  // namespace

const char *smtp_state_name(smtp_state s) {
  switch (s) {
    case smtp_state::kReady: return "ready";
    case smtp_state::kMail: return "mail";
    case smtp_state::kRcpt: return "rcpt";
    case smtp_state::kData: return "data";
    case smtp_state::kClosing: return "closing";
  }
  return "?";
}

smtp_session::smtp_session(std::string hostname, smtp_limits limits, smtp_sender_check sender_ok)
    : hostname_(std::move(hostname)), limits_(limits), sender_ok_(std::move(sender_ok)) {}

void smtp_session::transition(smtp_state next, const char *why) {
  if (next == state_) return;
  jlvl(4, "smtp state %s -> %s (%s)", smtp_state_name(state_), smtp_state_name(next), why);
  state_ = next;
}

void smtp_session::reset_transaction() {
  sender_.clear();
  recipients_.clear();
  // clear() keeps the capacity, so this asks for the memory of a long recipient list back while
  // the connection stays open.
  recipients_.shrink_to_fit();
}

bool smtp_session::sender_allowed(const std::string &address) const {
  // Calling an empty std::function would throw; without a check, no sender is allowed.
  return sender_ok_ && sender_ok_(address);
}

smtp_step smtp_session::refused(const char *reply) {
  // The count rises before the comparison: with a limit of 20, nineteen refusals in a row go on
  // and the twentieth gets its own reply followed by the 421.
  if (++bad_commands_ >= limits_.max_bad_commands) {
    transition(smtp_state::kClosing, "too many errors");
    return {std::string(reply) + kReplyTooManyErrors, smtp_next::kClose};
  }
  return {reply, smtp_next::kGoOn};
}

smtp_step smtp_session::accepted(smtp_step step) {
  bad_commands_ = 0;
  return step;
}

smtp_step smtp_session::on_line(std::string_view line) {
  if (state_ == smtp_state::kData || state_ == smtp_state::kClosing)
    return {"", state_ == smtp_state::kClosing ? smtp_next::kClose : smtp_next::kGoOn};
  std::string_view argument;
  const int number = smtp_parse_command(line, argument);
  if (number == kSmtpBadBytes) return refused(kReplyBadBytes);
  if (number == kSmtpNoArgument) return refused(kReplyNoArgument);
  const smtp_command_row *row = find_smtp_command(number);
  if (!row) return refused(kReplyUnknown);
  // Null lets the command through; any other pointer is sent as the refusal.
  if (const char *no = row->check(*this)) return refused(no);
  bool was_refused = false;
  smtp_step step = row->proceed(*this, argument, was_refused);
  if (!was_refused) return accepted(std::move(step));
  // The empty text makes this call only count the refusal; the row's reply must come first, before
  // a possible 421.
  smtp_step r = refused("");
  r.reply = step.reply + r.reply;
  return r;
}

smtp_step smtp_session::on_line_too_long() { return refused(kReplyTooLong); }
smtp_step smtp_session::on_bare_lf() { return refused(kReplyBareLf); }

smtp_step smtp_session::on_data_end(smtp_data_result result) {
  // Sender and recipients are gone after this, so the message must be stored before the call.
  reset_transaction();
  transition(smtp_state::kReady, "end of data");
  switch (result) {
    case smtp_data_result::kStored:
      return {"250 OK\r\n", smtp_next::kGoOn};
    case smtp_data_result::kTooBig:
      return {"552 Message size exceeded the acceptable limit\r\n", smtp_next::kGoOn};
    case smtp_data_result::kBareLineBreak:
      return {"554 Message text holds a CR or LF outside CR LF; not queued\r\n",
              smtp_next::kGoOn};
    case smtp_data_result::kCannotQueue:
      return {"451 Cannot queue the message\r\n", smtp_next::kGoOn};
  }
  return {"451 Cannot queue the message\r\n", smtp_next::kGoOn};
}
