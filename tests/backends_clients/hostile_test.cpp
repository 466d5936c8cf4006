// Servers that cut a reply, stall, or announce more than the size limit.
#include <gtest/gtest.h>

#include "backends/imapcli.h"
#include "backends/pop3cli.h"
#include "backends/smtpcli.h"
#include "live_fixture.h"
#include "zcom_sock.h"

#include <thread>

using namespace zvcli;

// Runs the IMAP, POP3 and SMTP clients against a scripted fake server and checks the result code,
// and in most tests how long the call took. Each test starts a Fake, waits for its ready flag,
// builds a client and calls start or one command. Where the client's time-out is 30 seconds and
// the bound is 10, a pass shows that the client ended on what it read and not by waiting. Where
// the time-out is 2 seconds, the wait itself must end in time.
class Hostile : public LiveTest {};

TEST_F(Hostile, ImapRepliesCutStalledOrOversized) {
  struct Case {
    const char *mode;
    std::uint32_t timeout;
    ResultCode expect;
    double max_seconds;
  } cases[] = {
      {"imap-cut", 30, 0xE06C0003u, 10},       // closed mid-reply: at once
      {"imap-stall", 2, 0xE06C0003u, 10},      // within the time-out
      {"imap-biglit", 30, 0x80090300u, 10},    // 4 GB literal: refused on its announcement
  };
  for (const Case &c : cases) {
    Fake srv(c.mode, 143);
    ASSERT_TRUE(srv.ready);
    // 20 << 20 is a size limit of 20971520 bytes, far below the announced 4 GB. The 0 after it is
    // the mode without TLS, so the fake server can talk plain text.
    IMAPCLI cli("localhost", peers::kUser, "pw", 143, c.timeout, 20 << 20, 0, nullptr);
    ASSERT_EQ(cli.start(), 0u) << c.mode;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> out;
    EXPECT_EQ(cli.uid("FETCH", "1 (UID BODY[])", 0, out), c.expect) << c.mode;
    EXPECT_LT(seconds_since(t0), c.max_seconds) << c.mode;
    EXPECT_TRUE(out.empty());
    // The connection is given up: nothing more is sent or awaited.
    auto t1 = std::chrono::steady_clock::now();
    cli.quit();
    // A logout exchange with the stalled server would last until the 2 second time-out, so a bound
    // of one second tells the two apart.
    EXPECT_LT(seconds_since(t1), 1.0);
  }
}

TEST_F(Hostile, BigLiteralIsRefusedEvenWithoutSizeLimit) {
  Fake srv("imap-biglit", 143);
  ASSERT_TRUE(srv.ready);
  // The size limit is 0 here, so the refusal has to come from a bound that does not depend on this
  // argument.
  IMAPCLI cli("localhost", peers::kUser, "pw", 143, 30, 0, 0, nullptr);
  ASSERT_EQ(cli.start(), 0u);
  std::vector<std::string> out;
  EXPECT_EQ(cli.uid("FETCH", "1 (UID BODY[])", 0, out), 0x80090300u);
}

TEST_F(Hostile, GreetingThatNeverComesEndsAtTheTimeout) {
  Fake srv("imap-greet-stall", 143);
  ASSERT_TRUE(srv.ready);
  IMAPCLI cli("localhost", peers::kUser, "pw", 143, 2, 20 << 20, 0, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  // A time-out before the greeting has its own code, different from the 0xE06C0003 of a command
  // whose reply stalls.
  EXPECT_EQ(cli.start(), 0xE069000Bu);
  EXPECT_LT(seconds_since(t0), 8.0);
}

TEST_F(Hostile, OverlongReplyLineIsRefused) {
  Fake srv("imap-longline", 143);
  ASSERT_TRUE(srv.ready);
  IMAPCLI cli("localhost", peers::kUser, "pw", 143, 30, 20 << 20, 0, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cli.start(), 0xE0740001u);
  EXPECT_LT(seconds_since(t0), 10.0);
}

TEST_F(Hostile, TlsHandshakeThatNeverAnswersEndsAtTheTimeout) {
  Fake srv("imap-greet-stall", 993);
  ASSERT_TRUE(srv.ready);
  // Mode 2 is TLS from the first byte and goes to 993, where the fake listens, although 143 is
  // passed as the port.
  IMAPCLI cli("localhost", peers::kUser, "pw", 143, 2, 20 << 20, 2, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cli.start(), 0xE0640002u);
  EXPECT_LT(seconds_since(t0), 8.0);
  // The child is stopped first, so the record no longer grows while it is searched.
  srv.child.stop();
  EXPECT_EQ(srv.received().find("pw"), std::string::npos);
}

TEST_F(Hostile, Pop3RetrErrIsSeenAtOnceAndCutIsAConnectionProblem) {
  struct Case { const char *mode; ResultCode expect; } cases[] = {
      {"pop3-err", 0xE06C0004u}, {"pop3-cut", 0xE06C0003u}};
  for (const Case &c : cases) {
    Fake srv(c.mode, 110);
    ASSERT_TRUE(srv.ready);
    POP3CLI cli("localhost", peers::kUser, "pw", 110, 30, 20 << 20, 0, nullptr);
    ASSERT_EQ(cli.start(), 0u);
    cli.set_message_size(100);
    const char *data = nullptr;
    std::uint32_t len = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cli.retr(1, data, len), c.expect) << c.mode;
    // A -ERR reply has no closing dot line. A client that waited for one would sit here for the
    // full 30 seconds.
    EXPECT_LT(seconds_since(t0), 10.0) << c.mode;
    EXPECT_EQ(data, nullptr);
  }
}

TEST_F(Hostile, SmtpReplyThatStopsAfterAContinuationLineTimesOut) {
  Fake srv("smtp-stall", 25);
  ASSERT_TRUE(srv.ready);
  // Starting at 1 makes the assertion below pass only if the constructor writes its result.
  ResultCode st = 1;
  SMTPCLI cli("localhost", 25, 2, "x", 1, 0, 0, nullptr, st);
  ASSERT_EQ(st, 0u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cli.start("", ""), 0xE06C0003u);
  EXPECT_LT(seconds_since(t0), 8.0);
}

TEST_F(Hostile, SmtpFallsBackToHeloWithAQualifiedName) {
  Fake srv("smtp-noehlo", 25);
  ASSERT_TRUE(srv.ready);
  ResultCode st = 1;
  SMTPCLI cli("localhost", 25, 5, "x", 1, 0, 0, nullptr, st);
  ASSERT_EQ(st, 0u);
  ASSERT_EQ(cli.start("", ""), 0u);
  EXPECT_EQ(cli.quit(), 0u);
  srv.child.stop();
  std::string got = srv.received();
  std::string helo = "HELO " + cli.helo_name() + "\r\n";
  EXPECT_NE(got.find(helo), std::string::npos) << got;
  // The name must be an address in brackets or contain a dot; a bare host name fails.
  EXPECT_TRUE(cli.helo_name()[0] == '[' || cli.helo_name().find('.') != std::string::npos);
}

TEST_F(Hostile, StopFlagEndsAWait) {
  // The stop flag is never reset: set it in a child process only.
  Fake srv("imap-greet-stall", 143);
  ASSERT_TRUE(srv.ready);
  // Failed expectations inside the child process would not reach the parent, so the outcome
  // travels in the exit code: 0 only when start returned 0xE0640003 in under 5 seconds, with the
  // flag set after 1.5 and a time-out of 60.
  EXPECT_EXIT(
      {
        std::thread stopper([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          ZSOCK_SetStop();
        });
        IMAPCLI cli("localhost", peers::kUser, "pw", 143, 60, 20 << 20, 0, nullptr);
        auto t0 = std::chrono::steady_clock::now();
        ResultCode rc = cli.start();
        stopper.join();
        std::exit(rc == 0xE0640003u && seconds_since(t0) < 5 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
