/*
 * Drives an SMTP session with plain command strings, no socket involved, and checks three things
 * it gives back: the reply text, the state and what the caller must do next. A session moves from
 * ready through MAIL and RCPT to DATA, then returns to ready once the outcome of the message text
 * is reported through on_data_end. State, sender and recipients live in the session object, so the
 * order of the lines in a script matters, and tests that need a clean start build a new session.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/mailbox_names.h"
#include "servers/smtp/smtp_session.h"

namespace {

// The account check accepts one exact address, so other senders are refused. The host name given
// here comes back in the EHLO reply.
smtp_session make_session(smtp_limits limits = {}) {
  return smtp_session("gw.local", limits,
                      [](const std::string &a) { return a == "alice@test.local"; });
}

// The state is the one expected after the reply, so a refused command repeats the state of the row
// before it.
struct exchange {
  const char *line;
  const char *reply;
  smtp_state after;
};

// A mismatch is recorded without stopping, and the session is not reset between rows, so one wrong
// transition can make the following rows fail too. Look at the first reported line.
void run(smtp_session &s, const std::vector<exchange> &script) {
  for (const auto &e : script) {
    const smtp_step st = s.on_line(e.line);
    EXPECT_EQ(st.reply, e.reply) << e.line;
    EXPECT_EQ(s.state(), e.after) << e.line;
  }
}

TEST(SmtpSession, RepliesByTheTable) {
  smtp_session s = make_session();
  run(s, {
             {"EHLO me", "250 gw.local\r\n", smtp_state::kReady},
             {"HELP", "214 Supported commands: HELO MAIL RCPT DATA RSET QUIT NOOP\r\n",
              smtp_state::kReady},
             {"VRFY x", "502 Supported commands: EHLO HELO MAIL RCPT DATA RSET QUIT NOOP\r\n",
              smtp_state::kReady},
             {"RCPT TO:<b@x>", "503 Expecting MAIL command first\r\n", smtp_state::kReady},
             {"DATA", "503 Expecting MAIL command first\r\n", smtp_state::kReady},
             {"MAIL", "501 Syntax error\r\n", smtp_state::kReady},
             {"MAIL FROM:<alice@test.local", "501 Syntax error in the sender address\r\n",
              smtp_state::kReady},
             {"MAIL FROM:<alice@test.local> BODY=8BITMIME", "250 ok\r\n", smtp_state::kMail},
             {"DATA", "503 Expecting RCPT command first\r\n", smtp_state::kMail},
             {"RCPT TO:", "501 Syntax error in the sender address\r\n", smtp_state::kMail},
             {"RCPT TO:<b@x>", "250 ok\r\n", smtp_state::kRcpt},
             {"RCPT TO:<c@x>", "250 ok\r\n", smtp_state::kRcpt},
             {"NOOP", "250 OK\r\n", smtp_state::kRcpt},
         });
  // The sender is kept as the whole argument of MAIL, with FROM: and the parameters, while
  // recipients are reduced to the bare address.
  EXPECT_EQ(s.sender(), "FROM:<alice@test.local> BODY=8BITMIME");
  EXPECT_EQ(s.recipients(), (std::vector<std::string>{"b@x", "c@x"}));
  const smtp_step data = s.on_line("DATA");
  EXPECT_EQ(data.reply, "354 Send data. End with CRLF.CRLF\r\n");
  // This step tells the caller to stop passing command lines and collect the message text, whose
  // outcome then goes to on_data_end.
  EXPECT_EQ(data.next, smtp_next::kReceiveData);
  EXPECT_EQ(s.state(), smtp_state::kData);
  EXPECT_EQ(s.on_data_end(smtp_data_result::kStored).reply, "250 OK\r\n");
  EXPECT_EQ(s.state(), smtp_state::kReady);
  EXPECT_TRUE(s.sender().empty());
  EXPECT_TRUE(s.recipients().empty());
  // Lower case here, because the command word must be recognized in either case.
  const smtp_step quit = s.on_line("quit");
  EXPECT_EQ(quit.reply, "221 Closing connection\r\n");
  EXPECT_EQ(quit.next, smtp_next::kClose);
}

// A second MAIL is accepted without RSET. It drops old@x and goes back from kRcpt to kMail, so
// DATA is refused until a new recipient is given.
TEST(SmtpSession, NewMailStartsANewTransaction) {
  smtp_session s = make_session();
  run(s, {
             {"MAIL FROM:<alice@test.local>", "250 ok\r\n", smtp_state::kMail},
             {"RCPT TO:<old@x>", "250 ok\r\n", smtp_state::kRcpt},
             {"MAIL FROM:<alice@test.local> SIZE=5", "250 ok\r\n", smtp_state::kMail},
             {"DATA", "503 Expecting RCPT command first\r\n", smtp_state::kMail},
             {"RCPT TO:<new@x>", "250 ok\r\n", smtp_state::kRcpt},
         });
  EXPECT_EQ(s.recipients(), std::vector<std::string>{"new@x"});
  EXPECT_EQ(s.sender(), "FROM:<alice@test.local> SIZE=5");
  run(s, {{"RSET", "250 OK\r\n", smtp_state::kReady}});
  EXPECT_TRUE(s.recipients().empty());
}

TEST(SmtpSession, OnlyEnabledAccountsMaySend) {
  smtp_session s = make_session();
  const char *refused = "550 Sender address is not an enabled account of this gateway\r\n";
  run(s, {
             {"MAIL FROM:<mallory@test.local>", refused, smtp_state::kReady},
             {"MAIL FROM:<>", "501 Syntax error in the sender address\r\n", smtp_state::kReady},
             {"MAIL FROM:<alice@test.local>", "250 ok\r\n", smtp_state::kMail},
             // A refused MAIL leaves the accepted transaction as it was.
             {"MAIL FROM:<mallory@test.local>", refused, smtp_state::kMail},
         });
  EXPECT_EQ(s.sender(), "FROM:<alice@test.local>");
  const std::string huge = "FROM:<alice@test.local> " + std::string(1100, 'X');
  // The address is the accepted one, so what differs is the 1100-character parameter, which makes
  // the argument 24 + 1100 = 1124 characters long. The temporary string behind c_str() lives until
  // the run call ends; a script stored in a variable first would keep a dangling pointer.
  run(s, {{("MAIL " + huge).c_str(), "501 Syntax error in the sender address\r\n",
           smtp_state::kMail}});
}

// The queued sender is read back by the submission (ArgToEmail): every form MAIL accepts must
// give the address there, or the message stays in the queue after its 250.
TEST(SmtpSession, AcceptedSenderIsReadByTheSubmission) {
  // The forms vary in blanks or a tab after the colon, missing angle brackets, lower case,
  // parameters and a source route.
  for (const char *line :
       {"MAIL FROM:<alice@test.local>", "MAIL FROM: <alice@test.local> SIZE=9",
        "MAIL FROM:alice@test.local", "MAIL FROM: alice@test.local", "mail from:\talice@test.local",
        "MAIL FROM:<@relay.example:alice@test.local> BODY=8BITMIME"}) {
    smtp_session s = make_session();
    ASSERT_EQ(s.on_line(line).reply, "250 ok\r\n") << line;
    std::string address;
    // ArgToEmail gets the stored text, FROM: and parameters included, and must cut it down to the
    // address alone.
    EXPECT_EQ(ArgToEmail(s.sender(), address), 0u) << line << " -> " << s.sender();
    EXPECT_EQ(address, "alice@test.local") << line;
  }
}

// A recipient written with a source route is queued as its mailbox: the route named a relay
// path, the submission needs the address whose certificate protects the message.
TEST(SmtpSession, SourceRouteOfARecipientIsDropped) {
  smtp_session s = make_session();
  run(s, {
             {"MAIL FROM:<alice@test.local>", "250 ok\r\n", smtp_state::kMail},
             {"RCPT TO:<@relay.example:bob@test.local>", "250 ok\r\n", smtp_state::kRcpt},
             {"RCPT TO:<@a.example,@b.example:carol@test.local>", "250 ok\r\n", smtp_state::kRcpt},
         });
  EXPECT_EQ(s.recipients(), (std::vector<std::string>{"bob@test.local", "carol@test.local"}));
}

TEST(SmtpSession, DataEndsReplies) {
  struct row {
    smtp_data_result result;
    const char *reply;
  };
  const row rows[] = {
      {smtp_data_result::kStored, "250 OK\r\n"},
      {smtp_data_result::kTooBig, "552 Message size exceeded the acceptable limit\r\n"},
      {smtp_data_result::kBareLineBreak,
       "554 Message text holds a CR or LF outside CR LF; not queued\r\n"},
      {smtp_data_result::kCannotQueue, "451 Cannot queue the message\r\n"},
  };
  // A failed outcome ends the transaction just as a stored message does: the session is ready
  // again and the recipients are gone, so a client has to repeat MAIL and RCPT.
  for (const auto &r : rows) {
    smtp_session s = make_session();
    s.on_line("MAIL FROM:<alice@test.local>");
    s.on_line("RCPT TO:<b@x>");
    s.on_line("DATA");
    EXPECT_EQ(s.on_data_end(r.result).reply, r.reply);
    EXPECT_EQ(s.state(), smtp_state::kReady);
    EXPECT_TRUE(s.recipients().empty());
  }
}

TEST(SmtpSession, RecipientLimit) {
  smtp_limits limits;
  limits.max_recipients = 3;
  smtp_session s = make_session(limits);
  s.on_line("MAIL FROM:<alice@test.local>");
  // The same address is used each time, which shows that duplicates are not merged: three equal
  // recipients fill a limit of three.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.on_line("RCPT TO:<r@x>").reply, "250 ok\r\n");
  // The fourth is refused and not added, and the three accepted ones stay.
  EXPECT_EQ(s.on_line("RCPT TO:<r@x>").reply, "452 Too many recipients\r\n");
  EXPECT_EQ(s.recipients().size(), 3u);
}

TEST(SmtpSession, TooManyRefusedCommandsEndTheConnection) {
  smtp_limits limits;
  limits.max_bad_commands = 3;
  smtp_session s = make_session(limits);
  // The count of refused commands runs 1 here, 0 after NOOP, 1 for the long line, 2 for the bare
  // LF and 3 for the line with a NUL, which reaches the limit.
  EXPECT_EQ(s.on_line("XXXX").next, smtp_next::kGoOn);
  EXPECT_EQ(s.on_line("NOOP").next, smtp_next::kGoOn);  // an accepted command resets the count
  EXPECT_EQ(s.on_line_too_long().reply, "500 Command line too long\r\n");
  EXPECT_EQ(s.on_bare_lf().next, smtp_next::kGoOn);
  // The explicit length of 4 is needed, since a string built from the literal alone would end at
  // the NUL and hold just "NO".
  const smtp_step last = s.on_line(std::string("NO\0P", 4));
  EXPECT_EQ(last.reply,
            "500 Command line holds a NUL or a bare CR\r\n"
            "421 Too many errors, closing connection\r\n");
  EXPECT_EQ(last.next, smtp_next::kClose);
  EXPECT_EQ(s.state(), smtp_state::kClosing);
}

}  // namespace
