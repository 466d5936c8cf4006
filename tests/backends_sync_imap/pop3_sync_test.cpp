// POP3 synchronisation of a POP3 account's INBOX against a small fake server, for answers a
// real server does not give (Dovecot sends an empty message as one line end).
#include <filesystem>
#include <memory>

#include "sync_fixture.h"

using namespace synctest;

namespace {

class Pop3SyncTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    user().conntype = "POP3";
    user().port = 10110;
    user().usetlsin = 0;
    record = dir + "/record.txt";
  }
  // Starts fake_pop3_server.py with these messages, then creates and registers the account's
  // local folders.
  void start_fake(const std::vector<std::string> &messages) {
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/fake_pop3_server.py", "10110",
        record};
    argv.insert(argv.end(), messages.begin(), messages.end());
    fake = std::make_unique<peers::Child>(argv);
    ASSERT_TRUE(fake->wait_line("ready"));
    ASSERT_EQ(sess->SyncFoldersPop3(root, user()), 0u);
    reload();
  }
  uint32_t sync_inbox() {
    uint32_t rc = sess->SyncFolder(folder("INBOX"));
    ZMSTACK_Clear(3);
    return rc;
  }
  // Entry id -> text of the INBOX messages.
  std::map<std::string, std::string> inbox() {
    std::map<std::string, std::string> out;
    for (const auto &m : local_messages("INBOX")) out[m.entryid] = m.text;
    return out;
  }
  size_t count(const std::string &command) {
    const std::string commands = "\n" + peers::read_file(record);
    size_t n = 0;
    for (size_t p = 0; (p = commands.find("\n" + command + "\n", p)) != std::string::npos; ++p)
      ++n;
    return n;
  }

  std::string record;
  std::unique_ptr<peers::Child> fake;
};

}  // namespace

// An empty message is stored like any other, and the messages listed after it still arrive;
// a second pass downloads nothing again.
TEST_F(Pop3SyncTest, EmptyMessageIsStoredAndLaterOnesArrive) {
  start_fake({"text", "empty", "text"});
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(sync_inbox(), 0u);
    auto local = inbox();
    ASSERT_EQ(local.size(), 3u);
    EXPECT_EQ(local["empty-2"], "");
    EXPECT_NE(local["text-3"].find("body 3"), std::string::npos);
    EXPECT_EQ(files_with("INBOX", ".eml").size(), 3u);
  }
  EXPECT_EQ(count("RETR 2"), 1u);
}

// A RETR answer that outgrows the size limit although LIST announced a small size: that
// message is skipped, the next one arrives over a new session, and later passes do not ask
// for the skipped one again.
TEST_F(Pop3SyncTest, AnswerLongerThanAnnouncedIsSkippedAndLaterMessagesArrive) {
  cfg->msg_size_limit = 4096;
  start_fake({"text", "lie=600000", "text"});
  size_t retr3_first_pass = 0;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(sync_inbox(), 0u);
    auto local = inbox();
    ASSERT_EQ(local.size(), 2u);
    EXPECT_NE(local["text-1"].find("body 1"), std::string::npos);
    EXPECT_NE(local["text-3"].find("body 3"), std::string::npos);
    EXPECT_EQ(files_with("INBOX", ".eml").size(), 2u);
    if (pass == 0) retr3_first_pass = count("RETR 3");
  }
  EXPECT_EQ(count("RETR 2"), 1u);
  // RETR 3 was pipelined into the lost session too, and asked again over the new one; the
  // second pass asks for nothing.
  EXPECT_GE(retr3_first_pass, 1u);
  EXPECT_LE(retr3_first_pass, 2u);
  EXPECT_EQ(count("RETR 3"), retr3_first_pass);
}

// A server that announces PIPELINING gets a window of RETR commands before it answers the
// first (the fake answers only once the client pauses); every message arrives once and in
// its own files, the window being one batch.
TEST_F(Pop3SyncTest, RetrIsPipelinedWhenTheServerAnnouncesIt) {
  cfg->sync_batch = 3;
  start_fake({"text", "text", "text", "text", "text"});
  ASSERT_EQ(sync_inbox(), 0u);
  auto local = inbox();
  ASSERT_EQ(local.size(), 5u);
  for (int i = 1; i <= 5; ++i)
    EXPECT_NE(local["text-" + std::to_string(i)].find("body " + std::to_string(i)),
              std::string::npos);
  const std::string commands = peers::read_file(record);
  const size_t first_answer = commands.find("answered RETR 1\n");
  ASSERT_NE(first_answer, std::string::npos);
  EXPECT_LT(commands.find("\nRETR 3\n"), first_answer) << commands;
  EXPECT_GT(commands.find("\nRETR 4\n"), first_answer) << "one window at a time";
  ASSERT_EQ(sync_inbox(), 0u);
  EXPECT_EQ(count("RETR 1"), 1u);
  EXPECT_EQ(files_with("INBOX", ".eml").size(), 5u);
}

// A server without CAPA gets one command at a time: each RETR is answered before the next
// is sent.
TEST_F(Pop3SyncTest, WithoutCapaEachRetrWaitsForTheAnswerBefore) {
  cfg->sync_batch = 3;
  start_fake({"nocapa", "text", "text", "text"});
  ASSERT_EQ(sync_inbox(), 0u);
  ASSERT_EQ(inbox().size(), 3u);
  const std::string commands = peers::read_file(record);
  for (int n = 1; n < 3; ++n) {
    const size_t answered = commands.find("answered RETR " + std::to_string(n) + "\n");
    ASSERT_NE(answered, std::string::npos) << commands;
    EXPECT_GT(commands.find("\nRETR " + std::to_string(n + 1) + "\n"), answered) << commands;
  }
}
