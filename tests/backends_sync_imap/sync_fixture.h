// A gateway configuration with one IMAP account on a private Dovecot (plain IMAP on port 143
// in a private network namespace), the session, and views of both sides: the local side
// files with their message files, the server's uids and texts.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../backends_clients/peers.h"
#include "backends/imapcli.h"
#include "backends/sess/smtp_sess.h"
#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/text/mailbox_names.h"
#include "fs/path_text.h"
#include "jlog/jlog.h"
#include "store/imap_store.h"
#include "support/scratch.h"
#include "zcom_base.h"

namespace synctest {

constexpr const char *kPassword = "s3cret";
constexpr const char *kUser = "alice@test.local";

inline void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string message(int i, const std::string &extra = "") {
  return "From: bob@test.local\r\nTo: alice@test.local\r\nSubject: m" + std::to_string(i) +
         "\r\nMessage-ID: <m" + std::to_string(i) + "@test>\r\nDate: Mon, 4 Mar 2024 10:0" +
         std::to_string(i % 10) + ":00 +0300\r\n\r\nbody " + std::to_string(i) + "\r\n" + extra;
}

// One local message: its side file's keys and message text.
struct local_message {
  std::string side, eml, entryid, text;
  uint32_t flags = 0, uid = 0;
};

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!peers::enter_private_netns(why)) GTEST_SKIP() << why;
    peers::ca_dir();
    dir = scratch.path();
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::strcpy(gw::g_confpath, (dir + "/tmrdrq.cfg").c_str());
    write_text(dir + "/tmrdrq.cfg",
               "[Log]\nFileName=" + dir +
                   "/log/\ndbglvl=0\n[Init]\nprofile=work\n"
                   "profile_type=SMTP\nroot_dir=" +
                   dir +
                   "/store\n[TmrSmime]\n"
                   "InputMessageFlags|U=0\nNotifyFlags|U=0\nOutputMessageFlags|U=0\n");
    write_text(dir + "/work.cfg",
               "[Users]\nnum=1\n[user0]\nconntype=IMAP\nserver=127.0.0.1\n"
               "email=alice@test.local\npassword=x\nport=143\nusetlsin=0\n");
    cfg = std::make_unique<CfgParams>();
    ASSERT_EQ(cfg->status, 0);
    ASSERT_EQ(cfg->users.size(), 1u);
    if (const char *log = std::getenv("ZV_SYNC_TEST_LOG")) {  // debug log of a failing run
      set_jlog_name_ext(log, "", "jlog.txt");
      set_jlvl(0xFFFFFFFFu);
    }
    user().password = kPassword;
    set_store_root(cfg->users_folder);
    sess = std::make_unique<SMTPSess>(cfg.get());
    root = cfg->users_folder + kUser;
    std::filesystem::create_directories(root);
    ZMSTACK_Clear(3);
  }
  void TearDown() override {
    sess.reset();
    clear_glelist();
    set_store_root("");
    ZMSTACK_Clear(3);
    cfg.reset();
  }

  UserParams &user() { return cfg->users.front(); }
  std::string folder(const std::string &name) { return root + "/" + name; }

  // Starts Dovecot with the separator and mirrors the account's folders.
  void start_server(const std::string &separator = "/") {
    dv = std::make_unique<peers::Dovecot>(kPassword, "srv", 993, separator);
    ASSERT_TRUE(dv->ok());
  }
  uint32_t mirror() {
    user().folders.clear();
    uint32_t rc = sess->SyncFoldersImap(root, user());
    clear_glelist();
    load_user_store(root);
    return rc;
  }
  uint32_t sync(const std::string &name) { return sess->SyncFolderImap(user(), folder(name)); }
  // Syncs INBOX through a proxy that cuts the connection at the n-th pattern sent in
  // direction ("c" client, "s" server); the sync's result.
  uint32_t sync_through_cut(const char *direction, const char *pattern, int n) {
    peers::Child proxy({"/usr/bin/python3",
                        std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/cut_proxy.py",
                        "10144", "143", direction, pattern, std::to_string(n)});
    EXPECT_TRUE(proxy.wait_line("ready"));
    user().port = 10144;
    const uint32_t rc = sync("INBOX");
    user().port = 143;
    ZMSTACK_Clear(3);
    proxy.stop();
    return rc;
  }
  // Reloads the registry from disk (after another process changed the store).
  void reload() {
    clear_glelist();
    load_user_store(root);
  }

  std::string doveadm(const std::string &args, int *status = nullptr) {
    return peers::run("doveadm -c " + dv->conf() + " " + args + " 2>&1", status);
  }
  void server_save(const std::string &mailbox, const std::string &text) {
    const std::string f = dir + "/save.eml";
    write_text(f, text);
    int st = 0;
    std::string out =
        doveadm("save -u " + std::string(kUser) + " -m '" + mailbox + "' < " + f, &st);
    ASSERT_EQ(st, 0) << out;
  }

  // The server's messages of a mailbox: uid -> text.
  std::map<std::string, std::string> server_messages(const std::string &mailbox) {
    std::map<std::string, std::string> out;
    zvcli::IMAPCLI cli("127.0.0.1", kUser, kPassword, 143, 10, 0, 0, nullptr);
    if (cli.start() != 0) return out;
    std::vector<std::string> untagged;
    if (cli.select("\"" + mailbox + "\"", untagged) == 0 && zvcli::get_exists(untagged) > 0 &&
        zvcli::get_exists(untagged) != 0xFFFFFFFF) {
      std::vector<std::string> items = {"UID", "BODY.PEEK[]"};
      untagged.clear();
      if (cli.fetch("1:*", items, 1 << 20, untagged) == 0) {
        for (const auto &r : untagged) {
          std::string uid, body;
          zvcli::parse_fetch_response(r, "UID", uid);
          zvcli::parse_fetch_response(r, "BODY[]", body);
          if (!uid.empty()) out[uid] = body;
        }
      }
    }
    cli.quit();
    ZMSTACK_Clear(3);
    return out;
  }

  // Local messages of a folder with the given side-file suffix (".hdr", ".hdr.hid", ...).
  std::vector<local_message> local_messages(const std::string &name,
                                            const std::string &suffix = ".eml.hdr") {
    std::vector<local_message> out;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(zv::path_to_fs(folder(name)), ec)) {
      const std::string p = e.path().string();
      if (p.size() < suffix.size() || p.compare(p.size() - suffix.size(), suffix.size(), suffix))
        continue;
      local_message m;
      zv::path_from_fs(p, m.side);  // the system's path text
      conf_file cf(m.side.c_str());
      cf.GetString("Message", "pathname", m.eml);
      cf.GetString("Message", "entryid", m.entryid);
      cf.GetULONG("Message", "flags", &m.flags);
      cf.GetULONG("Message", "uid", &m.uid);
      m.text = peers::read_file(zv::path_to_fs(m.eml));
      out.push_back(m);
    }
    ZMSTACK_Clear(3);
    return out;
  }
  std::vector<std::string> files_with(const std::string &name, const std::string &suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(zv::path_to_fs(folder(name)), ec)) {
      const std::string p = e.path().filename().string();
      if (p.size() >= suffix.size() && !p.compare(p.size() - suffix.size(), suffix.size(), suffix))
        out.push_back(p);
    }
    return out;
  }

  // The invariant after any completed pass: every server message has exactly one local copy
  // whose entry id is its uid and whose text equals it, and nothing else is listed.
  void expect_level(const std::string &name, const std::string &mailbox) {
    auto server = server_messages(mailbox);
    auto local = local_messages(name);
    std::map<std::string, std::string> by_id;
    for (const auto &m : local) {
      EXPECT_TRUE(by_id.emplace(m.entryid, m.text).second) << "duplicate local uid " << m.entryid;
    }
    EXPECT_EQ(by_id.size(), server.size());
    for (const auto &[uid, text] : server) {
      auto it = by_id.find(uid);
      ASSERT_NE(it, by_id.end()) << "server uid " << uid << " has no local copy";
      EXPECT_EQ(it->second, text) << "uid " << uid;
    }
    EXPECT_TRUE(files_with(name, ".prefetch").empty());
  }

  zvtest::ScratchDir scratch;
  std::string dir, root;
  std::unique_ptr<CfgParams> cfg;
  std::unique_ptr<SMTPSess> sess;
  std::unique_ptr<peers::Dovecot> dv;
};

}  // namespace synctest
