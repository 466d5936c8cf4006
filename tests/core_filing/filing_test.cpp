// Folder preparation and local filing of the session base: load order, folder creation,
// uid allocation, filing of queued messages, restoring hidden messages, special folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core_filing/session_fixture.h"
#include "fs/pending_sync.h"
#include "store/outbound_queue.h"

namespace fs = std::filesystem;
using zvtest::slurp;
using zvtest::write_attr;
using zvtest::write_text;

namespace {

std::vector<std::string> registered() {
  cs_lock guard(&gw::g_cs_glelist);
  std::vector<std::string> out;
  for (const auto &e : g_glelist)
    if (e.loaded == 1) out.push_back(e.ib.m_mailbox_folder);
  return out;
}

uint32_t key_u(const std::string &path, const char *section, const char *key) {
  conf_file cf(path.c_str());
  uint32_t v = 0xDEADBEEF;
  if (cf.status != 0 || ZV_FAILED(cf.GetULONG(section, key, &v))) return 0xDEADBEEF;
  return v;
}

std::string key_s(const std::string &path, const char *section, const char *key) {
  conf_file cf(path.c_str());
  std::string v = "<missing>";
  if (cf.status != 0 || ZV_FAILED(cf.GetString(section, key, v))) return "<missing>";
  return v;
}

class Filing : public zvtest::SessionStore {
 protected:
  // Queues a message as the local SMTP server does; returns its .eml path.
  std::string queue(const std::string &from, const std::string &text = "Subject: t\r\n\r\nx\r\n") {
    outbound::envelope env;
    env.from = "FROM: <" + from + ">";
    env.to = {"b@test"};
    std::string path;
    EXPECT_EQ(outbound::queue_message(cfg->out_folder, cfg->hostname, text, env, path), 0u);
    return path;
  }
  gle *entry(const std::string &folder) {
    cs_lock guard(&gw::g_cs_glelist);
    const auto pos = gle::find(folder);
    return gle_valid(pos) ? &*pos : nullptr;
  }
};

TEST_F(Filing, PrepareUserLoadsParentsFirstInNameOrderAndSkipsDotAndDeletedFolders) {
  const std::string r = root("a@test");
  fs::create_directories(r + "/INBOX/Sub");
  write_attr(r + "/INBOX/Sub", 0, 1, 1);
  fs::create_directories(r + "/.tmp");
  write_attr(r + "/.tmp", 0, 1, 1);
  fs::create_directories(r + "/Old/Live");
  write_attr(r + "/Old", 1, 1, 1);  // left by DELETE: not loaded, its child is
  write_attr(r + "/Old/Live", 0, 1, 1);
  ASSERT_EQ(session->PrepareUser(r), 0u);
  const std::vector<std::string> want = {r + "/Deleted",   r + "/Drafts",   r + "/INBOX",
                                         r + "/INBOX/Sub", r + "/Old/Live", r + "/Sent"};
  EXPECT_EQ(registered(), want);
}

// A level without attr file (a server folder that holds no messages) is no mailbox, its
// sub-folders are; an attr file that cannot be read stops the start.
TEST_F(Filing, PrepareUserSkipsLevelsWithoutAttrAndStopsAtABrokenAttrFile) {
  const std::string r = root("a@test");
  fs::create_directories(r + "/Level/Box");
  write_attr(r + "/Level/Box", 0, 1, 1);
  ASSERT_EQ(session->PrepareUser(r), 0u);
  const std::vector<std::string> got = registered();
  EXPECT_NE(std::find(got.begin(), got.end(), r + "/Level/Box"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), r + "/Level"), got.end());

  clear_glelist();
  fs::create_directories(r + "/Broken");
  write_text(r + "/Broken/attr", "[uids]\nnuid|U=1\n");
  EXPECT_TRUE(ZV_FAILED(session->PrepareUser(r)));
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  int32_t n1 = 0, n2 = 0;
  ZMSTACK_Read(1, &n1, &e1, &n2, &e2);
  EXPECT_GE(n1, 1);
  EXPECT_EQ(session->PrepareUser(root("nobody@test")), 0u);  // nothing there: 0
}

TEST_F(Filing, CreateLocalFolderKeepsExistingAttrAndWritesAMissingOne) {
  const std::string inbox = root("a@test") + "/INBOX";
  write_attr(inbox, 1, 77, 5);  // even a deleted mark stays as it is
  const std::string before = slurp(inbox + "/attr");
  EXPECT_EQ(session->CreateLocalFolder(inbox, false), 0u);
  EXPECT_EQ(slurp(inbox + "/attr"), before);

  const std::string bare = root("a@test") + "/Bare";
  fs::create_directories(bare);
  EXPECT_EQ(session->CreateLocalFolder(bare, false), 0u);
  EXPECT_EQ(key_u(bare + "/attr", "status", "deleted"), 0u);
  EXPECT_EQ(key_u(bare + "/attr", "uids", "nuid"), 1u);
  EXPECT_EQ(key_u(bare + "/attr", "uids", "uidv"), 1u);

  const std::string no_attr = root("a@test") + "/NoAttr";
  EXPECT_EQ(session->CreateLocalFolder(no_attr, true), 0u);
  EXPECT_TRUE(fs::is_directory(no_attr));
  EXPECT_FALSE(fs::exists(no_attr + "/attr"));

  EXPECT_EQ(session->CreateLocalFolder(root("a@test") + "/missing/child", false), 0xE0640002u);
}

TEST_F(Filing, GetUidsAllocatesAndRefusesDeletedOrMissingMailboxes) {
  const std::string inbox = root("a@test") + "/INBOX";
  write_attr(inbox, 0, 41, 3);
  uint32_t uid = 0, uidv = 0;
  ASSERT_EQ(session->GetUids(inbox, uid, uidv), 0u);
  EXPECT_EQ(uid, 41u);
  EXPECT_EQ(uidv, 3u);
  EXPECT_EQ(key_u(inbox + "/attr", "uids", "nuid"), 42u);

  write_attr(inbox, 1, 50, 3);
  const std::string before = slurp(inbox + "/attr");
  EXPECT_EQ(session->GetUids(inbox, uid, uidv), 0xE073000Au);
  EXPECT_EQ(slurp(inbox + "/attr"), before);

  EXPECT_EQ(session->GetUids(root("a@test") + "/Nowhere", uid, uidv), 0xE0730007u);
}

TEST_F(Filing, GetInputFlagsReadsTheMainFile) {
  uint32_t flags = 0;
  EXPECT_EQ(session->GetInputFlags(flags), 0u);
  EXPECT_EQ(flags, 0x2000u);
}

TEST_F(Filing, FromOutToFolderFilesIntoSentAndDraftsWithTheirFlags) {
  struct Case {
    const char *target;
    uint32_t queued_flags;  // 0xFFFFFFFF: no flags key in the queued side file
    uint32_t want_flags;
  } cases[] = {{"/Sent", 0xFFFFFFFFu, 1},
               {"/Drafts", 0xFFFFFFFFu, 33},
               {"/Sent", 4, 5},
               {"/Deleted", 0xFFFFFFFFu, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.queued_flags));
    const std::string folder = root("a@test") + c.target;
    gle::position pos;
    ASSERT_TRUE(load_mailbox(folder, &pos) == 0 || load_mailbox(folder, &pos) == kStoreLoaded);
    const size_t before = pos->ib.m_messages.size();
    const uint32_t nuid = key_u(folder + "/attr", "uids", "nuid");
    const std::string queued = queue("a@test");
    if (c.queued_flags != 0xFFFFFFFFu) {
      conf_file side((queued + ".hdr").c_str());
      side.PutULONG("Message", "flags", c.queued_flags);
      ASSERT_EQ(side.Save(), 0u);
    }
    {
      conf_file side((queued + ".hdr").c_str());
      side.PutULONG("Message", "report", 1);
      ASSERT_EQ(side.Save(), 0u);
    }
    session->FromOutToFolder(c.target, queued, "A@Test");
    const std::string filed = folder + "/" + fs::path(queued).filename().string();
    EXPECT_FALSE(fs::exists(queued));
    EXPECT_FALSE(fs::exists(queued + ".hdr"));
    ASSERT_TRUE(fs::exists(filed));
    const std::string side = filed + ".hdr";
    EXPECT_EQ(key_s(side, "Message", "pathname"), filed);
    EXPECT_EQ(key_u(side, "Message", "uid"), nuid);
    EXPECT_EQ(key_u(side, "Message", "flags"), c.want_flags);
    EXPECT_NE(key_s(side, "Message", "InternalDate").find("-0000"), std::string::npos);
    EXPECT_EQ(key_u(side, "Message", "report"), 1u);  // queue keys stay
    EXPECT_EQ(key_s(side, "addresses", "to0"), "to:<b@test>");
    EXPECT_EQ(key_u(folder + "/attr", "uids", "nuid"), nuid + 1);
    ASSERT_EQ(pos->ib.m_messages.size(), before + 1);
    const imapmes &m = pos->ib.m_messages.back();
    EXPECT_EQ(m.uid, nuid);
    EXPECT_EQ(m.flags, c.want_flags);
    EXPECT_EQ(m.fname(), side);
    EXPECT_EQ(m.size, fs::file_size(filed));
  }
}

// A sender text that names no configured account, or that would lead out of the store, files
// nothing anywhere; the message stays in the outbound folder, no longer queued.
TEST_F(Filing, FromOutToFolderTakesTheFolderOnlyFromTheConfiguredAccount) {
  for (const char *sender : {"../b@test", "a@test/../../x", "c@test", "", "..", "a@test\\.."}) {
    SCOPED_TRACE(sender);
    const std::string queued = queue("a@test");
    session->FromOutToFolder("/Sent", queued, sender);
    EXPECT_TRUE(fs::exists(queued));
    EXPECT_FALSE(fs::exists(queued + ".hdr"));
    EXPECT_TRUE(fs::exists(queued + ".hdr.unfiled"));
  }
  for (const char *target : {"/../../x", "/INBOX", "Sent"}) {
    SCOPED_TRACE(target);
    const std::string queued = queue("a@test");
    session->FromOutToFolder(target, queued, "a@test");
    EXPECT_TRUE(fs::exists(queued));
    EXPECT_TRUE(fs::exists(queued + ".hdr.unfiled"));
  }
  size_t outside = 0;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".eml" && e.path().parent_path().string() + "/" != cfg->out_folder)
      ++outside;
  EXPECT_EQ(outside, 0u);
}

TEST_F(Filing, FromOutToFolderKeepsTheMessageWhenTheMoveFails) {
  const std::string queued = queue("a@test", "Subject: keep me\r\n\r\nbody\r\n");
  fs::remove_all(root("a@test") + "/Sent");
  session->FromOutToFolder("/Sent", queued, "a@test");
  EXPECT_EQ(slurp(queued), "Subject: keep me\r\n\r\nbody\r\n");
  EXPECT_FALSE(fs::exists(queued + ".hdr"));  // not sent again
  EXPECT_TRUE(fs::exists(queued + ".hdr.unfiled"));
  EXPECT_EQ(key_s(queued + ".hdr.unfiled", "Message", "pathname"), queued);

  // The side file's move fails (a file of that name is there): the message file comes back.
  const std::string second = queue("a@test");
  const std::string drafts = root("a@test") + "/Drafts/" + fs::path(second).filename().string();
  write_text(drafts + ".hdr", "[Message]\nuid|U=9\n");
  session->FromOutToFolder("/Drafts", second, "a@test");
  EXPECT_TRUE(fs::exists(second));
  EXPECT_FALSE(fs::exists(drafts));
  EXPECT_TRUE(fs::exists(second + ".hdr.unfiled"));
  EXPECT_EQ(slurp(drafts + ".hdr"), "[Message]\nuid|U=9\n");
}

TEST_F(Filing, RestoreMessageUnhidesAndGivesANewUid) {
  const std::string inbox = root("a@test") + "/INBOX";
  write_attr(inbox, 0, 7, 2);
  gle::position pos;
  load_mailbox(inbox, &pos);
  const std::string eml = inbox + "/m1.eml";
  write_text(eml, "Subject: hidden\r\n\r\nx\r\n");
  write_text(eml + ".hdr.hid", "[Message]\npathname=" + eml +
                                   "\nInternalDate=01-Dec-2026 10:00:00 -0000\n"
                                   "size|U=22\nuid|U=3\nflags|U=2\n");
  ASSERT_EQ(session->restore_message(inbox, eml + ".hdr.hid", pos), 0u);
  EXPECT_FALSE(fs::exists(eml + ".hdr.hid"));
  EXPECT_EQ(key_u(eml + ".hdr", "Message", "uid"), 7u);
  EXPECT_EQ(key_u(inbox + "/attr", "uids", "nuid"), 8u);
  ASSERT_EQ(pos->ib.m_messages.size(), 1u);
  EXPECT_EQ(pos->ib.m_messages.front().uid, 7u);
  EXPECT_EQ(pos->ib.m_messages.front().size, 22u);
  // Back in the mailbox it is new there: recent until a session is told of it.
  EXPECT_EQ(pos->ib.m_messages.front().flags, kFlagSeen | kFlagRecent);
  EXPECT_EQ(key_u(eml + ".hdr", "Message", "flags"), kFlagSeen);
  EXPECT_EQ(pos->ib.unseen_count(), 0u);  // it came back seen

  EXPECT_EQ(session->restore_message(inbox, eml + ".hdr", pos), 0x80070057u);
}

TEST_F(Filing, SpecialFoldersComeFromTheUserRoot) {
  const std::string u = cfg->users_folder;
  struct Case {
    std::string path, sent, deleted;
  } cases[] = {
      {u + "a@test/INBOX/m.eml.hdr", u + "a@test/Sent", u + "a@test/Deleted"},
      {u + "a@test/Sent/Sub/m.eml.hdr", u + "a@test/Sent", u + "a@test/Deleted"},
      {u + "a@test/Folder@x/m@y.eml.hdr", u + "a@test/Sent", u + "a@test/Deleted"},
      {u + "a@test", u + "a@test/Sent", u + "a@test/Deleted"},
      {u + "noat/INBOX/m.eml", "", ""},
      {"/elsewhere/a@test/INBOX/m.eml", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(session->GetSentFolder(c.path), c.sent);
    EXPECT_EQ(session->GetDeletedFolder(c.path), c.deleted);
  }
  // Without a configuration the user root is the component with the last at sign.
  zvtest::TestSession bare(nullptr);
  EXPECT_EQ(bare.GetSentFolder("/s/users/a@test\\INBOX\\m.eml"), "/s/users/a@test\\Sent");
  EXPECT_EQ(bare.GetDeletedFolder("/s/users/a@test/INBOX/m.eml"), "/s/users/a@test/Deleted");
  EXPECT_EQ(bare.GetSentFolder("/s/users/INBOX/m.eml"), "");
}

}  // namespace

namespace {

// Filing from several threads while another thread moves between INBOX and Sent with both
// folder locks (as COPY does): every message is filed once, with a uid of its own.
TEST_F(Filing, ConcurrentFilingBesideTwoFolderLocks) {
  const std::string sent = root("a@test") + "/Sent";
  const std::string inbox = root("a@test") + "/INBOX";
  gle::position pos;
  load_mailbox(sent, &pos);
  std::vector<std::string> queued;
  for (int i = 0; i < 32; ++i) queued.push_back(queue("a@test"));
  std::atomic<bool> done{false};
  std::thread copier([&] {
    while (!done) {
      syncmbox_pair both(inbox, sent);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> filers;
  for (int t = 0; t < 4; ++t)
    filers.emplace_back([&, t] {
      for (size_t i = t; i < queued.size(); i += 4)
        session->FromOutToFolder("/Sent", queued[i], "a@test");
    });
  for (auto &f : filers) f.join();
  done = true;
  copier.join();
  std::set<uint32_t> uids;
  {
    syncmbox lock(sent);
    for (const auto &m : pos->ib.m_messages) uids.insert(m.uid);
    EXPECT_EQ(pos->ib.m_messages.size(), queued.size());
  }
  EXPECT_EQ(uids.size(), queued.size());
  for (const auto &q : queued) EXPECT_FALSE(fs::exists(q));
}

}  // namespace

// A kill inside a filing leaves the message queued whole or filed whole. Filed whole but
// still queued (killed before the queued names went): the next pass takes it out of the
// queue and does not send it again. Killed before the filed side file was in place (a
// staged side file and the message's second name left): filing again completes it once.
TEST_F(Filing, InterruptedFilingIsCompletedOnceAndNotSentAgain) {
  const std::string sent = root("a@test") + "/Sent/";
  const std::string done = queue("a@test", "Subject: filed\r\n\r\nbody\r\n");
  const std::string done_filed = sent + fs::path(done).filename().string();
  fs::create_hard_link(done, done_filed);
  write_text(done_filed + ".hdr", "[Message]\npathname|S=" + done_filed + "\n");
  const std::string other = queue("a@test", "Subject: other\r\n\r\nbody\r\n");
  const std::string other_filed = sent + fs::path(other).filename().string();
  write_text(other_filed, "Subject: other\r\n\r\nbody\r\n");  // same name, not this file
  write_text(other_filed + ".hdr", "[Message]\npathname|S=" + other_filed + "\n");

  EXPECT_TRUE(session->QueuedAlreadyFiled(done, "a@test"));
  EXPECT_FALSE(fs::exists(done));
  EXPECT_FALSE(fs::exists(done + ".hdr"));
  EXPECT_EQ(slurp(done_filed), "Subject: filed\r\n\r\nbody\r\n");
  EXPECT_FALSE(session->QueuedAlreadyFiled(other, "a@test"));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(other + ".hdr"));

  const std::string half = queue("a@test", "Subject: half\r\n\r\nbody\r\n");
  const std::string half_filed = sent + fs::path(half).filename().string();
  fs::create_hard_link(half, half_filed);
  write_text(half_filed + ".hdr.prefetch", "left by a kill");
  EXPECT_FALSE(session->QueuedAlreadyFiled(half, "a@test"));
  session->FromOutToFolder("/Sent", half, "a@test");
  EXPECT_FALSE(fs::exists(half));
  EXPECT_FALSE(fs::exists(half + ".hdr"));
  EXPECT_FALSE(fs::exists(half_filed + ".hdr.prefetch"));
  EXPECT_EQ(slurp(half_filed), "Subject: half\r\n\r\nbody\r\n");
  EXPECT_EQ(key_s(half_filed + ".hdr", "Message", "pathname"), half_filed);
  size_t listed = 0;
  for (const auto &e : fs::directory_iterator(sent))
    listed += e.path().string().find(fs::path(half).filename().string()) != std::string::npos;
  EXPECT_EQ(listed, 2u);  // the message and its side file, once
}

// A pass that flushes its filings once keeps the queued names until the filed side file is on
// disk: a power loss before that flush can leave the renamed side file without its text, and
// the queue must still hold the message then. The next pass finds such a filing (the message
// under both names, its filed side file cut or empty) and writes the side file again, once,
// instead of taking the message out of the queue with a Sent copy no reader can use.
TEST_F(Filing, QueuedNamesStayUntilTheFiledSideFileIsOnDisk) {
  const std::string sent = root("a@test") + "/Sent/";
  const std::string queued = queue("a@test", "Subject: deferred\r\n\r\nbody\r\n");
  const std::string filed = sent + fs::path(queued).filename().string();
  zv::PendingSync pending;
  session->FromOutToFolder("/Sent", queued, "a@test", &pending);
  EXPECT_EQ(key_s(filed + ".hdr", "Message", "pathname"), filed);
  EXPECT_TRUE(fs::exists(queued));
  EXPECT_TRUE(fs::exists(queued + ".hdr"));
  EXPECT_EQ(pending.flush(), 0u);
  EXPECT_FALSE(fs::exists(queued));
  EXPECT_FALSE(fs::exists(queued + ".hdr"));

  for (const char *left : {"", "[Message]\nuid|U=7\n"}) {  // emptied; cut before pathname
    SCOPED_TRACE(left);
    const std::string again = queue("a@test", "Subject: lost side\r\n\r\nbody\r\n");
    const std::string again_filed = sent + fs::path(again).filename().string();
    fs::create_hard_link(again, again_filed);
    write_text(again_filed + ".hdr", left);
    EXPECT_TRUE(session->QueuedAlreadyFiled(again, "a@test"));
    EXPECT_FALSE(fs::exists(again));
    EXPECT_FALSE(fs::exists(again + ".hdr"));
    EXPECT_EQ(key_s(again_filed + ".hdr", "Message", "pathname"), again_filed);
    EXPECT_EQ(slurp(again_filed), "Subject: lost side\r\n\r\nbody\r\n");
  }
}
