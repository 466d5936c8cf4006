// POP3CLI against Dovecot on the standard ports in a private network namespace.
#include <gtest/gtest.h>

#include "backends/pop3cli.h"
#include "live_fixture.h"

using namespace zvcli;

namespace {
// The space and the double quote check that the password gets through the shell command and the
// login unchanged.
const char kPassword[] = "s3 cr\"et";
}

class Pop3Live : public LiveTest {};

TEST_F(Pop3Live, EveryModeLogsIn) {
  peers::Dovecot dv(kPassword);
  ASSERT_TRUE(dv.ok());
  // Each pair is the mode asked for and m_use_tls after start: 0, 1 and 2 stay as they are, while
  // 3 settles on 2 because this server offers implicit TLS.
  struct Case { int mode; int after; } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}};
  for (const Case &c : cases) {
    POP3CLI cli("localhost", peers::kUser, kPassword, 110, 10, 20 << 20, c.mode, nullptr);
    EXPECT_EQ(cli.start(), 0u) << c.mode;
    EXPECT_EQ(cli.m_use_tls, c.after);
    // Starts at 99 so that the expected 0 proves stat wrote the value.
    std::uint32_t count = 99;
    std::uint64_t total = 99;
    EXPECT_EQ(cli.stat(count, total), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(cli.quit(), 0u);
  }
  POP3CLI wrong("localhost", peers::kUser, "nope", 110, 10, 20 << 20, 2, nullptr);
  EXPECT_EQ(wrong.start(), 0xE06C0004u);
}

TEST_F(Pop3Live, RetrBringsStoredMessagesByteEqual) {
  peers::Dovecot dv(kPassword);
  ASSERT_TRUE(dv.ok());
  // The first text has lines starting with dots, which POP3 doubles in transit and the client must
  // undo. The second has a 300000-byte line and then a line that looks like a server reply but is
  // content. The third lacks a final line end.
  const std::string texts[] = {
      "Subject: dots\r\n\r\n.\r\n..two\r\n.leading\r\nend\r\n",
      "Subject: big\r\n\r\n" + std::string(300000, 'y') + "\r\n+OK fake\r\n",
      "Subject: no final line end\r\n\r\nlast"};
  // The names differ only in their last digit, 0 to 2, keeping the array's order; the loop below
  // relies on message n being texts[n - 1].
  for (int i = 0; i < 3; ++i) dv.put_message("100000000" + std::to_string(i) + ".M1.t", texts[i]);
  POP3CLI cli("localhost", peers::kUser, kPassword, 110, 10, 20 << 20, 1, nullptr);
  ASSERT_EQ(cli.start(), 0u);
  std::uint32_t count = 0;
  std::uint64_t total = 0;
  ASSERT_EQ(cli.stat(count, total), 0u);
  ASSERT_EQ(count, 3u);
  for (std::uint32_t n = 1; n <= 3; ++n) {
    std::uint64_t size = 0;
    std::string id;
    ASSERT_EQ(cli.list(n, size), 0u);
    ASSERT_EQ(cli.uidl(n, id), 0u);
    EXPECT_EQ(id.size(), 16u);
    cli.set_message_size(size);
    const char *data = nullptr;
    std::uint32_t len = 0;
    ASSERT_EQ(cli.retr(n, data, len), 0u);
    std::string expect = texts[n - 1];
    if (n == 3) expect += "\r\n";  // POP3 ends every message with a line end
    EXPECT_EQ(std::string(data, len), expect) << n;
    // The buffer holds a terminating NUL beyond len, so data can also be used as a C string.
    EXPECT_EQ(data[len], '\0');
  }
  std::uint64_t size = 0;
  // Only three messages exist. The refusal leaves the session working, as the quit after it shows.
  EXPECT_EQ(cli.list(7, size), 0xE06C0004u);
  EXPECT_EQ(cli.quit(), 0u);
}

TEST_F(Pop3Live, SizeLimitRefusesBeforeSendingAndZeroMeansNoLimit) {
  peers::Dovecot dv(kPassword);
  ASSERT_TRUE(dv.ok());
  // 14 header bytes + 1048576 + 2 = 1048592 bytes, 16 more than the limit below. It still arrives
  // once the declared size equals the limit, so the check before sending goes by set_message_size
  // and not by the real length.
  std::string text = "Subject: x\r\n\r\n" + std::string(1 << 20, 'z') + "\r\n";
  dv.put_message("1000000000.M1.t", text);
  const std::uint32_t limit = 1 << 20;
  POP3CLI cli("localhost", peers::kUser, kPassword, 110, 10, limit, 2, nullptr);
  ASSERT_EQ(cli.start(), 0u);
  const char *data = nullptr;
  std::uint32_t len = 0;
  cli.set_message_size(limit + 1);
  EXPECT_EQ(cli.retr(1, data, len), 0xE06B0005u);
  cli.set_message_size(limit);  // exactly the limit is allowed (the LIST size decides)
  EXPECT_EQ(cli.retr(1, data, len), 0u) << "the connection stays usable";
  EXPECT_EQ(std::string(data, len), text);
  cli.quit();

  // With limit 0 the same text passes although its true size is declared.
  POP3CLI nolimit("localhost", peers::kUser, kPassword, 110, 10, 0, 2, nullptr);
  ASSERT_EQ(nolimit.start(), 0u);
  nolimit.set_message_size(text.size());
  EXPECT_EQ(nolimit.retr(1, data, len), 0u);
  EXPECT_EQ(len, text.size());
}

TEST_F(Pop3Live, AnswerOutgrowingTheLimitIsCutOffNotBuffered) {
  peers::Dovecot dv(kPassword);
  ASSERT_TRUE(dv.ok());
  dv.put_message("1000000000.M1.t", "Subject: x\r\n\r\n" + std::string(700000, 'q') + "\r\n");
  POP3CLI cli("localhost", peers::kUser, kPassword, 110, 10, 1024, 0, nullptr);
  ASSERT_EQ(cli.start(), 0u);
  // 100 is under the limit of 1024, so the check before sending lets the request through and only
  // the check while receiving can stop the 700016 bytes.
  cli.set_message_size(100);  // a size that understates the message
  const char *data = nullptr;
  std::uint32_t len = 0;
  EXPECT_EQ(cli.retr(1, data, len), 0x80090300u);
  EXPECT_EQ(data, nullptr);
  // The rest of the answer is still on its way: the connection is given up.
  std::uint32_t count = 0;
  std::uint64_t total = 0;
  // The code differs from the one retr gave: this call fails because the connection is gone, not
  // because of a size.
  EXPECT_EQ(cli.stat(count, total), 0xE06C0003u);
}
