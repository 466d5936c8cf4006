// A \Deleted that a client clears locally after the pass has stored it on the server, or after
// a download brought it with the server's \Deleted: the clear goes up, and neither the
// server's older \Deleted nor an EXPUNGE takes it back.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

#include "backends/sess/imap_sync.h"
#include "core/shared/cs_lock.h"
#include "fs/durable_watch.h"
#include "fs/file_ops.h"
#include "stepwise_pass.h"
#include "store/flag_journal.h"
#include "store/side_file.h"
#include "sync_fixture.h"

using namespace synctest;

namespace {

// How the local IMAP server leaves a flag change: in the folder's flag journal, or in the
// side file itself; the mailbox record always.
enum class way { journal, side_file };

void set_local_flags(const local_message &m, uint32_t flags, way how) {
  const std::string folder = std::filesystem::path(m.side).parent_path().string();
  syncmbox box(folder);
  if (how == way::journal) {
    ASSERT_EQ(flag_journal::record({{m.side, m.uid, flags}}), 0u);
  } else {
    conf_file cf(m.side.c_str());
    ASSERT_EQ(side_file::put_flags(cf, flags), 0u);
    ASSERT_EQ(cf.Save(), 0u);
  }
  for (auto &r : box.entry().ib.m_messages)
    if (r.fname() == m.side) r.flags = flags;
}

// The local client's EXPUNGE: side file to tombstone, record removed.
void expunge_locally(const local_message &m) {
  std::filesystem::rename(m.side, m.side + ".dlt");
  syncmbox box(std::filesystem::path(m.side).parent_path().string());
  box.entry().ib.erase(m.side);
}

// The flags a client sees: the journal's over the side file's, and the mailbox record's.
uint32_t file_flags(const local_message &m) {
  uint32_t flags = m.flags;
  flag_journal::lookup(m.side, m.uid, &flags);
  return flags;
}

uint32_t record_flags(const local_message &m) {
  syncmbox box(std::filesystem::path(m.side).parent_path().string());
  for (const auto &r : box.entry().ib.m_messages)
    if (r.fname() == m.side) return r.flags;
  return 0xFFFFFFFF;
}

}  // namespace

class DeletedFlagTest : public SyncTest {
 protected:
  std::optional<local_message> find(const std::string &id) {
    for (const auto &m : local_messages("INBOX"))
      if (m.entryid == id) return m;
    return std::nullopt;
  }
  bool server_deleted(const std::string &uid) {
    const std::string out =
        doveadm("fetch -u " + std::string(kUser) + " flags mailbox INBOX uid " + uid);
    return out.find("\\Deleted") != std::string::npos;
  }
  // One pass in its steps, as SyncFolderImap runs them; between the local passes (which
  // store the local \Deleted on the server) and the server's list, after() runs.
  void pass_with(const std::function<void()> &after_local) {
    auto begun = begin_pass(*sess, user(), cfg.get(), folder("INBOX"));
    ASSERT_NE(begun, nullptr);
    imap_sync::sync_run &run = *begun;
    run.srv.marks.load(run.pass.folder, run.srv.state().uidvalidity);
    ASSERT_EQ(imap_sync::push_cleared(run), 0u);
    ASSERT_EQ(imap_sync::tombstone_pass(run), 0u);
    ASSERT_EQ(imap_sync::side_file_pass(run, false), 0u);
    ASSERT_EQ(imap_sync::side_file_pass(run, true), 0u);
    after_local();
    ASSERT_EQ(run.srv.select(true), 0u);
    ASSERT_EQ(imap_sync::read_server_list(run), 0u);
    ASSERT_EQ(imap_sync::settle_local(run), 0u);
    ASSERT_EQ(imap_sync::download_new(run), 0u);
    imap_sync::remember_server_list(run);
    run.srv.cli.quit();
  }
  // A pass that ends after its local passes (which store the local \Deleted on the server).
  void local_passes_only() {
    auto begun = begin_pass(*sess, user(), cfg.get(), folder("INBOX"));
    ASSERT_NE(begun, nullptr);
    imap_sync::sync_run &run = *begun;
    run.srv.marks.load(run.pass.folder, run.srv.state().uidvalidity);
    ASSERT_EQ(imap_sync::push_cleared(run), 0u);
    ASSERT_EQ(imap_sync::tombstone_pass(run), 0u);
    ASSERT_EQ(imap_sync::side_file_pass(run, false), 0u);
    ASSERT_EQ(imap_sync::side_file_pass(run, true), 0u);
    run.srv.cli.quit();
  }
};

// When the client clears the flag: in the middle of the pass that stores its \Deleted on the
// server, after that pass, or after the pass that downloaded the message with the server's
// \Deleted (before any later pass).
enum class cleared { mid_pass, after_pass, after_download };

// Table: when the client clears the flag, and how the change is kept. In every case the
// client's clear stays, reaches the server, and survives the EXPUNGE of another message that
// a later pass sends; a \Deleted that another client sets afterwards still shows locally.
TEST_F(DeletedFlagTest, ClearedDeletedIsNeverTakenBackByTheServersOlderFlag) {
  struct row {
    const char *name;
    cleared when;
    way how;
  };
  const row rows[] = {
      {"mid pass, journal", cleared::mid_pass, way::journal},
      {"mid pass, side file", cleared::mid_pass, way::side_file},
      {"after the pass, journal", cleared::after_pass, way::journal},
      {"after the pass, side file", cleared::after_pass, way::side_file},
      {"downloaded with \\Deleted, journal", cleared::after_download, way::journal},
  };
  start_server();
  for (int i = 1; i <= 2 * static_cast<int>(std::size(rows)); ++i)
    dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 2 * std::size(rows));
  std::sort(local.begin(), local.end(), [](const auto &a, const auto &b) {
    return std::stoul(a.entryid) < std::stoul(b.entryid);
  });
  size_t next = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    local_message kept = local[next++];
    const local_message other = local[next++];
    if (r.when == cleared::after_download) {
      // A new server message with \Deleted already set, downloaded with it by one pass.
      const std::string id = "m" + std::to_string(100 + next);
      server_save("INBOX", message(100 + static_cast<int>(next)));
      doveadm("flags add -u " + std::string(kUser) +
              " '\\Deleted' mailbox INBOX header Message-ID '<" + id + "@test>'");
      ASSERT_EQ(sync("INBOX"), 0u);
      std::optional<local_message> got;
      for (const auto &m : local_messages("INBOX"))
        if (m.text.find("<" + id + "@test>") != std::string::npos) got = m;
      ASSERT_TRUE(got) << "the new message was not downloaded";
      kept = *got;
      ASSERT_TRUE(server_deleted(kept.entryid));
      ASSERT_NE(file_flags(kept) & kFlagDeleted, 0u) << "downloaded with the server's flag";
      set_local_flags(kept, kFlagSeen, r.how);
    } else {
      set_local_flags(kept, kFlagSeen | kFlagDeleted, r.how);
    }
    if (r.when == cleared::mid_pass) {
      pass_with([&] {
        ASSERT_TRUE(server_deleted(kept.entryid)) << "the pass stored the local \\Deleted";
        set_local_flags(kept, kFlagSeen, r.how);
      });
    } else if (r.when == cleared::after_pass) {
      ASSERT_EQ(sync("INBOX"), 0u);
      ASSERT_TRUE(server_deleted(kept.entryid));
      set_local_flags(kept, kFlagSeen, r.how);
    }
    std::optional<local_message> now;
    for (int round = 0; round < 2; ++round) {
      if (round == 1) expunge_locally(*find(other.entryid));
      if (round == 0) {
        now = find(kept.entryid);
        ASSERT_TRUE(now);
        EXPECT_EQ(file_flags(*now) & kFlagDeleted, 0u) << "after the pass of the clear";
        EXPECT_EQ(record_flags(*now) & kFlagDeleted, 0u) << "after the pass of the clear";
      }
      ASSERT_EQ(sync("INBOX"), 0u);
      now = find(kept.entryid);
      ASSERT_TRUE(now) << "round " << round << ": the cleared message is gone";
      EXPECT_EQ(file_flags(*now), kFlagSeen) << "round " << round;
      EXPECT_EQ(record_flags(*now) & kFlagDeleted, 0u) << "round " << round;
      EXPECT_FALSE(server_deleted(kept.entryid)) << "round " << round;
    }
    EXPECT_FALSE(find(other.entryid));
    expect_level("INBOX", "INBOX");
    // Another client's \Deleted after the clear went up is news again: it shows locally.
    doveadm("flags add -u " + std::string(kUser) + " '\\Deleted' mailbox INBOX uid " +
            kept.entryid);
    ASSERT_EQ(sync("INBOX"), 0u);
    now = find(kept.entryid);
    ASSERT_TRUE(now);
    EXPECT_NE(file_flags(*now) & kFlagDeleted, 0u);
    doveadm("flags remove -u " + std::string(kUser) + " '\\Deleted' mailbox INBOX uid " +
            kept.entryid);
    set_local_flags(*now, kFlagSeen, r.how);
    ASSERT_EQ(sync("INBOX"), 0u);
  }
}

// Where a \Deleted that both sides hold came from, and whether the gateway was last told the
// server holds it.
// pass_ended: set locally, its +FLAGS answered by a pass that then ended before the server's
// list (stopped, or the list failed).
enum class held {
  set_locally,
  set_by_another_client,
  downloaded_with_it,
  told_unanswered,
  pass_ended
};

// Table: another client clears a \Deleted that both sides hold. Once the gateway saw the
// server hold it, the clear comes down and stays: the gateway neither sends the flag up again
// nor lets a later EXPUNGE take the message. Only a \Deleted whose +FLAGS the gateway never
// saw answered goes up again (the server may never have had it).
TEST_F(DeletedFlagTest, ClearOnTheServerComesDownAndTheMessageSurvivesTheNextExpunge) {
  struct row {
    const char *name;
    held from;
    way how;
  };
  const row rows[] = {
      {"set locally, journal", held::set_locally, way::journal},
      {"set locally, side file", held::set_locally, way::side_file},
      {"set by another client", held::set_by_another_client, way::journal},
      {"downloaded with it", held::downloaded_with_it, way::journal},
      {"+FLAGS never answered", held::told_unanswered, way::journal},
      {"+FLAGS answered, pass ended before the list", held::pass_ended, way::journal},
  };
  start_server();
  for (int i = 1; i <= 2 * static_cast<int>(std::size(rows)); ++i)
    dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 2 * std::size(rows));
  std::sort(local.begin(), local.end(), [](const auto &a, const auto &b) {
    return std::stoul(a.entryid) < std::stoul(b.entryid);
  });
  const std::string user_arg = " -u " + std::string(kUser) + " '\\Deleted' mailbox INBOX ";
  size_t next = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    local_message kept = local[next++];
    const local_message other = local[next++];
    if (r.from == held::downloaded_with_it) {
      const std::string id = "m" + std::to_string(100 + next);
      server_save("INBOX", message(100 + static_cast<int>(next)));
      doveadm("flags add" + user_arg + "header Message-ID '<" + id + "@test>'");
      ASSERT_EQ(sync("INBOX"), 0u);
      std::optional<local_message> got;
      for (const auto &m : local_messages("INBOX"))
        if (m.text.find("<" + id + "@test>") != std::string::npos) got = m;
      ASSERT_TRUE(got) << "the new message was not downloaded";
      kept = *got;
    } else if (r.from == held::set_by_another_client) {
      doveadm("flags add" + user_arg + "uid " + kept.entryid);
      ASSERT_EQ(sync("INBOX"), 0u);
    } else if (r.from == held::pass_ended) {
      set_local_flags(kept, kFlagSeen | kFlagDeleted, r.how);
      ASSERT_NO_FATAL_FAILURE(local_passes_only());
    } else {
      set_local_flags(kept, kFlagSeen | kFlagDeleted, r.how);
      ASSERT_EQ(sync("INBOX"), 0u);
    }
    ASSERT_TRUE(server_deleted(kept.entryid));
    ASSERT_NE(file_flags(*find(kept.entryid)) & kFlagDeleted, 0u);
    if (r.from == held::told_unanswered) {
      // The marks as a pass leaves them when it ends between noting the +FLAGS and its answer.
      const std::string marks = folder("INBOX") + "/" + imap_sync::kDeletedMarksName;
      std::string text;
      ASSERT_EQ(zv::read_file(marks, text), 0u);
      for (size_t at; (at = text.find("\n=")) != std::string::npos;) text.erase(at + 1, 1);
      ASSERT_EQ(zv::write_file_atomic(marks, text, 0600, zv::FileSync::kDeferred), 0u);
    }
    doveadm("flags remove" + user_arg + "uid " + kept.entryid);
    for (int round = 0; round < 3; ++round) {
      // Round 1 expunges another message: the tombstone pass sends EXPUNGE to the server.
      if (round == 1) expunge_locally(*find(other.entryid));
      ASSERT_EQ(sync("INBOX"), 0u);
      const auto now = find(kept.entryid);
      ASSERT_TRUE(now) << "round " << round << ": the message is gone";
      const bool deleted = r.from == held::told_unanswered;
      EXPECT_EQ((file_flags(*now) & kFlagDeleted) != 0, deleted) << "round " << round;
      EXPECT_EQ((record_flags(*now) & kFlagDeleted) != 0, deleted) << "round " << round;
      EXPECT_EQ(server_deleted(kept.entryid), deleted) << "round " << round;
      if (deleted) break;  // the next EXPUNGE takes it, as the client asked
    }
    if (r.from == held::told_unanswered) {
      set_local_flags(*find(kept.entryid), kFlagSeen, r.how);
      ASSERT_EQ(sync("INBOX"), 0u);
      ASSERT_FALSE(server_deleted(kept.entryid));
    }
    // A \Deleted set locally afterwards goes up again.
    set_local_flags(*find(kept.entryid), kFlagSeen | kFlagDeleted, r.how);
    ASSERT_EQ(sync("INBOX"), 0u);
    EXPECT_TRUE(server_deleted(kept.entryid));
    set_local_flags(*find(kept.entryid), kFlagSeen, r.how);
    ASSERT_EQ(sync("INBOX"), 0u);
    ASSERT_FALSE(server_deleted(kept.entryid));
  }
}

namespace {

// Called at each durable write of a folder's deleted.lst during a pass.
std::function<void()> g_on_marks_durable;

void watch_marks(const std::string &path) {
  const std::string name = imap_sync::kDeletedMarksName;
  if (g_on_marks_durable && path.size() > name.size() &&
      path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0)
    g_on_marks_durable();
}

}  // namespace

// Where a \Deleted comes from in a pass, and what depends on its mark: a local one goes up
// as +FLAGS, another client's is shown locally, a downloaded one is listed. The marks of the
// pass reach the disk in one durable write, before any of these happens: a mark lost in a
// power cut would let the server's older \Deleted come back over a client's later clear.
TEST_F(DeletedFlagTest, MarksReachTheDiskOnceAPassBeforeAnythingReliesOnThem) {
  enum class from { local_client, other_client, download };
  struct row {
    const char *name;
    from source;
  };
  const row rows[] = {
      {"set by a local client", from::local_client},
      {"set by another client on the server", from::other_client},
      {"downloaded with it", from::download},
  };
  constexpr int kEach = 3;
  start_server();
  for (int i = 1; i <= 2 * kEach; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 2u * kEach);
  zv::set_durable_watch(watch_marks);
  int next_new = 100;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> ids;  // the row's messages: server uids, or Message-IDs
    for (int k = 0; k < kEach; ++k) {
      if (r.source == from::download) {
        const int n = next_new++;
        ids.push_back("<m" + std::to_string(n) + "@test>");
        server_save("INBOX", message(n));
        doveadm("flags add -u " + std::string(kUser) + " '\\Deleted' mailbox INBOX header " +
                "Message-ID '" + ids.back() + "'");
        continue;
      }
      const local_message m = local.back();
      local.pop_back();
      ids.push_back(m.entryid);
      if (r.source == from::local_client)
        set_local_flags(m, kFlagSeen | kFlagDeleted, way::journal);
      else
        doveadm("flags add -u " + std::string(kUser) + " '\\Deleted' mailbox INBOX uid " +
                m.entryid);
    }
    // What relies on the marks, for each of the row's messages: true once it has happened.
    auto relied_on = [&](const std::string &id) {
      if (r.source == from::local_client) return server_deleted(id);
      for (const auto &m : local_messages("INBOX")) {
        const bool same =
            r.source == from::download ? m.text.find(id) != std::string::npos : m.entryid == id;
        if (same) return (file_flags(m) & kFlagDeleted) != 0 && (record_flags(m) & kFlagDeleted);
      }
      return false;
    };
    int writes = 0;
    g_on_marks_durable = [&] {
      ++writes;
      for (const auto &id : ids) EXPECT_FALSE(relied_on(id)) << id << " before its mark";
    };
    const uint32_t rc = sync("INBOX");
    g_on_marks_durable = nullptr;
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(writes, 1) << "durable writes of the marks in the pass";
    for (const auto &id : ids) EXPECT_TRUE(relied_on(id)) << id;
  }
  zv::set_durable_watch(nullptr);
}

// The marks file is read back as written, and anything else in it reads as no marks at all:
// a damaged file must never clear a server's \Deleted on its say.
TEST(DeletedMarksText, ReadsBackWhatItWritesAndNothingElse) {
  imap_sync::deleted_marks marks;
  const std::string dir = ::testing::TempDir() + "/deleted-marks-text";
  std::filesystem::create_directories(dir);
  marks.load(dir, 4294967295u);
  marks.add("7", "m7.eml.hdr");
  marks.add("4294967295", "last.eml.hdr");
  marks.agree("7");
  uint32_t validity = 0;
  std::map<std::string, std::string> read;
  std::set<std::string> agreed;
  ASSERT_TRUE(imap_sync::deleted_marks::parse(marks.format(), validity, read, agreed));
  EXPECT_EQ(validity, 4294967295u);
  EXPECT_EQ(read, marks.all());
  EXPECT_EQ(agreed, std::set<std::string>{"7"});
  const char *const damaged[] = {
      "",                                   // nothing
      "uidvalidity 5\n7 a.hdr",             // cut before the line end
      "uidvalidity 4294967296\n",           // validity over 32 bits
      "uidvalidity 0x5\n",                  // not decimal
      "uidnext 5\n",                        // another header
      "uidvalidity 5\n4294967296 a.hdr\n",  // uid over 32 bits
      "uidvalidity 5\n7 ../a.hdr\n",        // a name out of the folder
      "uidvalidity 5\n7 ..\n",              // the parent itself
      "uidvalidity 5\n-7 a.hdr\n",          // not a uid
      "uidvalidity 5\n7\n",                 // no name
      "uidvalidity 5\n= a.hdr\n",           // an agreed mark without uid
      "uidvalidity 5\n==7 a.hdr\n",         // agreed twice
  };
  for (const char *text : damaged) {
    SCOPED_TRACE(text);
    read = {{"1", "x"}};
    EXPECT_FALSE(imap_sync::deleted_marks::parse(text, validity, read, agreed));
  }
}
