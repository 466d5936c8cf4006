// SMTPCLI against the aiosmtpd sink on the standard ports in a private network namespace.
#include <gtest/gtest.h>

#include <thread>

#include "backends/smtpcli.h"
#include "live_fixture.h"

using namespace zvcli;

namespace {

// The order of the members matters: out must exist before child, whose arguments contain its path,
// and is destroyed after it, so the folder outlives the process writing there.
struct Sink {
  peers::TempDir out;
  peers::Child child;
  bool ready;
  Sink(const std::string &mode, int port, const std::vector<std::string> &extra = {})
      : child(args(mode, port, extra, out.path())) {
    // Blocks until the script reports that it is up, so a client doesn't connect too early. It is
    // false when the script ends without that line, which tests check first.
    ready = child.wait_line("ready");
  }
  // Static because it runs in the initialiser list, before the Sink is complete.
  static std::vector<std::string> args(const std::string &mode, int port,
                                       const std::vector<std::string> &extra,
                                       const std::string &out) {
    std::vector<std::string> a = {"/usr/bin/python3", peers::fixture("smtp_sink.py"), "--port",
                                  std::to_string(port), "--mode", mode, "--out", out,
                                  "--cert", peers::ca_dir() + "/srv.pem", "--key",
                                  peers::ca_dir() + "/srv.key"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // Messages are numbered from 1 in each sink; one that was not delivered reads as an empty
  // string.
  std::string message(int n) const { return peers::read_file(out.path() + "/" + std::to_string(n) + ".eml"); }
  std::string envelope(int n) const { return peers::read_file(out.path() + "/" + std::to_string(n) + ".env"); }
};

// Runs one whole SMTP session. Each step runs only while rc is 0, so the result is the first
// failure and the steps after it are skipped.
ResultCode send(const std::string &text, int mode, int port, int auth, const char *user,
                const char *pw, int *accepted = nullptr,
                std::vector<std::string> rcpts = {"alice@test.local"}) {
  ResultCode st = 0;
  SMTPCLI c("localhost", port, 10, text.data(), static_cast<std::uint32_t>(text.size()), mode,
            auth, nullptr, st);
  // The constructor reports through st, and a client that failed there is not started.
  if (st != 0) return st;
  ResultCode rc = c.start(user, pw);
  if (rc == 0) rc = c.mail_from("bob@test.local");
  // A recipient the server refuses doesn't set rc, so the loop goes on to the next;
  // accepted_recipients tells how many were taken.
  for (const std::string &r : rcpts)
    if (rc == 0) rc = c.rcpt_to(r.c_str());
  if (accepted) *accepted = c.accepted_recipients();
  if (rc == 0) rc = c.data();
  if (rc == 0) rc = c.send_data();
  if (rc == 0) rc = c.quit();
  return rc;
}

}  // namespace

class SmtpLive : public LiveTest {};

TEST_F(SmtpLive, EveryModeAndMechanismDeliversByteEqual) {
  const std::string text =
      ".first line is a dot line\r\n\r\n.\r\n..\r\nmiddle\r\n.end.\r\n";
  // Mode 3 is run against both an implicit TLS sink and a STARTTLS one, as it has to find out
  // which the server offers. Each case gets a new sink on its port, so the message is always
  // number 1.
  struct Case { const char *sink; int port; int mode; int auth; } cases[] = {
      {"starttls", 587, 1, 1}, {"starttls", 25, 1, 2}, {"implicit", 465, 2, 1},
      {"implicit", 465, 2, 2}, {"implicit", 465, 3, 3}, {"starttls", 587, 3, 3},
      {"plain", 25, 0, 2}};
  for (const Case &c : cases) {
    Sink sink(c.sink, c.port, {"--auth", "bob@test.local:pa ss\"w"});
    ASSERT_TRUE(sink.ready);
    EXPECT_EQ(send(text, c.mode, c.port, c.auth, "bob@test.local", "pa ss\"w"), 0u)
        << c.sink << " mode " << c.mode << " auth " << c.auth;
    EXPECT_EQ(sink.message(1), text) << c.sink << " mode " << c.mode;
    std::string env = sink.envelope(1);
    EXPECT_NE(env.find("to=alice@test.local"), std::string::npos);
    std::string helo = env.substr(env.find("helo=") + 5);
    // The greeting name must be an address literal in brackets or a name with a dot, not a bare
    // host name.
    EXPECT_TRUE(helo[0] == '[' || helo.find('.') != std::string::npos) << env;
  }
}

TEST_F(SmtpLive, LineEndsAreNormalisedBeforeDotStuffing) {
  Sink sink("plain", 25);
  ASSERT_TRUE(sink.ready);
  // A bare LF followed by "." must not end the data early.
  const std::string text = "Subject: lf\n\nline\n.\nnext\rmore";
  ASSERT_EQ(send(text, 0, 25, 0, "", ""), 0u);
  // The lone LF and the lone CR both become CRLF, and "more" gains a final one. Were dots doubled
  // first, looking only after CRLF, the "\n.\n" would be missed and then turned into the
  // end-of-data mark, losing "next" and "more".
  EXPECT_EQ(sink.message(1), "Subject: lf\r\n\r\nline\r\n.\r\nnext\r\nmore\r\n");
}

TEST_F(SmtpLive, RefusedRecipientsAreCountedNotFailed) {
  Sink sink("plain", 25, {"--reject", "carol@test.local"});
  ASSERT_TRUE(sink.ready);
  int accepted = 0;
  // Three recipients are given and carol is refused, so the result is still 0 with 2 accepted.
  ASSERT_EQ(send("Subject: r\r\n\r\nx\r\n", 0, 25, 0, "", "", &accepted,
                 {"alice@test.local", "carol@test.local", "dave@test.local"}), 0u);
  EXPECT_EQ(accepted, 2);
  EXPECT_NE(sink.envelope(1).find("to=alice@test.local,dave@test.local"), std::string::npos);
}

TEST_F(SmtpLive, AuthenticationFailuresAndTheAutomaticMode) {
  {
    Sink sink("starttls", 587, {"--auth", "bob@test.local:right"});
    ASSERT_TRUE(sink.ready);
    EXPECT_EQ(send("x\r\n", 1, 587, 1, "bob@test.local", "wrong"), 0xE06C0004u);
    // The same sink serves this second session, so a failed login ends only its own connection.
    EXPECT_EQ(send("x\r\n", 1, 587, 2, "bob@test.local", "wrong"), 0xE06C0004u);
  }
  {
    // No AUTH on the server: the automatic mode still sends the message.
    Sink sink("starttls", 587);
    ASSERT_TRUE(sink.ready);
    EXPECT_EQ(send("x\r\n", 1, 587, 3, "bob@test.local", "pw"), 0u);
    EXPECT_EQ(sink.message(1), "x\r\n");
  }
  // Over-long credentials are refused before anything is sent.
  std::string long_user(601, 'u');
  ResultCode st = 0;
  // No sink is running at this point and start is not called, so the refusals below come from the
  // client's own length checks.
  SMTPCLI c("localhost", 587, 5, "x", 1, 1, 1, nullptr, st);
  EXPECT_EQ(c.auth_login(long_user.c_str(), "pw"), 0xE0740001u);
  // AUTH PLAIN sends both values in one message, each after a NUL: 1 + 299 + 1 + 300 = 601 bytes,
  // as long as the user name above. Neither part alone is that long.
  EXPECT_EQ(c.auth_plain(std::string(299, 'u').c_str(), std::string(300, 'p').c_str()),
            0xE0740001u);
}
