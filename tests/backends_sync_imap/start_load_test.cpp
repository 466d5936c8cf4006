// The start-up order of an account whose store exists: its mailboxes load while the folder
// mirror still waits on a server that is slow to greet, and the users' preparation after the
// mirror keeps them (one registry entry per mailbox) and loads what the mirror made.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/shared/cs_lock.h"
#include "sync_fixture.h"

using namespace synctest;

namespace {

// Registry entries of folder, and how many of them are loaded.
struct entries {
  int all = 0, loaded = 0;
};
// An entry's fields are read under its folder lock, taken after the registry lock is
// released, as the store takes them.
entries entries_of(const std::string &folder) {
  std::vector<gle *> all;
  {
    cs_lock guard(&gw::g_cs_glelist);
    for (gle &e : g_glelist) all.push_back(&e);
  }
  entries out;
  for (gle *e : all) {
    std::lock_guard<std::recursive_mutex> entry(e->cs());
    if (e->ib.m_mailbox_folder != store_key(folder)) continue;
    ++out.all;
    out.loaded += e->loaded == 1;
  }
  return out;
}

// The start-up synchronisation run on a thread against the fake list server, which answers LIST
// with `listing` and greets only once finish() opens its gate (or after 5 s without it).
class gated_start {
 public:
  gated_start(SMTPSess &sess, UserParams &account, const std::string &dir,
              const std::string &listing)
      : gate_(dir + "/greet") {
    const std::string list = dir + "/list.txt";
    write_text(list, listing);
    fake_ = std::make_unique<peers::Child>(std::vector<std::string>{
        "/usr/bin/python3",
        std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/fake_list_server.py", "10143", list,
        "-", gate_});
    ready_ = fake_->wait_line("ready");
    account.port = 10143;
    if (ready_)
      thread_ = std::thread([&sess, this] {
        result_ = sess.SyncFolders();
        ZMSTACK_Clear(3);
      });
  }
  ~gated_start() { finish(); }
  bool ready() const { return ready_; }
  // Opens the gate, waits for the synchronisation and gives its result.
  uint32_t finish() {
    write_text(gate_, "");
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::string gate_;
  std::unique_ptr<peers::Child> fake_;
  bool ready_ = false;
  std::thread thread_;
  std::atomic<uint32_t> result_{1};
};

// Polls cond every 10 ms for at most 5 s; whether it came true.
template <class Cond>
bool within_5s(Cond cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST_F(SyncTest, StoreLoadsWhileTheMirrorWaitsForTheGreetingAndIsLoadedOnce) {
  ASSERT_EQ(sess->CreateLocalFolder(folder("INBOX"), false), 0u);  // an earlier run's store
  gated_start start(*sess, user(), dir, "* LIST () \"/\" INBOX\n* LIST () \"/\" Archive\n");
  ASSERT_TRUE(start.ready());
  // The server greets only once INBOX is loaded, or after 5 s without it.
  const bool loaded_before_greeting =
      within_5s([&] { return entries_of(folder("INBOX")).loaded == 1; });
  const uint32_t started = start.finish();
  EXPECT_TRUE(loaded_before_greeting) << "the store waited for the server";
  ASSERT_EQ(started, 0u);

  ASSERT_EQ(sess->PrepareUser(root), 0u);
  for (const char *name : {"INBOX", "Archive"}) {
    const entries e = entries_of(folder(name));
    EXPECT_EQ(e.all, 1) << name;
    EXPECT_EQ(e.loaded, 1) << name;
  }
}

// A mailbox the start-up load could not load (here its attr file lacked its status while the
// load ran) and that loads when the users' preparation comes to it has one registry entry, the
// loaded one: the preparation fills the entry the load left, it does not add a second.
TEST_F(SyncTest, MailboxTheStartLoadFailedIsLoadedIntoItsOneEntry) {
  ASSERT_EQ(sess->CreateLocalFolder(folder("INBOX"), false), 0u);
  const std::string attr = folder("INBOX") + "/attr";
  std::string good;
  {
    std::ifstream in(attr, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  write_text(attr, "[other]\nkey=1\n");
  gated_start start(*sess, user(), dir, "* LIST () \"/\" INBOX\n");
  ASSERT_TRUE(start.ready());
  // The load has tried INBOX once its entry exists and its lock is free (entries_of waits for
  // it); the attr file is whole again before the mirror and the preparation go on.
  const bool tried = within_5s([&] { return entries_of(folder("INBOX")).all == 1; });
  const entries after_load = entries_of(folder("INBOX"));
  write_text(attr, good);
  const uint32_t started = start.finish();
  ASSERT_TRUE(tried) << "the start-up load made no entry for INBOX";
  EXPECT_EQ(after_load.loaded, 0) << "the damaged attr file loaded";
  ASSERT_EQ(started, 0u);

  ASSERT_EQ(sess->PrepareUser(root), 0u);
  const entries e = entries_of(folder("INBOX"));
  EXPECT_EQ(e.all, 1);
  EXPECT_EQ(e.loaded, 1);
}

// An earlier run's store loads while the start-up mirror makes the folders the server gained
// since (real Dovecot, the two at once): every mailbox has one loaded entry after the users'
// preparation, and INBOX holds the messages and uids the earlier run left.
TEST_F(SyncTest, StoreLoadsBesideAMirrorMakingNewFolders) {
  start_server();
  for (int i = 0; i < 30; ++i) server_save("INBOX", message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  std::set<uint32_t> uids;
  for (const auto &m : local_messages("INBOX")) uids.insert(m.uid);
  ASSERT_EQ(uids.size(), 30u);
  std::vector<std::string> names = {"INBOX"};
  for (int i = 0; i < 12; ++i) {
    names.push_back("New" + std::to_string(i));
    int st = 0;
    const std::string out =
        doveadm("mailbox create -u " + std::string(kUser) + " " + names.back(), &st);
    ASSERT_EQ(st, 0) << out;
  }
  // A new start: nothing loaded, nothing mirrored.
  clear_glelist();
  user().folders.clear();
  user().folders_mirrored = false;

  ASSERT_EQ(sess->SyncFolders(), 0u);
  ASSERT_EQ(sess->PrepareUser(root), 0u);
  for (const std::string &name : names) {
    const entries e = entries_of(folder(name));
    EXPECT_EQ(e.all, 1) << name;
    EXPECT_EQ(e.loaded, 1) << name;
  }
  std::set<uint32_t> loaded;
  {
    gle::position pos;
    {
      cs_lock guard(&gw::g_cs_glelist);
      pos = gle::find(folder("INBOX"));
      ASSERT_TRUE(gle_valid(pos));
    }
    std::lock_guard<std::recursive_mutex> entry(pos->cs());
    for (const auto &m : pos->ib.m_messages) loaded.insert(m.uid);
  }
  EXPECT_EQ(loaded, uids);
}
