// The MAPI session's start: logon, association of the profile's users (made accounts of the
// configuration), the mirrored folders made locally and queued, mailbox roots of former
// users set aside, and folder display names that cannot be local names left out.
#include <algorithm>

#include "backends/mapi/mplogon.h"
#include "core/worker_threads.h"
#include "mapisess_fixture.h"

namespace fs = std::filesystem;

namespace mapisess_test {

// Supplies the helpers that write and list messages through plain MAPI calls, then tests how a
// session starts. The tests prepare public folders, leftover local folders or faults first,
// because start() logs on, associates users with stores and mirrors folders in one run. They then
// compare the session's users and folders with the configuration's accounts, the local directories
// and the growth of the sync queue. A failed logon and folders without a MAPI counterpart are
// covered separately.
std::string put_message(IMAPIFolder *folder, const char *subject, const char *body) {
  IMessage *m = nullptr;
  if (folder->CreateMessage(nullptr, 0, &m) != S_OK) return "";
  SPropValue v[5]{};
  ULONG n = 0;
  // A null subject leaves the property out altogether, so four values are set instead of five; v
  // has room for exactly five.
  if (subject) {
    v[n].ulPropTag = PR_SUBJECT_A;
    v[n++].Value.lpszA = const_cast<char *>(subject);
  }
  v[n].ulPropTag = PR_BODY_A;
  v[n++].Value.lpszA = const_cast<char *>(body);
  v[n].ulPropTag = PR_SENDER_NAME_A;
  v[n++].Value.lpszA = const_cast<char *>("Bob Jones");
  v[n].ulPropTag = PR_SENDER_EMAIL_ADDRESS_A;
  v[n++].Value.lpszA = const_cast<char *>("bob@test.local");
  v[n].ulPropTag = PR_SENDER_ADDRTYPE_A;
  v[n++].Value.lpszA = const_cast<char *>("SMTP");
  std::string id;
  // KEEP_OPEN_READWRITE keeps the message usable after the save, since its entry ID is read from
  // the same object.
  if (m->SetProps(n, v, nullptr) == S_OK && m->SaveChanges(KEEP_OPEN_READWRITE) == S_OK) {
    SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
    ULONG count = 0;
    LPSPropValue e = nullptr;
    // GetProps can succeed with a warning and put an error tag in place of a missing property, so
    // the tag is checked before the binary value is read. The ID may contain NUL bytes and is
    // copied by length.
    if (SUCCEEDED(m->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &e)) &&
        e[0].ulPropTag == PR_ENTRYID)
      id.assign(reinterpret_cast<const char *>(e[0].Value.bin.lpb), e[0].Value.bin.cb);
    MAPIFreeBuffer(e);
  }
  m->Release();
  return id;
}

// Sorting makes the result independent of table order, and duplicates stay in the list. An empty
// list also comes back when the table cannot be opened or read.
std::vector<std::string> subjects(IMAPIFolder *folder) {
  std::vector<std::string> out;
  IMAPITable *t = nullptr;
  if (folder->GetContentsTable(0, &t) != S_OK) return out;
  SizedSPropTagArray(1, cols) = {1, {PR_SUBJECT_A}};
  LPSRowSet rows = nullptr;
  if (HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows) ==
      S_OK) {
    for (ULONG k = 0; k < rows->cRows; ++k) {
      // A message without a subject yields an error tag in this column, and its value is then not
      // a string pointer.
      const SPropValue &p = rows->aRow[k].lpProps[0];
      out.push_back(p.ulPropTag == PR_SUBJECT_A ? p.Value.lpszA : "");
    }
    FreeProws(rows);
  }
  t->Release();
  std::sort(out.begin(), out.end());
  return out;
}

// Replaces the whole fault file, so faults from an earlier call do not add up.
void write_faults(const FixtureHome &fx, const std::string &lines) {
  write_text(fx.home + "/profiles/" + zv::mapi::id_hex(fx.profile) + "/faults", lines);
}

namespace {

// Makes subfolders of the IPM subtree of a store.
void make_public_folders(const char *store_name, const std::vector<std::string> &names) {
  mapiwrap::mplogon logon("Main", nullptr);
  ASSERT_EQ(logon.status(), S_OK);
  IMsgStore *store = nullptr;
  ASSERT_EQ(open_store_by_name(logon.m_pSess, store_name, &store), S_OK);
  SizedSPropTagArray(1, tags) = {1, {PR_IPM_SUBTREE_ENTRYID}};
  ULONG count = 0;
  LPSPropValue v = nullptr;
  ASSERT_TRUE(SUCCEEDED(store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &v)));
  ULONG type = 0;
  IMAPIFolder *top = nullptr;
  ASSERT_EQ(store->OpenEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb),
                             nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN *>(&top)),
            S_OK);
  for (const std::string &name : names) {
    IMAPIFolder *made = nullptr;
    // The flags are 0, without MAPI_UNICODE, so the name is passed as 8-bit text and windows-1251
    // bytes go in unchanged.
    ASSERT_EQ(top->CreateFolder(1, const_cast<char *>(name.c_str()), nullptr, nullptr, 0, &made),
              S_OK)
        << name;
    made->Release();
  }
  top->Release();
  MAPIFreeBuffer(v);
  store->Release();
}

}  // namespace

// Проекты in windows-1251.
const std::string kProjects = "\xCF\xF0\xEE\xE5\xEA\xF2\xFB";

TEST_F(MapiSessTest, StartMirrorsEachUsersFoldersAndSetsFormerUsersAside) {
  // Covers one ordinary name, two that cannot be local folder names, and one equal to the
  // mailbox's own "Deleted". The slash in "a/b" would otherwise create a local folder "a".
  make_public_folders("Public of Alice", {kProjects, "..", "a/b", "Deleted"});
  // This configuration only supplies the users folder path. It is dropped again because start()
  // builds its own, after the former user's mailbox is already on disk.
  cfg = std::make_unique<CfgParams>();
  const std::string users = cfg->users_folder;
  fs::create_directories(users + "gone@test.local/INBOX");
  write_text(users + "gone@test.local/INBOX/1.eml", "kept mail");
  cfg.reset();
  // Only the growth is compared later, so folders queued before this point do not count.
  const size_t queued_before = gw::SynclistSize();
  start();

  ASSERT_EQ(sess->users.size(), 2u);
  EXPECT_EQ(sess->users[0].return_address, "alice@test.local");
  // The public store was created with Alice as owner, so she alone has one here.
  EXPECT_NE(sess->users[0].pPFDB, nullptr);
  EXPECT_EQ(sess->users[1].return_address, "bob@test.local");
  EXPECT_EQ(sess->users[1].pPFDB, nullptr);
  // The users are the configuration's accounts, which the local servers and filing read.
  std::vector<std::string> accounts;
  for (const UserParams &u : cfg->users) accounts.push_back(u.conntype + " " + u.email);
  // Main.cfg is empty in this fixture, so these accounts can only come from the profile.
  EXPECT_EQ(accounts, (std::vector<std::string>{"EX alice@test.local", "EX bob@test.local"}));

  std::vector<std::string> paths;
  for (const auto &f : sess->users[0].folders) paths.push_back(f.path);
  // "Deleted" appears twice, once from the mailbox and once from the public folders; code that
  // looks up a folder by path alone gets the first match.
  EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "Sent", "Deleted", "Drafts", kProjects,
                                             "Deleted", "Junk"}));
  for (const char *f : {"INBOX", "Sent", "Deleted", "Drafts", "Junk"}) {
    EXPECT_TRUE(fs::exists(folder("alice@test.local", f) + "/attr")) << f;
    EXPECT_TRUE(fs::exists(folder("bob@test.local", f) + "/attr")) << f;
  }
  // Local names are windows-1251 text; the file system holds them as UTF-8.
  EXPECT_TRUE(fs::exists(folder("alice@test.local", "Проекты") + "/attr"));
  // Names that cannot be local folder names are not mirrored, and nothing lands outside.
  EXPECT_FALSE(fs::exists(folder("alice@test.local", "a")));
  EXPECT_FALSE(fs::exists(users + "alice@test.local/attr"));
  EXPECT_EQ(gw::SynclistSize() - queued_before, 8u);  // INBOX, Sent, Drafts, Deleted of each

  EXPECT_FALSE(fs::exists(users + "gone@test.local"));
  std::vector<fs::path> aside;
  for (const auto &e : fs::directory_iterator(cfg->profile_folder + "aside")) aside.push_back(e);
  // ASSERT, because the next line indexes the first element.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(zvtest::slurp(aside[0].string() + "/INBOX/1.eml"), "kept mail");
}

TEST_F(MapiSessTest, FailedLogonLeavesANegativeStatus) {
  cfg = std::make_unique<CfgParams>();
  // The session is built directly below because start() asserts a zero status. The code has its
  // top bit set, so it is negative as a signed status and is cast back for the comparison.
  write_faults(fx, "MAPILogonEx Main 1 0x80040111\n");
  sess = std::make_unique<MAPISess>(cfg.get());
  EXPECT_EQ(static_cast<uint32_t>(sess->status), 0x80040111u);
  EXPECT_EQ(sess->abook, nullptr);
}

TEST_F(MapiSessTest, FolderOfNoUserOrWithoutMapiCounterpartIsNothingToDo) {
  start();
  // Made after start(), so the folder exists on disk but has no MAPI folder paired with it.
  fs::create_directories(folder("alice@test.local", "Mine"));
  EXPECT_EQ(sess->SyncFolder(folder("alice@test.local", "Mine")), 1168u);
  EXPECT_EQ(sess->SyncFolder(folder("nobody@test.local", "INBOX")), 1168u);
  EXPECT_EQ(sess->SyncFolder(folder("xalice@test.local", "INBOX")), 1168u);
}

}  // namespace mapisess_test
