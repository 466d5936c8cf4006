// A gateway configuration in a scratch folder (main file, profile file with two accounts,
// the store's users and outbound folders) and a session over it, for tests of the session
// base's members.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/session.h"
#include "core/text/mailbox_names.h"
#include "store/imap_store.h"
#include "support/scratch.h"
#include "zcom_base.h"

namespace zvtest {

// Gives the abstract sync and submit members fixed results, so a session can be built and its
// filing members called without any server. SyncFolder alone reports a non-zero result.
class TestSession : public CSession {
 public:
  explicit TestSession(CfgParams *cfg) : CSession(cfg) {}
  uint32_t SyncFolders() override { return 0; }
  uint32_t SyncFolder(const std::string &) override { return 1168; }
  uint32_t PrepareUsers() override { return 0; }
  uint32_t Submit() override { return 0; }
};

// Replaces any earlier content. Binary mode keeps CR LF as given, and the stream closes on return,
// so the file can be read at once.
inline void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Rewrites the whole attr file; the folder must already exist. With nuid 41, the next GetUids
// hands out 41 and leaves 42 in the file.
inline void write_attr(const std::string &folder, uint32_t deleted, uint32_t nuid,
                       uint32_t uidv) {
  write_text(folder + "/attr", "[status]\ndeleted|U=" + std::to_string(deleted) +
                                   "\n[uids]\nnuid|U=" + std::to_string(nuid) +
                                   "\nuidv|U=" + std::to_string(uidv) + "\n");
}

// The configuration and session; accounts a@test and b@test, each with INBOX, Sent,
// Drafts and Deleted (attr files written).
class SessionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.path();
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::strcpy(gw::g_confpath, (dir + "/tmrdrq.cfg").c_str());
    write_text(dir + "/tmrdrq.cfg", main_text());
    // The file name matches profile=work in main_text(), and num matches the sections user0 and
    // user1.
    write_text(dir + "/work.cfg",
               "[Users]\nnum=2\n"
               "[user0]\nconntype=POP3\nserver=pop.test\nemail=a@test\npassword=x\n"
               "[user1]\nconntype=POP3\nserver=pop.test\nemail=b@test\npassword=x\n");
    cfg = std::make_unique<CfgParams>();
    ASSERT_EQ(cfg->status, 0);
    set_store_root(cfg->users_folder);
    session = std::make_unique<TestSession>(cfg.get());
    for (const char *user : {"a@test", "b@test"}) {
      // No separator is added, so users_folder has to end with one.
      const std::string root = cfg->users_folder + user;
      // CreateLocalFolder fails when the parent folder is missing, so the account root comes
      // first.
      std::filesystem::create_directories(root);
      for (const char *f : {"INBOX", "Sent", "Drafts", "Deleted"})
        ASSERT_EQ(session->CreateLocalFolder(root + "/" + f, false), 0u);
    }
    ZMSTACK_Clear(3);
  }
  // Runs even after a failed assertion in SetUp, when session or cfg may still be null. The
  // session goes before cfg, whose raw pointer it was given; the mailbox list is global and would
  // otherwise reach the next test.
  void TearDown() override {
    session.reset();
    clear_glelist();
    set_store_root("");
    ZMSTACK_Clear(3);
    cfg.reset();
  }
  // Called from SetUp once dir is set, so a derived fixture can override it. InputMessageFlags
  // 8192 is the 0x2000 that GetInputFlags is expected to return.
  virtual std::string main_text() {
    return "[Log]\nFileName=" + dir + "/log/\ndbglvl=0\n[Init]\nprofile=work\n"
           "profile_type=SMTP\nroot_dir=" + dir + "/store\n[TmrSmime]\nInputMessageFlags|U=8192\n"
           "NotifyFlags|U=0\nOutputMessageFlags|U=0\nInSaveType|U=0\n";
  }
  std::string root(const char *user) const { return cfg->users_folder + user; }

  // Declared first, so it is destroyed after the session and configuration that use its folder.
  ScratchDir scratch;
  std::string dir;
  std::unique_ptr<CfgParams> cfg;
  std::unique_ptr<TestSession> session;
};

}  // namespace zvtest
