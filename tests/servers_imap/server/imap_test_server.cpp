// A test program: the local IMAP server over a store folder, with a session of its own.
//
//   imap_test_server <users folder> <port>      serve until stdin ends or says "quit"
//   imap_test_server --check <users folder>     load every user's store, check it, exit
//
// While serving, stdin takes lines that change the store as the mail-service back ends do,
// so that tests can watch the unsolicited updates (each answers "OK ..." or "ERR ..."):
//   add <folder> <flags>          a new message file with its side file, uid allocated
//   flags <folder> <uid> <flags>  new flag word of a message
//   expunge <folder> <uid>        removes a message (its side file becomes .hdr.dlt)
//   reload <folder>               loads the folder's registry entry from disk again
// With IMAP_TEST_JLOG set, every level of the debug log goes to "$IMAP_TEST_JLOG_jlog.txt".
// With IMAP_TEST_EVENTS set, the event-log entries are appended to that file, one
// "0x<code> <text>" line each.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_server.h"
#include "store/imap_store.h"
#include "zcom_base.h"

namespace {

std::string g_events_path;
std::mutex g_events_lock;
std::string g_events;  // every entry so far: the file is rewritten whole

ResultCode write_events(const ErrorEntry *entries, int32_t count) {
  std::lock_guard<std::mutex> guard(g_events_lock);
  for (int32_t i = 0; i < count; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X ", entries[i].code);
    g_events += code + std::string(entries[i].text ? entries[i].text : "") + "\n";
  }
  return zv::write_file_atomic(g_events_path, g_events);
}

class TestSession : public CSession {
 public:
  TestSession(CfgParams *cfg) : CSession(cfg) {}
  uint32_t SyncFolders() override { return 0; }
  uint32_t SyncFolder(const std::string &) override { return 1168; }
  uint32_t Submit() override { return 0; }
  uint32_t PrepareUsers() override {
    std::vector<std::string> users;
    zv::list_dir_sorted(cfg->users_folder, users);
    uint32_t failed = 0;
    for (const auto &u : users) failed += load_user_store(cfg->users_folder + u);
    return failed;
  }
};

std::string add_message(const std::string &folder, uint32_t flags) {
  syncmbox lock(folder);
  uint32_t uid = 0, uidv = 0;
  gle &e = lock.entry();
  uint32_t rc = allocate_uids(folder, e.loaded ? &e.ib : nullptr, 1, uid, uidv);
  if (ZV_FAILED(rc)) return "ERR allocate " + std::to_string(rc);
  const uint32_t n = ++g_message_counter;
  char name[128];
  std::snprintf(name, sizeof name, "test-%016llx-%08x-%x.eml",
                static_cast<unsigned long long>(time(nullptr)), n, static_cast<unsigned>(getpid()));
  const std::string path = folder + "/" + name;
  const std::string text = "Subject: test " + std::to_string(uid) + "\r\n\r\nbody\r\n";
  if (ZV_FAILED(rc = zv::write_file_atomic(path, text))) return "ERR write";
  conf_file side;
  side.PutString("Message", "pathname", path);
  side.PutString("Message", "InternalDate", "17-Dec-2026 02:00:00 -0000");
  side.PutULONG("Message", "size", static_cast<uint32_t>(text.size()));
  side.PutULONG("Message", "uid", uid);
  side.PutULONG("Message", "flags", flags);
  if (ZV_FAILED(side.Save((path + ".hdr").c_str()))) return "ERR side";
  if (e.loaded) {
    imapmes m;
    m.set_fname(path + ".hdr");
    m.set_pathname(path);
    m.size = static_cast<uint32_t>(text.size());
    m.uid = uid;
    m.flags = flags;
    e.ib.add_new(m);
  }
  return "OK " + std::to_string(uid);
}

std::string set_flags(const std::string &folder, uint32_t uid, uint32_t flags) {
  syncmbox lock(folder);
  imapmes *m = lock.entry().ib.find_uid(uid);
  if (!m) return "ERR no such uid";
  conf_file side(m->fname().c_str());
  side.PutULONG("Message", "flags", flags);
  if (ZV_FAILED(side.Save())) return "ERR save";
  m->flags = flags;
  return "OK";
}

std::string expunge(const std::string &folder, uint32_t uid) {
  syncmbox lock(folder);
  imapmes *m = lock.entry().ib.find_uid(uid);
  if (!m) return "ERR no such uid";
  const std::string side = m->fname();
  if (zv::rename_no_replace(side, side + ".dlt") != 0) return "ERR rename";
  lock.entry().ib.erase(side);
  return "OK";
}

void control_loop() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, folder;
    uint32_t a = 0, b = 0;
    in >> verb;
    std::string out;
    if (verb == "quit") break;
    if (verb == "add" && in >> folder >> a) out = add_message(folder, a);
    else if (verb == "flags" && in >> folder >> a >> b) out = set_flags(folder, a, b);
    else if (verb == "expunge" && in >> folder >> a) out = expunge(folder, a);
    else if (verb == "reload" && in >> folder) out = "OK " + std::to_string(load_mailbox(folder));
    else out = "ERR unknown";
    std::cout << out << std::endl;
  }
}

// Every mailbox below the users folder loads, and no mailbox holds a uid twice or a uid at
// or above its next uid.
int check_store(const std::string &users) {
  TestSession session(g_pCfg);
  const uint32_t failed = session.PrepareUsers();
  int bad = static_cast<int>(failed);
  cs_lock guard(&gw::g_cs_glelist);
  for (auto &e : g_glelist) {
    if (!e.loaded) continue;
    std::set<uint32_t> seen;
    for (const auto &m : e.ib.m_messages) {
      if (!seen.insert(m.uid).second || m.uid >= e.ib.next_uid || m.uid == 0) {
        std::cout << "BAD uid " << m.uid << " in " << e.ib.m_mailbox_folder << std::endl;
        ++bad;
      }
    }
    if (e.ib.uid_validity == 0 || e.ib.next_uid == 0) {
      std::cout << "BAD uids in " << e.ib.m_mailbox_folder << std::endl;
      ++bad;
    }
  }
  std::cout << (bad ? "FAILED " : "LOADED ") << g_glelist.size() << " " << users << std::endl;
  return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::cerr << "usage: imap_test_server <users folder> <port> | --check <users folder>\n";
    return 2;
  }
  const bool check = std::string(argv[1]) == "--check";
  std::string users = check ? argv[2] : argv[1];
  if (users.back() != '/') users += '/';
  CfgParams cfg;  // no main file: the fields below are set by hand
  ZMSTACK_Clear(3);
  cfg.users_folder = users;
  cfg.timeout = 15;
  cfg.msg_size_limit = 20u << 20;
  std::snprintf(cfg.hostname, sizeof cfg.hostname, "localhost");
  g_pCfg = &cfg;
  if (check) return check_store(users);

  if (const char *log = std::getenv("IMAP_TEST_JLOG")) {
    set_jlog_name_ext(log, "", "jlog.txt");
    set_jlvl(~0u);
  }
  if (const char *events = std::getenv("IMAP_TEST_EVENTS")) {
    g_events_path = events;
    ZCOM_SetEventLogHook(write_events);
  }
  TestSession session(&cfg);
  g_pSess = &session;
  session.PrepareUsers();
  const uint16_t port = static_cast<uint16_t>(std::stoi(argv[2]));
  const uint32_t rc = ZSOCK_StartServer(&gw::g_imap_listen, port, 1, "127.0.0.1", RQIMAP_OnAccept);
  if (ZV_FAILED(rc)) {
    std::cerr << "cannot listen: 0x" << std::hex << rc << std::endl;
    return 1;
  }
  std::cout << "READY " << port << std::endl;
  control_loop();
  ZSOCK_SetStop();
  ZSOCK_StopServer(&gw::g_imap_listen);
  for (int i = 0; i < 50 && gw::g_imap_sessions.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  clear_glelist();
  g_pCfg = nullptr;
  g_pSess = nullptr;
  return 0;
}
