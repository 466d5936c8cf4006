// Synchronisation both ways with a real Dovecot: first download, idle pass, local delete,
// server \Deleted, local-only Drafts message, UIDVALIDITY change, oversized message.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "backends/sess/imap_sync.h"
#include "core/crypto/cryptoctx.h"
#include "fs/file_ops.h"
#include "stepwise_pass.h"
#include "store/flag_journal.h"
#include "store/side_index.h"
#include "sync_fixture.h"

using namespace synctest;

namespace {

// A local-only message as the local IMAP server's APPEND leaves it (no entryid).
void put_local(const std::string &folder, const std::string &name, const std::string &text,
               uint32_t flags, const std::string &from = "") {
  const std::string eml = folder + "/" + name + ".eml";
  write_text(eml, text);
  conf_file cf;
  cf.PutString("Message", "pathname", eml);
  cf.PutString("Message", "InternalDate", " 4-Mar-2024 10:00:00 +0300");
  cf.PutULONG("Message", "size", static_cast<uint32_t>(text.size()));
  cf.PutULONG("Message", "flags", flags);
  cf.PutULONG("Message", "uid", 1);
  if (!from.empty()) cf.PutString("addresses", "from", from);
  ASSERT_EQ(cf.Save((eml + ".hdr").c_str()), 0u);
}

// The local client's EXPUNGE: side file to tombstone, record removed.
void expunge_locally(const local_message &m) {
  std::filesystem::rename(m.side, m.side + ".dlt");
  syncmbox box(std::filesystem::path(m.side).parent_path().string());
  box.entry().ib.erase(m.side);
}

std::map<std::string, std::string> side_files(const std::vector<local_message> &v) {
  std::map<std::string, std::string> out;
  for (const auto &m : v) out[m.side] = peers::read_file(m.side) + "\n--\n" + m.text;
  return out;
}

}  // namespace

TEST_F(SyncTest, FirstPassDownloadsByteEqualAndIdlePassChangesNothing) {
  start_server();
  for (int i = 1; i <= 3; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  expect_level("INBOX", "INBOX");
  auto first = local_messages("INBOX");
  ASSERT_EQ(first.size(), 3u);
  for (const auto &m : first) {
    EXPECT_EQ(m.flags, kFlagRecent) << m.side;
    EXPECT_NE(m.uid, 0u);
  }
  {  // records listed for the local client
    syncmbox box(folder("INBOX"));
    EXPECT_EQ(box.entry().ib.m_messages.size(), 3u);
    EXPECT_EQ(box.entry().ib.unseen_count(), 3u);
  }
  const auto before = side_files(first);
  ASSERT_EQ(sync("INBOX"), 0u);
  EXPECT_EQ(side_files(local_messages("INBOX")), before);
  {
    syncmbox box(folder("INBOX"));
    EXPECT_EQ(box.entry().ib.m_messages.size(), 3u);
  }
}

// The side files a pass writes are recorded in the folder's index with their facts, so that
// the next load and pass take them from there instead of reading each file.
TEST_F(SyncTest, DownloadedSideFilesAreTrustedFromTheFolderIndex) {
  start_server();
  for (int i = 1; i <= 3; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  side_index::snapshot index;
  index.load(folder("INBOX"));
  const auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 3u);
  for (const auto &m : local) {
    struct ::stat st;
    ASSERT_TRUE(zv::stat_path(m.side, st));
    const std::string name = m.side.substr(m.side.rfind('/') + 1);
    const side_index::facts *f = index.trusted(name, st);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->uid, m.uid);
    EXPECT_EQ(f->flags, m.flags);
    EXPECT_EQ(f->entryid, m.entryid);
    EXPECT_EQ(f->pathname, m.eml);
  }
}

TEST_F(SyncTest, DeletionsTravelBothWays) {
  start_server();
  for (int i = 1; i <= 4; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 4u);
  std::sort(local.begin(), local.end(), [](const auto &a, const auto &b) {
    return std::stoul(a.entryid) < std::stoul(b.entryid);
  });
  // Another client flags message 2 \Deleted: the flag shows locally, the message stays.
  const std::string gone = local[0].entryid, flagged = local[1].entryid;
  doveadm("flags add -u " + std::string(kUser) + " '\\Deleted' mailbox INBOX uid " + flagged);
  ASSERT_EQ(sync("INBOX"), 0u);
  bool seen_flag = false;
  for (const auto &m : local_messages("INBOX"))
    if (m.entryid == flagged) seen_flag = (m.flags & kFlagDeleted) != 0;
  EXPECT_TRUE(seen_flag) << "server \\Deleted shows locally";
  {
    syncmbox box(folder("INBOX"));
    const imapmes *rec = nullptr;
    for (const auto &r : box.entry().ib.m_messages)
      if (r.fname() == local[1].side) rec = &r;
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(rec->flags & kFlagDeleted);
  }
  expect_level("INBOX", "INBOX");
  // The client expunges message 1 locally: it leaves the server, and the EXPUNGE takes the
  // flagged message 2 with it, whose local copy then goes too.
  expunge_locally(local[0]);
  ASSERT_EQ(sync("INBOX"), 0u);
  auto server = server_messages("INBOX");
  EXPECT_EQ(server.count(gone), 0u) << "local expunge reached the server";
  EXPECT_EQ(server.count(flagged), 0u);
  EXPECT_EQ(server.size(), 2u);
  EXPECT_TRUE(files_with("INBOX", ".dlt").empty());
  EXPECT_FALSE(std::filesystem::exists(local[0].eml));
  EXPECT_FALSE(std::filesystem::exists(local[1].eml));
  expect_level("INBOX", "INBOX");
  // Dovecot answers the second STORE of an expunged uid and an empty EXPUNGE with "OK"
  // alone: the pass still succeeds.
  expunge_locally(local_messages("INBOX")[0]);
  doveadm("expunge -u " + std::string(kUser) + " mailbox INBOX all");
  EXPECT_EQ(sync("INBOX"), 0u);
  EXPECT_TRUE(local_messages("INBOX").empty());
  EXPECT_TRUE(files_with("INBOX", ".eml").empty());
}

// Flag changes of the local client are recorded in the folder's flag journal, not in the side
// files: the pass reads them from there, for a \Deleted it stores on the server and for the
// flags of a message it uploads.
TEST_F(SyncTest, FlagsRecordedInTheJournalReachTheServer) {
  start_server();
  for (int i = 1; i <= 2; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  const auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 2u);
  const std::string draft_side = folder("Drafts") + "/local-1.eml.hdr";
  put_local(folder("Drafts"), "local-1", message(7, "draft\r\n"), kFlagRecent);
  const std::string before = peers::read_file(local[0].side);
  ASSERT_EQ(flag_journal::record({{local[0].side, local[0].uid, kFlagSeen | kFlagDeleted},
                                  {draft_side, 1, kFlagSeen | kFlagFlagged}}),
            0u);
  ASSERT_EQ(peers::read_file(local[0].side), before);
  ASSERT_EQ(sync("INBOX"), 0u);
  ASSERT_EQ(sync("Drafts"), 0u);
  const std::string inbox_flags = doveadm("fetch -u " + std::string(kUser) +
                                          " 'uid flags' mailbox INBOX uid " + local[0].entryid);
  EXPECT_NE(inbox_flags.find("\\Deleted"), std::string::npos) << inbox_flags;
  const std::string draft_flags =
      doveadm("fetch -u " + std::string(kUser) + " flags mailbox Drafts all");
  EXPECT_NE(draft_flags.find("\\Seen"), std::string::npos) << draft_flags;
  EXPECT_NE(draft_flags.find("\\Flagged"), std::string::npos) << draft_flags;
}

// A message a client appended goes up and stays what the client saw: same file, uid, flags
// and date, now naming the server's uid (told by APPENDUID); nothing comes down again and the
// mailbox never loses its record (a client would see it expunged and back under a new uid).
TEST_F(SyncTest, LocalDraftUploadsAndStaysUnderItsUidWithItsFlagsAndDate) {
  start_server();
  ASSERT_EQ(mirror(), 0u);
  const std::string text = message(7, "draft text\r\n");
  const uint32_t flags = kFlagSeen | kFlagDraft | kFlagRecent | kFlagMdnSent;
  put_local(folder("Drafts"), "local-1", text, flags);
  reload();
  ASSERT_EQ(sync("Drafts"), 0u);
  auto server = server_messages("Drafts");
  ASSERT_EQ(server.size(), 1u);
  EXPECT_EQ(server.begin()->second, text);
  EXPECT_EQ(
      doveadm("fetch -u " + std::string(kUser) + " flags mailbox Drafts all").find("$MDNSent") !=
          std::string::npos,
      true);
  expect_level("Drafts", "Drafts");
  auto local = local_messages("Drafts");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].eml, folder("Drafts") + "/local-1.eml");
  EXPECT_EQ(local[0].entryid, server.begin()->first);
  EXPECT_EQ(local[0].uid, 1u);
  EXPECT_EQ(local[0].flags, flags);
  conf_file cf(local[0].side.c_str());
  std::string date;
  uint32_t noted = 0;
  cf.GetString("Message", "InternalDate", date);
  EXPECT_EQ(date, " 4-Mar-2024 10:00:00 +0300");
  EXPECT_TRUE(ZV_FAILED(cf.GetULONG("Message", "upload", &noted))) << "the upload note is gone";
  ZMSTACK_Clear(3);
  {
    syncmbox box(folder("Drafts"));
    const auto &records = box.entry().ib.m_messages;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().uid, 1u);
    EXPECT_EQ(records.front().fname(), local[0].side);
  }
  ASSERT_EQ(sync("Drafts"), 0u);
  EXPECT_EQ(server_messages("Drafts").size(), 1u);
  expect_level("Drafts", "Drafts");
  EXPECT_EQ(local_messages("Drafts")[0].uid, 1u);
}

// The protection flags of a message that went up and stays: a download's when its side file
// has none, else what an opening or a protected save recorded there (they decide hiding).
TEST_F(SyncTest, KeptUploadTakesProtectionFlagsOnlyWhenItHasNone) {
  start_server();
  ASSERT_EQ(mirror(), 0u);
  put_local(folder("Drafts"), "plain", message(5), kFlagSeen);
  put_local(folder("Drafts"), "opened", message(6), kFlagSeen);
  {
    conf_file cf((folder("Drafts") + "/opened.eml.hdr").c_str());
    cf.PutULONG("Message", "crflags", 2);
    ASSERT_EQ(cf.Save(), 0u);
  }
  ASSERT_EQ(sync("Drafts"), 0u);
  std::map<std::string, uint32_t> crflags;
  for (const auto &m : local_messages("Drafts")) {
    conf_file cf(m.side.c_str());
    uint32_t value = 99;
    EXPECT_FALSE(ZV_FAILED(cf.GetULONG("Message", "crflags", &value))) << m.side;
    EXPECT_FALSE(m.entryid.empty()) << m.side;
    crflags[m.side.substr(m.side.rfind('/') + 1)] = value;
  }
  EXPECT_EQ(crflags,
            (std::map<std::string, uint32_t>{{"opened.eml.hdr", 2}, {"plain.eml.hdr", 0}}));
}

// A client expunges a message while a pass runs, after the pass's tombstone step: the
// message is not taken for a new one on the server (it would come back under another uid and
// vanish again a pass later); the next pass removes it from the server.
TEST_F(SyncTest, MessageExpungedDuringAPassDoesNotComeBack) {
  start_server();
  for (int i = 1; i <= 2; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  {
    auto begun = begin_pass(*sess, user(), cfg.get(), folder("INBOX"));
    ASSERT_NE(begun, nullptr);
    imap_sync::sync_run &run = *begun;
    ASSERT_EQ(imap_sync::tombstone_pass(run), 0u);
    expunge_locally(local_messages("INBOX")[0]);  // the client's EXPUNGE, just now
    ASSERT_EQ(imap_sync::side_file_pass(run, false), 0u);
    ASSERT_EQ(run.srv.select(true), 0u);
    ASSERT_EQ(imap_sync::read_server_list(run), 0u);
    ASSERT_EQ(imap_sync::settle_local(run), 0u);
    ASSERT_EQ(imap_sync::download_new(run), 0u);
    run.srv.cli.quit();
  }
  EXPECT_EQ(local_messages("INBOX").size(), 1u) << "the expunged message came back";
  EXPECT_EQ(files_with("INBOX", ".eml").size(), 2u) << "one kept, one waiting for its tombstone";
  ASSERT_EQ(sync("INBOX"), 0u);
  EXPECT_EQ(server_messages("INBOX").size(), 1u);
  expect_level("INBOX", "INBOX");
}

// The gateway files its own copy of what it sent; a client's copy of that message (or of one
// still queued) is dropped, so Sent holds it once. Anything else a client stores in Sent is
// the person's mail and goes up.
TEST_F(SyncTest, SentUploadsWhatTheGatewaySentAndDropsOnlyClientCopiesOfIt) {
  start_server();
  ASSERT_EQ(mirror(), 0u);
  const std::string queued = message(10);
  std::string no_id = message(11);
  no_id.erase(no_id.find("Message-ID:"), no_id.find("Date:") - no_id.find("Message-ID:"));
  // A queued message of the outbound folder.
  std::filesystem::create_directories(cfg->out_folder);
  write_text(cfg->out_folder + "q1.eml", queued);
  conf_file q;
  q.PutString("Message", "pathname", cfg->out_folder + "q1.eml");
  q.PutString("addresses", "from", "FROM:<alice@test.local>");
  ASSERT_EQ(q.Save((cfg->out_folder + "q1.eml.hdr").c_str()), 0u);
  struct row {
    const char *name;
    std::string text;
    const char *from;
    bool goes_up;
  };
  // A header longer than one read of the header scan, its Message-ID after the first read.
  std::string long_header = "References:";
  for (int i = 0; i < 1500; ++i) long_header += " <ref" + std::to_string(i) + "@test.local>\r\n";
  const row rows[] = {
      {"sent-by-gateway", message(8), "<alice@test.local>", true},
      {"client-copy-with-a-long-header", long_header + message(8), "", false},
      {"client-copy-of-filed", message(8), "", false},
      {"client-copy-of-queued", queued, "", false},
      // Message-ID folded onto a second line, as some clients write it.
      {"client-copy-folded",
       std::string(message(8)).replace(message(8).find("Message-ID: "), 12, "message-id:\r\n "), "",
       false},
      {"copied-in-by-client", message(9), "", true},
      {"without-message-id", no_id, "", true},
      // The field quoted in the body is not the message's own.
      {"quoting-the-id-in-its-body", no_id + "Message-ID: <m8@test>\r\n", "", true},
  };
  for (const auto &r : rows) put_local(folder("Sent"), r.name, r.text, kFlagSeen, r.from);
  ASSERT_EQ(sync("Sent"), 0u);
  std::multiset<std::string> want, got, kept;
  for (const auto &r : rows)
    if (r.goes_up) want.insert(r.text);
  for (const auto &[uid, text] : server_messages("Sent")) got.insert(text);
  EXPECT_EQ(got, want);
  for (const auto &m : local_messages("Sent")) kept.insert(m.text);
  EXPECT_EQ(kept, want) << "kept locally as the server's messages";
  ASSERT_EQ(sync("Sent"), 0u);
  EXPECT_EQ(server_messages("Sent").size(), want.size()) << "a second pass adds nothing";
  expect_level("Sent", "Sent");
}

TEST_F(SyncTest, UidValidityChangeMatchesLocalCopiesAgain) {
  start_server();
  for (int i = 1; i <= 4; ++i) server_save("Drafts", message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("Drafts"), 0u);
  expect_level("Drafts", "Drafts");
  // The folder is made anew with the messages in another order, one missing: old uids now
  // name other messages.
  int st = 0;
  doveadm("mailbox delete -u " + std::string(kUser) + " Drafts", &st);
  ASSERT_EQ(st, 0);
  doveadm("mailbox create -u " + std::string(kUser) + " Drafts", &st);
  ASSERT_EQ(st, 0);
  for (int i : {4, 2, 1}) server_save("Drafts", message(i));
  // A local expunge made before the change must not delete a message by its old uid.
  auto local = local_messages("Drafts");
  for (const auto &m : local)
    if (m.text == message(4)) expunge_locally(m);
  ASSERT_EQ(sync("Drafts"), 0u);
  auto server = server_messages("Drafts");
  std::set<std::string> texts;
  for (const auto &[uid, text] : server) texts.insert(text);
  EXPECT_EQ(texts, (std::set<std::string>{message(1), message(2), message(3)}))
      << "message 4 expunged, message 3 uploaded again, 1 and 2 untouched";
  expect_level("Drafts", "Drafts");
  ASSERT_EQ(sync("Drafts"), 0u);
  expect_level("Drafts", "Drafts");
  EXPECT_EQ(server_messages("Drafts").size(), 3u);
}

TEST_F(SyncTest, OversizedMessageIsSkippedAndDoesNotBlockLaterOnes) {
  start_server();
  dv->put_message("a1", message(1));
  dv->put_message("a2", message(2, std::string(5000, 'x') + "\r\n"));
  dv->put_message("a3", message(3));
  cfg->msg_size_limit = 2000;
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  auto local = local_messages("INBOX");
  std::set<std::string> texts;
  for (const auto &m : local) texts.insert(m.text);
  EXPECT_EQ(texts, (std::set<std::string>{message(1), message(3)}));
  ASSERT_EQ(sync("INBOX"), 0u);
  EXPECT_EQ(local_messages("INBOX").size(), 2u);
}

TEST_F(SyncTest, UnconvertibleHeadersAreStoredWithTheirDate) {
  start_server();
  // Raw 8-bit header bytes in an unknown charset, and no Message-ID.
  const std::string odd =
      "From: \xFF\xFE\x80 <x@test>\r\nSubject: =?x-unknown?B?//79?=\r\n"
      "Date: Tue, 5 Mar 2024 12:00:00 +0000\r\n\r\nbody\r\n";
  dv->put_message("odd", odd);
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].text, odd);
  conf_file cf(local[0].side.c_str());
  std::string date;
  cf.GetString("Message", "InternalDate", date);
  EXPECT_EQ(date, " 5-Mar-2024 12:00:00 -0000");
}

TEST_F(SyncTest, FolderWithoutServerCounterpartIsLeftAlone) {
  start_server();
  ASSERT_EQ(mirror(), 0u);
  std::filesystem::create_directories(folder("LocalOnly"));
  write_text(folder("LocalOnly") + "/x.eml", "x");
  write_text(folder("LocalOnly") + "/x.eml.hdr.dlt", "[Message]\nentryid=1\n");
  EXPECT_EQ(sync("LocalOnly"), 1168u);
  EXPECT_TRUE(std::filesystem::exists(folder("LocalOnly") + "/x.eml"));
  EXPECT_TRUE(std::filesystem::exists(folder("LocalOnly") + "/x.eml.hdr.dlt"));
}

// Leftovers of an interrupted download go, in any letter case; other names and a folder
// of such a name stay.
TEST_F(SyncTest, StalePrefetchIsRemovedAtPassStart) {
  start_server();
  dv->put_message("m1", message(1));
  ASSERT_EQ(mirror(), 0u);
  const std::string inbox = folder("INBOX") + "/";
  const struct {
    const char *name;
    bool removed;
  } files[] = {
      {"host-0-1-2-3.prefetch", true}, {"host-0-1-2-4.prefetch.tmpAbCdEf", true},
      {"HOST-0-1-2-5.PREFETCH", true}, {"host-0-1-2-6.Prefetch.TMP9", true},
      {"notes.prefetched", false},     {"host-0-1-2-7.prefetch.tx", false},
  };
  for (const auto &f : files) write_text(inbox + f.name, message(1));
  std::filesystem::create_directory(inbox + "sub.prefetch.tmp1");
  ASSERT_EQ(sync("INBOX"), 0u);
  for (const auto &f : files)
    EXPECT_EQ(std::filesystem::exists(inbox + f.name), !f.removed) << f.name;
  EXPECT_TRUE(std::filesystem::is_directory(inbox + "sub.prefetch.tmp1"));
  expect_level("INBOX", "INBOX");
}

// A pass right after a load of the unchanged folder takes each local copy's facts from what
// the load saw, without reading its side file; those facts must be the copy's own: a message
// expunged on the server takes exactly its own local copy, and no message comes back twice.
TEST_F(SyncTest, PassFromWhatTheLoadSawSettlesEachCopyWithItsOwnFacts) {
  start_server();
  for (int i = 1; i <= 5; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  reload();             // brings the folder's side-file index up to date
  ::usleep(30 * 1000);  // the folder's last change is now older than the load's listing
  reload();
  auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 5u);
  std::sort(local.begin(), local.end(),
            [](const local_message &a, const local_message &b) { return a.side < b.side; });
  const local_message gone = local[2];
  doveadm("expunge -u " + std::string(kUser) + " mailbox INBOX uid " + gone.entryid);
  ASSERT_EQ(sync("INBOX"), 0u);
  for (const auto &m : local)
    EXPECT_EQ(std::filesystem::exists(m.side), m.side != gone.side) << m.side;
  expect_level("INBOX", "INBOX");
}

// The hide rule holds for the copies a pass takes from what the store load saw: asked to hide
// unencrypted messages (with a crypto context for the account), the pass hides those and
// lists the encrypted one; the server keeps all three.
TEST_F(SyncTest, HideRuleHoldsForCopiesTakenFromWhatTheLoadSaw) {
  start_server();
  for (int i = 1; i <= 3; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 3u);
  std::sort(local.begin(), local.end(),
            [](const local_message &a, const local_message &b) { return a.side < b.side; });
  const std::string sealed = local[1].side;
  {
    conf_file cf(sealed.c_str());
    ASSERT_EQ(cf.PutULONG("Message", "crflags", 1) & 0x80000000u, 0u);  // encrypted
    ASSERT_EQ(cf.Save(), 0u);
  }
  reload();             // brings the folder's side-file index up to date
  ::usleep(30 * 1000);  // the folder's last change is now older than the load's listing
  reload();
  std::string conf = peers::read_file(dir + "/tmrdrq.cfg");
  const std::string none = "InputMessageFlags|U=0";
  ASSERT_NE(conf.find(none), std::string::npos);
  write_text(dir + "/tmrdrq.cfg",
             conf.replace(conf.find(none), none.size(), "InputMessageFlags|U=2"));
  uint32_t flags = 0;
  ASSERT_EQ(sess->GetInputFlags(flags), 0u);
  ASSERT_EQ(flags, 2u);
  g_cryptoctxlist.emplace_back(cfg.get());
  g_cryptoctxlist.back().email = kUser;
  const uint32_t rc = sync("INBOX");
  g_cryptoctxlist.clear();
  ASSERT_EQ(rc, 0u);
  for (const auto &m : local) {
    const bool hidden = m.side != sealed;
    EXPECT_EQ(std::filesystem::exists(m.side + ".hid"), hidden) << m.side;
    EXPECT_EQ(std::filesystem::exists(m.side), !hidden) << m.side;
  }
  syncmbox box(folder("INBOX"));
  ASSERT_EQ(box.entry().ib.m_messages.size(), 1u);
  EXPECT_EQ(box.entry().ib.m_messages.front().fname(), sealed);
  EXPECT_EQ(server_messages("INBOX").size(), 3u);
}

// The pass begins from what the store load saw of the folder only while nothing in it has
// changed since: a change another session makes between the load and the pass, in the same
// clock tick as the load, is still seen by the pass.
TEST_F(SyncTest, ChangeBetweenTheStoreLoadAndThePassIsNotHiddenByWhatTheLoadSaw) {
  struct change {
    const char *what;
    std::function<void(const local_message &)> make;
    // The server side afterwards: message count, and whether m's copy is there \Deleted.
    size_t server_count;
    bool deleted_on_server;
  };
  const std::vector<change> table = {
      {"side file saved anew with \\Deleted",
       [](const local_message &m) {
         conf_file cf(m.side.c_str());
         ASSERT_EQ(cf.PutULONG("Message", "flags", m.flags | kFlagDeleted) & 0x80000000u, 0u);
         ASSERT_EQ(cf.Save(), 0u);
       },
       3, true},
      {"expunged by a client", [](const local_message &m) { expunge_locally(m); }, 2, false},
      {"a client appended a message",
       [this](const local_message &) {
         put_local(folder("INBOX"), "local-1", message(9, "appended\r\n"), kFlagRecent);
       },
       4, false},
  };
  start_server();
  for (int i = 1; i <= 3; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  for (const auto &c : table) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sync("INBOX"), 0u);
    expect_level("INBOX", "INBOX");
    const auto local = local_messages("INBOX");
    ASSERT_FALSE(local.empty());
    const local_message m = local.front();
    reload();             // brings the folder's side-file index up to date
    ::usleep(30 * 1000);  // the folder's last change is now older than the load's listing
    reload();
    c.make(m);
    ASSERT_EQ(sync("INBOX"), 0u);
    const auto server = server_messages("INBOX");
    EXPECT_EQ(server.size(), c.server_count);
    const std::string flags =
        doveadm("fetch -u " + std::string(kUser) + " 'uid flags' mailbox INBOX uid " + m.entryid);
    EXPECT_EQ(flags.find("\\Deleted") != std::string::npos, c.deleted_on_server) << flags;
    // Back to three messages without \Deleted on both sides for the next row.
    doveadm("expunge -u " + std::string(kUser) + " mailbox INBOX deleted");
    for (const auto &[uid, text] : server_messages("INBOX"))
      if (text.find("appended") != std::string::npos)
        doveadm("expunge -u " + std::string(kUser) + " mailbox INBOX uid " + uid);
    while (server_messages("INBOX").size() < 3)
      server_save("INBOX", message(20 + static_cast<int>(server_messages("INBOX").size())));
  }
}

// A pass ends its connection without waiting for the server's goodbye: the server still sees
// a LOGOUT after every command of the pass took effect (its expunge included), in the clear,
// with STARTTLS and over TLS from the start, and logs every session as logged out.
TEST_F(SyncTest, PassEndsWithALogoutTheServerSeesOverEveryTransport) {
  start_server();
  for (int i = 1; i <= 4; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  struct transport {
    int mode, port;
  };
  for (const transport t : {transport{0, 143}, transport{1, 143}, transport{2, 993}}) {
    user().usetlsin = t.mode;
    user().port = t.port;
    const auto local = local_messages("INBOX");
    ASSERT_FALSE(local.empty());
    expunge_locally(local.front());
    ASSERT_EQ(sync("INBOX"), 0u) << t.mode;
  }
  EXPECT_EQ(server_messages("INBOX").size(), 1u);
  // The ends of the sessions the server logged, and those of the passes that expunged; the
  // server writes a line once the session's process is done with its connection.
  const std::string log = dv->conf().substr(0, dv->conf().rfind('/')) + "/dovecot.log";
  std::vector<std::string> ends;
  size_t expunging = 0;
  for (int i = 0; i < 100 && expunging < 3; ++i, ::usleep(20000)) {
    ends.clear();
    std::istringstream in(peers::read_file(log));
    for (std::string line; std::getline(in, line);)
      if (line.find("imap(alice@test.local)") != std::string::npos &&
          line.find("Disconnected:") != std::string::npos)
        ends.push_back(line.substr(line.find("Disconnected:")));
    expunging = std::count_if(ends.begin(), ends.end(), [](const std::string &e) {
      return e.find(" expunged=1 ") != std::string::npos;
    });
  }
  EXPECT_EQ(expunging, 3u);
  for (const std::string &e : ends) EXPECT_EQ(e.rfind("Disconnected: Logged out", 0), 0u) << e;
}
