// The start-up folder mirror: a listing with children before parents, hostile names and the
// "." separator (a small fake server), and real Dovecot folders with both separators and
// Cyrillic names, whose messages then synchronise through the server's own names.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/worker_threads.h"
#include "fs/path_text.h"
#include "sync_fixture.h"

using namespace synctest;

namespace {

const std::string kPapka = "\xCF\xE0\xEF\xEA\xE0";  // "Папка" in windows-1251

bool is_dir(const std::string &cp1251_path) {
  return std::filesystem::is_directory(zv::path_to_fs(cp1251_path));
}
bool has_attr(const std::string &cp1251_path) {
  return std::filesystem::exists(zv::path_to_fs(cp1251_path + "/attr"));
}

}  // namespace

TEST_F(SyncTest, MirrorCreatesParentsFirstAndRefusesUnsafeNames) {
  const std::string list = dir + "/list.txt";
  write_text(list,
             "* LIST (\\HasNoChildren) \".\" \"INBOX.Archive.2024\"\n"
             "* LIST (\\HasChildren) \".\" \"INBOX.Archive\"\n"
             "* LIST () \".\" INBOX\n"
             "* LIST (\\HasNoChildren) \".\" \"&BB8EMAQ,BDoEMA-\"\n"
             "* LIST () \".\" \"..\"\n"
             "* LIST () \".\" \"a/b\"\n"
             "* LIST () \".\" \"x.\x01y\"\n"
             "* LIST (\\Noselect) \".\" \"Shared\"\n"
             "* LIST () \".\" \"Deep.Only.Child\"\n"
             "* LIST () \".\" Sent\n");
  peers::Child fake({"/usr/bin/python3",
                     std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/fake_list_server.py",
                     "10143", list});
  ASSERT_TRUE(fake.wait_line("ready"));
  user().port = 10143;
  ASSERT_EQ(mirror(), 0u);
  std::vector<std::string> names, servers;
  for (const auto &sf : user().folders) {
    names.push_back(sf.name);
    servers.push_back(sf.srvname);
    EXPECT_EQ(sf.localpath, root + "/" + sf.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", kPapka, "Shared", "Sent", "INBOX/Archive",
                                             "INBOX/Archive/2024", "Deep/Only/Child"}));
  EXPECT_EQ(servers[4], "INBOX.Archive");
  EXPECT_EQ(servers[1], "&BB8EMAQ,BDoEMA-");
  EXPECT_TRUE(has_attr(root + "/INBOX/Archive/2024"));
  EXPECT_TRUE(has_attr(root + "/" + kPapka));
  EXPECT_TRUE(is_dir(root + "/Shared"));
  EXPECT_FALSE(has_attr(root + "/Shared"));
  EXPECT_TRUE(is_dir(root + "/Deep/Only"));
  EXPECT_FALSE(has_attr(root + "/Deep/Only"));  // a level the server did not list
  EXPECT_TRUE(has_attr(root + "/Deep/Only/Child"));
  // Nothing outside the account and no level from a hostile name.
  EXPECT_FALSE(std::filesystem::exists(root + "/a"));
  int entries = 0;
  for (auto &e : std::filesystem::directory_iterator(root)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 5);  // INBOX, Папка, Shared, Sent, Deep
}

TEST_F(SyncTest, CyrillicAndNestedServerFoldersSynchroniseWithBothSeparators) {
  for (const std::string sep : {"/", "."}) {
    SCOPED_TRACE("separator " + sep);
    start_server(sep);
    const std::string nested = "Archive" + sep + "2024";
    int st = 0;
    doveadm("mailbox create -u " + std::string(kUser) + " '" + nested + "'", &st);
    ASSERT_EQ(st, 0);
    doveadm("mailbox create -u " + std::string(kUser) + " 'Папка'", &st);
    ASSERT_EQ(st, 0);
    server_save(nested, message(1));
    server_save("Папка", message(2));
    ASSERT_EQ(mirror(), 0u);
    ASSERT_EQ(sync("Archive/2024"), 0u);
    ASSERT_EQ(sync(kPapka), 0u);
    expect_level("Archive/2024", nested);
    expect_level(kPapka, "&BB8EMAQ,BDoEMA-");
    ASSERT_EQ(local_messages("Archive/2024").size(), 1u);
    EXPECT_EQ(local_messages("Archive/2024")[0].text, message(1));
    // A local draft in the nested folder goes up under the server's own name.
    const std::string eml = folder("Archive/2024") + "/up.eml";
    write_text(eml, message(3));
    conf_file cf;
    cf.PutString("Message", "pathname", eml);
    cf.PutULONG("Message", "size", static_cast<uint32_t>(message(3).size()));
    cf.PutULONG("Message", "flags", kFlagSeen);
    cf.PutString("Message", "InternalDate", " 4-Mar-2024 10:00:00 +0300");
    cf.PutULONG("Message", "uid", 1000);
    ASSERT_EQ(cf.Save((eml + ".hdr").c_str()), 0u);
    ASSERT_EQ(sync("Archive/2024"), 0u);
    EXPECT_EQ(server_messages(nested).size(), 2u);
    expect_level("Archive/2024", nested);
    dv.reset();
    clear_glelist();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
}

// Names with characters outside windows-1251 cannot be local folders: they are left out with a
// notice and every other folder of the account is mirrored and synchronised.
TEST_F(SyncTest, MirrorLeavesOutNamesOutsideWindows1251AndKeepsTheRest) {
  start_server();
  for (const char *name : {"Café", "\xF0\x9F\x98\x80", "Archive", "Папка", "Work", "Work/Plan"}) {
    int st = 0;
    std::string out = doveadm("mailbox create -u " + std::string(kUser) + " '" + name + "'", &st);
    ASSERT_EQ(st, 0) << name << ": " << out;
  }
  server_save("Archive", message(1));
  ASSERT_EQ(mirror(), 0u);
  std::set<std::string> names, servers;
  for (const auto &sf : user().folders) {
    names.insert(sf.name);
    servers.insert(sf.srvname);
  }
  for (const std::string &n : {std::string("INBOX"), std::string("Archive"), kPapka,
                               std::string("Work"), std::string("Work/Plan")}) {
    EXPECT_EQ(names.count(n), 1u) << n;
    EXPECT_TRUE(has_attr(root + "/" + n)) << n;
  }
  EXPECT_EQ(servers.count("Caf&AOk-"), 0u);
  EXPECT_EQ(servers.count("&2D3eAA-"), 0u);
  EXPECT_EQ(names.size(), user().folders.size());
  ASSERT_EQ(sync("Archive"), 0u);
  expect_level("Archive", "Archive");
  EXPECT_EQ(local_messages("Archive").size(), 1u);
}

// A mirror that ran to its end is not repeated by the synchronisation of a folder, even when
// the server has no folder that can be mirrored.
TEST_F(SyncTest, MirrorWithNothingToMirrorIsNotRepeated) {
  const std::string list = dir + "/list.txt", record = dir + "/record.txt";
  write_text(list,
             "* LIST () \"/\" \"Caf&AOk-\"\n"
             "* LIST () \"/\" \"&2D3eAA-\"\n"
             "* LIST () \"/\" \"..\"\n");
  peers::Child fake({"/usr/bin/python3",
                     std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/fake_list_server.py",
                     "10143", list, record});
  ASSERT_TRUE(fake.wait_line("ready"));
  user().port = 10143;
  ASSERT_EQ(mirror(), 0u);
  EXPECT_TRUE(user().folders.empty());
  std::filesystem::create_directories(zv::path_to_fs(folder("INBOX")));
  for (int pass = 0; pass < 3; ++pass) sess->SyncFolder(folder("INBOX"));
  ZMSTACK_Clear(3);
  EXPECT_EQ(peers::read_file(record), "LIST\n");
}

// The mirror leaves its logged-in connection for the folder pass after it: through a proxy
// that cuts the connection at a second LOGIN both succeed. A parked connection that was
// dropped meanwhile is not used: the pass logs in anew; another account's work leaves it.
TEST_F(SyncTest, FolderPassTakesOverTheMirrorsLoginWhileItStillAnswers) {
  start_server();
  dv->put_message("m1", message(1));
  auto proxy = [](const char *after_logins) {
    return std::make_unique<peers::Child>(std::vector<std::string>{
        "/usr/bin/python3", std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/cut_proxy.py",
        "10144", "143", "c", "LOGIN", after_logins});
  };
  user().port = 10144;
  auto p = proxy("2");
  ASSERT_TRUE(p->wait_line("ready"));
  ASSERT_EQ(mirror(), 0u);
  {  // another account's work does not take it, nor drop it
    const std::string own = user().username;
    user().username = "bob@test.local";
    EXPECT_EQ(sess->parked_imap().take(imap_parking::key_of(user())), nullptr);
    user().username = own;
  }
  EXPECT_EQ(sync("INBOX"), 0u) << "the pass logged in again";
  p.reset();
  // Parked, then its connection dropped (the proxy goes); a new proxy lets one LOGIN through.
  server_save("INBOX", message(2));
  p = proxy("2");
  ASSERT_TRUE(p->wait_line("ready"));
  ASSERT_EQ(mirror(), 0u);
  p.reset();
  p = proxy("2");
  ASSERT_TRUE(p->wait_line("ready"));
  EXPECT_EQ(sync("INBOX"), 0u);
  p.reset();
  user().port = 143;
  ZMSTACK_Clear(3);
  expect_level("INBOX", "INBOX");
  EXPECT_EQ(local_messages("INBOX").size(), 2u);
}

// The mirror selects the inbox on the connection it parks; the pass that takes it over uses
// that answer while the server has told nothing new since (no SELECT of its own: a proxy that
// cuts the connection at the second SELECT lets the pass through), and selects again when a
// message arrived meanwhile, which it then downloads.
TEST_F(SyncTest, FolderPassUsesTheMirrorsSelectWhileNothingNewCameSince) {
  start_server();
  for (int i = 1; i <= 3; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);  // downloads, and remembers the server's list
  const struct {
    const char *what;
    bool arrives;     // a message arrives between the mirror and the pass
    const char *cut;  // the SELECT the proxy cuts at
    size_t local;     // local messages after the pass
  } table[] = {{"nothing new", false, "2", 3}, {"a message arrived", true, "3", 4}};
  user().port = 10144;
  for (const auto &row : table) {
    SCOPED_TRACE(row.what);
    peers::Child proxy({"/usr/bin/python3",
                        std::string(ZV_SOURCE_DIR) + "/tests/backends_sync_imap/cut_proxy.py",
                        "10144", "143", "c", "SELECT", row.cut});
    ASSERT_TRUE(proxy.wait_line("ready"));
    ASSERT_EQ(mirror(), 0u);
    if (row.arrives) server_save("INBOX", message(9));
    EXPECT_EQ(sync("INBOX"), 0u);
    ZMSTACK_Clear(3);
    EXPECT_EQ(local_messages("INBOX").size(), row.local);
    expect_level("INBOX", "INBOX");
  }
  user().port = 143;
}

// The session goes after a start that failed, whose entries are still to be shown: the end of
// the session keeps them, with a connection left parked by an earlier account or without one.
TEST_F(SyncTest, SessionEndKeepsTheEntriesOfAFailedStart) {
  start_server();
  for (bool parked : {false, true}) {
    if (parked) {
      ASSERT_EQ(mirror(), 0u);
    }
    ZMSTACK_Clear(3);
    ZMSTACK_Write(3, 0xE0640009u, "start failed");
    sess.reset();
    int32_t count1 = 0, count2 = 0;
    ErrorEntry *entries1 = nullptr, *entries2 = nullptr;
    ZMSTACK_Read(3, &count1, &entries1, &count2, &entries2);
    ASSERT_GE(count1, 1) << "parked " << parked;
    ASSERT_EQ(count2, 1) << "parked " << parked;
    EXPECT_STREQ(entries1[0].text, "start failed");
    EXPECT_STREQ(entries2[0].text, "start failed");
    ZMSTACK_Clear(3);
    sess = std::make_unique<SMTPSess>(cfg.get());
  }
}

namespace {

std::vector<std::string> g_event_log;

ResultCode record_event_log(const ErrorEntry *entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    g_event_log.emplace_back(entries[i].text ? entries[i].text : "");
  return 0;
}

}  // namespace

// The start goes over the accounts in turn, and each account's client empties the error
// stacks once it is connected: the failure of an account before another that works reaches
// the event log all the same (the first account's server shows a certificate for another
// host; the second account is POP3 in the clear on the same server).
TEST_F(SyncTest, FailedAccountBeforeOneThatWorksReachesTheEventLog) {
  dv = std::make_unique<peers::Dovecot>(kPassword, "wronghost");
  ASSERT_TRUE(dv->ok());
  user().server = "localhost";
  user().usetlsin = 1;
  cfg->users.emplace_back();
  UserParams &second = cfg->users.back();
  second.conntype = "POP3";
  second.server = "127.0.0.1";
  second.port = 110;
  second.usetlsin = 0;
  second.email = "bob@test.local";
  second.username = kUser;
  second.password = kPassword;
  g_event_log.clear();
  ZCOM_SetEventLogHook(record_event_log);
  const uint32_t rc = sess->SyncFolders();
  gw::FlushErrorStacks();
  ZCOM_SetEventLogHook(nullptr);
  EXPECT_EQ(rc, 0u);
  const auto logged = [](const std::string &part) {
    return std::count_if(g_event_log.begin(), g_event_log.end(),
                         [&](const std::string &l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_EQ(logged("Server certificate of localhost"), 1) << ::testing::PrintToString(g_event_log);
  EXPECT_EQ(logged("in function SyncFoldersImap."), 1) << ::testing::PrintToString(g_event_log);
}
