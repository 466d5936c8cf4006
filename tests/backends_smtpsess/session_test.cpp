// The session object of profile type "SMTP": the start-up pass never deletes the mailbox
// root of an account that left the configuration, an unreachable server does not stop the
// start (its folders wait on the sync list), the dispatch of one folder, and the removal of
// a folder tree.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backends/sess/smtp_sess.h"
#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/text/mailbox_names.h"
#include "core/worker_threads.h"
#include "store/imap_store.h"
#include "support/free_port.h"
#include "support/scratch.h"
#include "zcom.h"

namespace fs = std::filesystem;

namespace {

// The parent folder must already exist, since the stream does not create it. The stream closes on
// return, so the text is in the file before the code under test opens it.
void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}


// Global because the message box hook is a plain function without access to the fixture; SetUp()
// empties it so that one test never counts the boxes of another.
std::vector<std::string> boxes;
// Answers OK at once, so a start that asks whether to go on does go on and no window waits for a
// person.
int record_box(HWND, const char *text, const char *, unsigned) {
  boxes.push_back(text);
  return ZCOM_IDOK;
}

class SessionStart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.path();
    boxes.clear();
    ZCOM_SetMessageBoxHook(record_box);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // Set before load() builds the configuration: this main file names the profile "work", whose
    // accounts load() writes to work.cfg in the same folder.
    std::snprintf(gw::g_confpath, sizeof gw::g_confpath, "%s/tmrdrq.cfg", dir.c_str());
    write_text(gw::g_confpath, "[Log]\nFileName=" + dir + "/log/\ndbglvl=0\n[Init]\n"
               "profile=work\nprofile_type=SMTP\nroot_dir=" + dir + "/store\ntimeout=3\n"
               "[TmrSmime]\nInputMessageFlags|U=0\n");
  }
  void TearDown() override {
    // The session was built on a raw pointer to the configuration, so it has to go before cfg
    // does.
    sess.reset();
    clear_glelist();
    set_store_root("");
    ZMSTACK_Clear(3);
    cfg.reset();
    ZCOM_SetMessageBoxHook(nullptr);
  }
  // Loads the configuration with the given [user<n>] sections.
  void load(const std::vector<std::string> &accounts) {
    // num has to agree with the sections that follow, which count from 0: two accounts give num=2
    // with [user0] and [user1].
    std::string text = "[Users]\nnum=" + std::to_string(accounts.size()) + "\n";
    for (size_t i = 0; i < accounts.size(); ++i)
      text += "[user" + std::to_string(i) + "]\n" + accounts[i];
    write_text(dir + "/work.cfg", text);
    cfg = std::make_unique<CfgParams>();
    ASSERT_EQ(cfg->status, 0);
    set_store_root(cfg->users_folder);
    sess = std::make_unique<SMTPSess>(cfg.get());
  }
  // Each line ends in a newline so that load() can put the next section header right behind it.
  // The connection type is written as given, which lets a test name one the session does not know.
  std::string account(const char *conntype, const char *email, int port) {
    return std::string("conntype=") + conntype + "\nserver=127.0.0.1\nport=" +
           std::to_string(port) + "\nemail=" + email + "\npassword=x\nusetlsin=0\n";
  }

  // Declared first and so destroyed last: the folder outlives the configuration and the session
  // that use files in it.
  zvtest::ScratchDir scratch;
  std::string dir;
  std::unique_ptr<CfgParams> cfg;
  std::unique_ptr<SMTPSess> sess;
};

TEST_F(SessionStart, UnknownMailboxRootsAreSetAsideNeverDeleted) {
  // Loaded without accounts only to learn the users folder; the second load brings the account
  // once the mailbox roots are in place.
  load({});
  const std::string users = cfg->users_folder;
  fs::create_directories(users + "old@test.local/INBOX");
  write_text(users + "old@test.local/INBOX/1.eml", "kept mail");
  fs::create_directories(users + "Case@Test.Local");
  write_text(users + "note@file", "a plain file");
  // Nothing is expected to listen on this port, so the pass has no server to talk to and what
  // happens to the folders is local work alone.
  load({account("IMAP", "case@test.local", zvtest::free_loopback_port())});
  EXPECT_EQ(sess->SyncFolders(), 0u);

  EXPECT_FALSE(fs::exists(users + "old@test.local"));
  std::vector<fs::path> aside;
  for (const auto &e : fs::directory_iterator(cfg->profile_folder + "aside")) aside.push_back(e);
  ASSERT_EQ(aside.size(), 1u);
  // A match at position 0 is a prefix test: the folder set aside keeps its old name and gets a
  // suffix after a dot.
  EXPECT_EQ(aside[0].filename().string().rfind("old@test.local.", 0), 0u);
  EXPECT_EQ(zvtest::slurp(aside[0].string() + "/INBOX/1.eml"), "kept mail");
  EXPECT_TRUE(fs::is_directory(users + "Case@Test.Local"));  // differs only in letter case
  EXPECT_TRUE(fs::exists(users + "note@file"));              // not a folder
}

TEST_F(SessionStart, UnreachableServerDoesNotStopTheStart) {
  // The sync list belongs to the process and may hold entries of earlier tests, so only its growth
  // is checked.
  const size_t queued_before = gw::SynclistSize();
  load({account("IMAP", "a@test.local", zvtest::free_loopback_port()),
        account("POP3", "b@test.local", zvtest::free_loopback_port())});
  EXPECT_EQ(sess->SyncFolders(), 0u);
  // Почтовый сервер недоступен. Продолжить?
  ASSERT_EQ(boxes.size(), 1u);
  // The expected bytes are in code page 1251, one byte a letter, while the comment above is UTF-8;
  // typing the text here directly would not match.
  EXPECT_EQ(boxes[0], "\xcf\xee\xf7\xf2\xee\xe2\xfb\xe9 \xf1\xe5\xf0\xe2\xe5\xf0 \xed\xe5\xe4\xee"
                      "\xf1\xf2\xf3\xef\xe5\xed. \xcf\xf0\xee\xe4\xee\xeb\xe6\xe8\xf2\xfc?");
  for (const char *user : {"a@test.local", "b@test.local"})
    for (const char *f : {"INBOX", "Drafts", "Sent", "Deleted"})
      EXPECT_TRUE(fs::exists(cfg->users_folder + user + "/" + f + "/attr")) << user << f;
  // Two accounts with four folders each: 2 * 4 = 8 entries.
  EXPECT_EQ(gw::SynclistSize() - queued_before, 8u);
  EXPECT_EQ(sess->PrepareUsers(), 0u);  // accounts not enabled: no crypto context needed
}

TEST_F(SessionStart, BoxOnlyWhenTheLastAccountIsUnreachable) {
  // The order matters: the unreachable IMAP account comes first and the unknown type last. The
  // other way round, the result would come from the unreachable one.
  load({account("IMAP", "a@test.local", zvtest::free_loopback_port()), account("SMTP", "b@test.local", 1)});
  EXPECT_EQ(sess->SyncFolders(), 0xE0640009u);  // the last account decides: unknown type
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SessionStart, FolderDispatch) {
  load({account("pop3", "a@test.local", zvtest::free_loopback_port())});
  const std::string users = cfg->users_folder;
  EXPECT_EQ(sess->SyncFolder(users + "nobody@test.local/INBOX"), 1168u);
  EXPECT_EQ(sess->SyncFolder(users + "xa@test.local/INBOX"), 1168u);  // not a whole component
  // The account is found this time, and the error comes from its type: the names are matched by
  // letter case, so "pop3" is not "POP3".
  EXPECT_EQ(sess->SyncFolder(users + "a@test.local/INBOX"), 0xE0640009u);  // "pop3" is unknown
}

TEST(RemoveFolderTree, RemovesTreesStopsAtDotNames) {
  zvtest::ScratchDir d;
  const std::string tree = d.path() + "/tree";
  fs::create_directories(tree + "/a/b");
  write_text(tree + "/a/b/x.eml", "x");
  write_text(tree + "/y", "y");
  EXPECT_EQ(SMTPSess::RemoveFolderTree(tree), 0);
  EXPECT_FALSE(fs::exists(tree));

  const std::string dotted = d.path() + "/dotted";
  fs::create_directories(dotted);
  write_text(dotted + "/.keep", "k");
  write_text(dotted + "/z.eml", "z");
  // The dot file is skipped and keeps the folder from being empty, yet z.eml is gone: a failed
  // removal does not restore what it already deleted.
  EXPECT_EQ(SMTPSess::RemoveFolderTree(dotted), 145);  // ERROR_DIR_NOT_EMPTY
  EXPECT_TRUE(fs::exists(dotted + "/.keep"));
  EXPECT_FALSE(fs::exists(dotted + "/z.eml"));

  const int32_t missing = SMTPSess::RemoveFolderTree(d.path() + "/missing");
  // ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND; either one reports a missing tree.
  EXPECT_TRUE(missing == 2 || missing == 3) << missing;
}

}  // namespace
