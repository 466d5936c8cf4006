// The SMTP commands of the local server: one table row each, {check, proceed}.
#include "jlog/jlog.h"
#include "servers/smtp/smtp_command_parser.h"
#include "servers/smtp/smtp_session.h"
#include "zcom_text.h"

namespace {

constexpr char kOk[] = "250 ok\r\n";
constexpr char kOkUpper[] = "250 OK\r\n";
constexpr char kBadAddress[] = "501 Syntax error in the sender address\r\n";

const char *always(const smtp_session &) { return nullptr; }

const char *need_sender(const smtp_session &s) {
  return s.state() == smtp_state::kReady ? "503 Expecting MAIL command first\r\n" : nullptr;
}

const char *need_recipient(const smtp_session &s) {
  if (s.state() == smtp_state::kReady) return "503 Expecting MAIL command first\r\n";
  if (s.state() == smtp_state::kMail) return "503 Expecting RCPT command first\r\n";
  return nullptr;
}

smtp_step smtp_helo(smtp_session &s, std::string_view, bool &) {
  return {"250 " + s.hostname() + "\r\n"};
}

// MAIL starts a new transaction: the sender is replaced and earlier recipients are dropped.
// Only the address of an enabled account may send: its key signs what goes out.
smtp_step smtp_mail(smtp_session &s, std::string_view argument, bool &refused) {
  std::string address;
  if (argument.size() > kSmtpSenderMax || smtp_parse_address(argument, address) != kSmtpOk) {
    refused = true;
    return {kBadAddress};
  }
  jlvl(1, "Email: %s", zcom_safe_text(address).c_str());
  if (!s.sender_allowed(address)) {
    refused = true;
    jlvl(1, "Sender %s is not an enabled account", zcom_safe_text(address).c_str());
    return {"550 Sender address is not an enabled account of this gateway\r\n"};
  }
  s.reset_transaction();
  // The submission reads the sender between angle brackets: an address the client wrote
  // without them, or after a source route, is queued as "<address>" so that the message can
  // leave; the parameters after it stay.
  const size_t open = argument.find('<');
  if (open == std::string_view::npos)
    s.set_sender("FROM:<" + address + ">");
  else
    s.set_sender(std::string(argument.substr(0, open + 1)) + address +
                 std::string(argument.substr(argument.find('>', open))));
  s.transition(smtp_state::kMail, "MAIL");
  return {kOk};
}

smtp_step smtp_rcpt(smtp_session &s, std::string_view argument, bool &refused) {
  std::string address;
  if (smtp_parse_address(argument, address) != kSmtpOk) {
    refused = true;
    return {kBadAddress};
  }
  if (s.recipients().size() >= s.limits().max_recipients) {
    refused = true;
    return {"452 Too many recipients\r\n"};
  }
  jlvl(1, "Email: %s", zcom_safe_text(address).c_str());
  s.add_recipient(std::move(address));
  s.transition(smtp_state::kRcpt, "RCPT");
  return {kOk};
}

smtp_step smtp_data(smtp_session &s, std::string_view, bool &) {
  s.transition(smtp_state::kData, "DATA");
  return {"354 Send data. End with CRLF.CRLF\r\n", smtp_next::kReceiveData};
}

smtp_step smtp_rset(smtp_session &s, std::string_view, bool &) {
  s.reset_transaction();
  s.transition(smtp_state::kReady, "RSET");
  return {kOkUpper};
}

smtp_step smtp_noop(smtp_session &, std::string_view, bool &) { return {kOkUpper}; }

smtp_step smtp_help(smtp_session &, std::string_view, bool &) {
  return {"214 Supported commands: HELO MAIL RCPT DATA RSET QUIT NOOP\r\n"};
}

smtp_step smtp_quit(smtp_session &s, std::string_view, bool &) {
  s.transition(smtp_state::kClosing, "QUIT");
  return {"221 Closing connection\r\n", smtp_next::kClose};
}

constexpr smtp_command_row kCommands[] = {
    {kSmtpEhlo, "EHLO", always, smtp_helo},
    {kSmtpHelo, "HELO", always, smtp_helo},
    {kSmtpMail, "MAIL", always, smtp_mail},
    {kSmtpRcpt, "RCPT", need_sender, smtp_rcpt},
    {kSmtpData, "DATA", need_recipient, smtp_data},
    {kSmtpRset, "RSET", always, smtp_rset},
    {kSmtpQuit, "QUIT", always, smtp_quit},
    {kSmtpHelp, "HELP", always, smtp_help},
    {kSmtpNoop, "NOOP", always, smtp_noop},
};

}  // namespace

const smtp_command_row *find_smtp_command(int number) {
  for (const auto &row : kCommands)
    if (row.number == number) return &row;
  return nullptr;
}
