// The remembered server list: its text form, the merge of a CHANGEDSINCE answer, and passes
// against a real Dovecot (which announces CONDSTORE) that take the list from it only while
// the folder's state says it is still the server's list.
#include <filesystem>
#include <functional>

#include "backends/sess/imap_server_list.h"
#include "fs/file_ops.h"
#include "sync_fixture.h"

using namespace synctest;
using imap_sync::server_list;

namespace {

simapfmes entry(uint32_t uid, uint32_t flags, int32_t size) {
  simapfmes m;
  m.m_sUid = std::to_string(uid);
  m.m_ulFlags = flags;
  m.size = size;
  return m;
}

std::string uids_of(const std::vector<simapfmes> &v) {
  std::string out;
  for (const auto &m : v) out += m.m_sUid + ":" + std::to_string(m.m_ulFlags) + " ";
  return out;
}

server_list sample() {
  server_list l;
  l.state = {7, 40, 3, 1234567890123ull};
  l.owner = 0xA1B2C3D4u;
  l.messages = {entry(3, 0, 100), entry(17, kFlagDeleted, 2000), entry(39, kFlagDraft, 7)};
  return l;
}

}  // namespace

// What a kill or a disk leaves of the file, and bytes changed in it, are never read as a list.
TEST(ServerListText, OnlyAWholeUndamagedListIsRead) {
  const server_list l = sample();
  const std::string text = imap_sync::format_server_list(l);
  server_list back;
  ASSERT_TRUE(imap_sync::parse_server_list(text, back));
  EXPECT_TRUE(back.state == l.state);
  EXPECT_EQ(back.owner, l.owner);
  EXPECT_EQ(uids_of(back.messages), uids_of(l.messages));
  EXPECT_EQ(back.messages[1].size, 2000);
  for (size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_FALSE(imap_sync::parse_server_list(text.substr(0, cut), back)) << "cut at " << cut;
  for (size_t at = 0; at < text.size(); ++at) {
    std::string damaged = text;
    damaged[at] = damaged[at] == '1' ? '2' : '1';
    EXPECT_FALSE(imap_sync::parse_server_list(damaged, back)) << "byte " << at;
  }
  server_list empty = l;
  empty.messages.clear();
  ASSERT_TRUE(imap_sync::parse_server_list(imap_sync::format_server_list(empty), back));
  EXPECT_TRUE(back.messages.empty());
}

// A CHANGEDSINCE answer gives changed and new messages but never the expunged ones: the
// merge is taken only when its count is the folder's EXISTS.
TEST(ServerListMerge, ChangedAndNewMessagesAreMergedAndAnExpungeRefusesTheMerge) {
  struct Case {
    const char *what;
    std::vector<simapfmes> changed;
    uint32_t exists;
    bool usable;
    std::string result;  // uid:flags in uid order, when usable
  };
  simapfmes leading_zero = entry(3, 0, 100);
  leading_zero.m_sUid = "03";
  const Case cases[] = {
      {"nothing changed", {}, 3, true, "3:0 17:16 39:32 "},
      {"a flag changed", {entry(3, kFlagDeleted, 100)}, 3, true, "3:16 17:16 39:32 "},
      {"new messages, answered out of order",
       {entry(45, 0, 5), entry(41, kFlagDraft, 5), entry(17, 0, 2000)},
       5,
       true,
       "3:0 17:0 39:32 41:32 45:0 "},
      {"one expunged", {}, 2, false, ""},
      {"one expunged, one new", {entry(41, 0, 5)}, 3, false, ""},
      {"a uid in another form", {leading_zero}, 3, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<simapfmes> list = sample().messages;
    EXPECT_EQ(imap_sync::merge_changes(list, c.changed, c.exists), c.usable);
    if (c.usable) {
      EXPECT_EQ(uids_of(list), c.result);
    }
  }
}

// The state of a SELECT answer: a server without HIGHESTMODSEQ (no CONDSTORE, or NOMODSEQ)
// gives an incomplete state, which is never compared.
TEST(ServerListState, OnlyAnAnswerWithAllFourValuesIsComplete) {
  const std::vector<std::string> full = {
      "* FLAGS (\\Seen)", "* 12 EXISTS", "* OK [UIDVALIDITY 99] UIDs valid",
      "* OK [UIDNEXT 31] Predicted next UID", "* OK [HIGHESTMODSEQ 8589934593] Highest"};
  const imap_sync::folder_state s = imap_sync::parse_folder_state(full, 12);
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(s.uidvalidity, 99u);
  EXPECT_EQ(s.uidnext, 31u);
  EXPECT_EQ(s.highestmodseq, 8589934593ull);
  std::vector<std::string> nomodseq = full;
  nomodseq.back() = "* OK [NOMODSEQ] No permanent modsequences";
  EXPECT_FALSE(imap_sync::parse_folder_state(nomodseq, 12).complete());
  EXPECT_FALSE(imap_sync::parse_folder_state(full, 0xFFFFFFFFu).complete());
  std::vector<std::string> no_uidnext = full;
  no_uidnext[3] = "* OK [UIDNEXT] bad";
  EXPECT_FALSE(imap_sync::parse_folder_state(no_uidnext, 12).complete());
}

namespace {

// The full list fetch as the pass sends it ("FETCH 1:* (FLAGS ..."); the fetch of changes
// is "UID FETCH 1:* (UID FLAGS ... (CHANGEDSINCE n)" and does not match.
constexpr const char *kFullFetch = " FETCH 1:* (FLAGS";

class ServerListTest : public SyncTest {
 protected:
  std::string list_file() { return folder("INBOX") + "/" + imap_sync::kServerListName; }
  std::string uid_of(int i) {
    for (const auto &m : local_messages("INBOX"))
      if (m.text == message(i)) return m.entryid;
    return "";
  }
  uint32_t local_flags(int i) {
    for (const auto &m : local_messages("INBOX"))
      if (m.text == message(i)) return m.flags;
    return 0;
  }
};

}  // namespace

// Between passes one side changes; a pass that must not need the full list runs through a
// proxy that cuts the connection at it. After each pass both sides are level.
TEST_F(ServerListTest, ServerListIsFetchedWholeOnlyWhenTheRememberedOneIsNoLongerTheServers) {
  start_server();
  for (int i = 1; i <= 5; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  ASSERT_TRUE(std::filesystem::exists(list_file()));
  const std::string u = "-u " + std::string(kUser) + " ";
  struct Step {
    const char *what;
    std::function<void()> change;
    bool full_fetch_allowed;
    std::function<void()> check;
  } steps[] = {
      {"nothing changed", [] {}, false, [] {}},
      {"another client flags m2 \\Deleted",
       [&] { doveadm("flags add " + u + "'\\Deleted' mailbox INBOX uid " + uid_of(2)); }, false,
       [&] { EXPECT_TRUE(local_flags(2) & kFlagDeleted); }},
      {"another client clears it and flags m3 \\Draft",
       [&] {
         doveadm("flags remove " + u + "'\\Deleted' mailbox INBOX uid " + uid_of(2));
         doveadm("flags add " + u + "'\\Draft' mailbox INBOX uid " + uid_of(3));
       },
       false, [] {}},
      {"a new message", [&] { server_save("INBOX", message(6)); }, false,
       [&] { EXPECT_NE(uid_of(6), ""); }},
      {"m1 expunged on the server",
       [&] { doveadm("expunge " + u + "mailbox INBOX uid " + uid_of(1)); }, true,
       [&] { EXPECT_EQ(uid_of(1), ""); }},
      {"m4 expunged and m5 flagged \\Deleted together",
       [&] {
         doveadm("flags add " + u + "'\\Deleted' mailbox INBOX uid " + uid_of(5));
         doveadm("expunge " + u + "mailbox INBOX uid " + uid_of(4));
       },
       true,
       [&] {
         EXPECT_EQ(uid_of(4), "");
         EXPECT_TRUE(local_flags(5) & kFlagDeleted);
       }},
      {"the local client flags m6 \\Deleted",
       [&] {
         for (const auto &m : local_messages("INBOX"))
           if (m.text == message(6)) {
             conf_file cf(m.side.c_str());
             cf.PutULONG("Message", "flags", m.flags | kFlagDeleted);
             ASSERT_EQ(cf.Save(), 0u);
           }
       },
       false, [&] { EXPECT_EQ(dv->count("INBOX", "DELETED uid " + uid_of(6)), 1); }},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    if (s.full_fetch_allowed) {
      EXPECT_EQ(sync("INBOX"), 0u);
    } else {
      EXPECT_EQ(sync_through_cut("c", kFullFetch, 1), 0u);
    }
    reload();
    expect_level("INBOX", "INBOX");
    s.check();
  }
}

// A remembered list is believed only while it is whole and belongs to this server folder at
// its present UIDVALIDITY and no later modification sequence. Each row writes one list that
// names a message the server never had instead of m2, changed in one way; a believed one
// makes the pass delete m2's local copy.
TEST_F(ServerListTest, DamagedOrForeignRememberedListIsNotBelieved) {
  start_server();
  for (int i = 1; i <= 3; ++i) dv->put_message("m" + std::to_string(i), message(i));
  ASSERT_EQ(mirror(), 0u);
  ASSERT_EQ(sync("INBOX"), 0u);
  std::string text;
  ASSERT_EQ(zv::read_file(list_file(), text), 0u);
  server_list truth;
  ASSERT_TRUE(imap_sync::parse_server_list(text, truth));
  ASSERT_EQ(truth.messages.size(), 3u);
  const std::string m2 = uid_of(2);
  server_list lie = truth;
  std::erase_if(lie.messages, [&](const simapfmes &m) { return m.m_sUid == m2; });
  lie.messages.push_back(entry(truth.state.uidnext + 100, 0, 10));
  const auto with = [&](const std::function<void(server_list &)> &change) {
    server_list l = lie;
    change(l);
    return imap_sync::format_server_list(l);
  };
  struct Row {
    const char *what;
    std::string text;
    bool believed;
  } rows[] = {
      {"whole, of this folder and state", with([](server_list &) {}), true},
      {"a byte changed", with([](server_list &) {}), false},
      {"cut before its end", with([](server_list &) {}), false},
      {"another UIDVALIDITY", with([](server_list &l) { l.state.uidvalidity += 1; }), false},
      {"another server folder", with([](server_list &l) { l.owner ^= 1; }), false},
      {"a later modification sequence than the server's",
       with([](server_list &l) { l.state.highestmodseq += 5; }), false},
  };
  rows[1].text[rows[1].text.find('\n') + 1] ^= 1;
  rows[2].text.resize(rows[2].text.size() - 3);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(zv::write_file_atomic(list_file(), r.text), 0u);
    ASSERT_EQ(sync("INBOX"), 0u);
    EXPECT_EQ(uid_of(2).empty(), r.believed);
    // Level again for the next row: without a list the pass fetches the whole one.
    ASSERT_EQ(zv::remove_file(list_file()), 0u);
    ASSERT_EQ(sync("INBOX"), 0u);
    reload();
    expect_level("INBOX", "INBOX");
  }
}
