// One folder of a MAPI user made level with its store folder: downloads and idle passes,
// local messages written into the store once (also after a run killed before the entryid
// was kept), \Deleted carried only at EXPUNGE, a failing CompareEntryIDs that stops the
// folder, a message that cannot be converted skipped for this run, the archived mark.
#include <regex>

#include "backends/mapi/entry_id_buf.h"
#include "backends/mapi/named_prop.h"
#include "core/crypto/cryptoctx.h"
#include "mapisess_fixture.h"

namespace fs = std::filesystem;

namespace mapisess_test {
namespace {

const char kAlice[] = "alice@test.local";

// Rewrites a side file with key removed or set (value empty: removed).
void set_side(const std::string &path, const std::string &key, const std::string &value) {
  std::ifstream in(path);
  std::string line, out;
  bool done = false;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    std::string k = eq == std::string::npos ? "" : line.substr(0, eq);
    if (k.find('|') != std::string::npos) k.resize(k.find('|'));
    if (k == key) {
      if (!value.empty()) out += line.substr(0, eq + 1) + value + "\n";
      done = true;
      continue;
    }
    out += line + "\n";
  }
  if (!done && !value.empty()) out += key + "=" + value + "\n";
  in.close();
  write_text(path, out);
}

class MapiSyncTest : public MapiSessTest {
 protected:
  std::string inbox() { return folder(kAlice, "INBOX"); }
  IMAPIFolder *store_inbox() { return store_folder(kAlice, "INBOX"); }
  // Writes a local message as the mail client's APPEND leaves it (no entryid).
  std::string local_message(const std::string &local, const std::string &name,
                            const std::string &subject) {
    const std::string eml = local + "/" + name + ".eml";
    const std::string text = "From: alice@test.local\r\nTo: bob@test.local\r\nSubject: " + subject +
                             "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
                             "charset=windows-1251\r\n\r\nbody\r\n";
    write_text(eml, text);
    write_text(eml + ".hdr", "[Message]\npathname=" + eml +
                                 "\nsize|U=" + std::to_string(text.size()) + "\nflags|U=0\n");
    return eml + ".hdr";
  }
};

TEST_F(MapiSyncTest, DownloadsOnceThenFollowsTheStore) {
  start();
  const std::string subject = "\xCF\xF0\xE8\xE2\xE5\xF2";  // Привет
  put_message(store_inbox(), subject.c_str(), "\xF2\xE5\xEA\xF1\xF2");
  put_message(store_inbox(), nullptr, "no subject");
  const std::string gone = put_message(store_inbox(), "gone", "soon deleted");
  ASSERT_EQ(sess->SyncFolder(inbox()), 0u);
  const auto sides = files_ending(inbox(), ".eml.hdr");
  ASSERT_EQ(sides.size(), 3u);
  ASSERT_EQ(files_ending(inbox(), ".eml").size(), 3u);
  for (const std::string &s : sides) {
    EXPECT_FALSE(side_value(inbox() + "/" + s, "entryid").empty());
    // A received message is never a draft, with a subject or without.
    EXPECT_EQ(side_value(inbox() + "/" + s, "flags"), "1") << s;
  }
  // An idle pass changes nothing.
  ASSERT_EQ(sess->SyncFolder(inbox()), 0u);
  EXPECT_EQ(files_ending(inbox(), ".eml.hdr"), sides);
  // A message deleted in the store leaves the folder.
  SBinary bin{static_cast<ULONG>(gone.size()),
              reinterpret_cast<LPBYTE>(const_cast<char *>(gone.data()))};
  ENTRYLIST list{1, &bin};
  ASSERT_EQ(store_inbox()->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  ASSERT_EQ(sess->SyncFolder(inbox()), 0u);
  EXPECT_EQ(files_ending(inbox(), ".eml.hdr").size(), 2u);
  EXPECT_EQ(files_ending(inbox(), ".eml").size(), 2u);
  // The user's own drafts are drafts.
  put_message(store_folder(kAlice, "Drafts"), "draft", "unsent");
  ASSERT_EQ(sess->SyncFolder(folder(kAlice, "Drafts")), 0u);
  const auto drafts = files_ending(folder(kAlice, "Drafts"), ".eml.hdr");
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(side_value(folder(kAlice, "Drafts") + "/" + drafts[0], "flags"), "33");
}

TEST_F(MapiSyncTest, OwnDraftsAreNotHiddenByTheInputRules) {
  start();
  put_message(store_inbox(), "received in clear", "x");
  put_message(store_folder(kAlice, "Drafts"), "my draft", "y");
  ASSERT_EQ(sess->SyncFolder(inbox()), 0u);
  ASSERT_EQ(sess->SyncFolder(folder(kAlice, "Drafts")), 0u);
  const auto draft = files_ending(folder(kAlice, "Drafts"), ".eml.hdr");
  ASSERT_EQ(draft.size(), 1u);
  const std::string uid = side_value(folder(kAlice, "Drafts") + "/" + draft[0], "uid");
  // Now unencrypted messages are to be hidden, and alice has a crypto context.
  write_config(0x2, 0);
  g_cryptoctxlist.emplace_back(cfg.get());
  g_cryptoctxlist.back().email = kAlice;
  const uint32_t inbox_rc = sess->SyncFolder(inbox());
  const uint32_t drafts_rc = sess->SyncFolder(folder(kAlice, "Drafts"));
  g_cryptoctxlist.clear();
  EXPECT_EQ(inbox_rc, 0u);
  EXPECT_EQ(drafts_rc, 0u);
  EXPECT_EQ(files_ending(inbox(), ".eml.hdr.hid").size(), 1u);
  EXPECT_TRUE(files_ending(inbox(), ".eml.hdr").empty());
  // The draft stays as it was (not hidden and brought back under a new uid).
  EXPECT_EQ(files_ending(folder(kAlice, "Drafts"), ".eml.hdr"), draft);
  EXPECT_EQ(side_value(folder(kAlice, "Drafts") + "/" + draft[0], "uid"), uid);
  EXPECT_TRUE(files_ending(folder(kAlice, "Drafts"), ".hid").empty());
}

TEST_F(MapiSyncTest, LocalMessageIsWrittenIntoTheStoreOnceEvenAfterAKill) {
  start();
  const std::string drafts = folder(kAlice, "Drafts");
  const std::string side = local_message(drafts, "m1", "saved by the client");
  ASSERT_EQ(sess->SyncFolder(drafts), 0u);
  EXPECT_EQ(subjects(store_folder(kAlice, "Drafts")),
            std::vector<std::string>{"saved by the client"});
  const std::string entryid = side_value(side, "entryid");
  ASSERT_FALSE(entryid.empty());
  EXPECT_FALSE(side_value(side, "storemark").empty());
  // A run killed after the store saved the message and before the side file kept its
  // entryid: the next run finds the message by its mark.
  set_side(side, "entryid", "");
  ASSERT_EQ(sess->SyncFolder(drafts), 0u);
  EXPECT_EQ(subjects(store_folder(kAlice, "Drafts")),
            std::vector<std::string>{"saved by the client"});
  EXPECT_EQ(side_value(side, "entryid"), entryid);
  // Matched from now on: nothing more happens.
  ASSERT_EQ(sess->SyncFolder(drafts), 0u);
  EXPECT_EQ(subjects(store_folder(kAlice, "Drafts")).size(), 1u);
  EXPECT_EQ(files_ending(drafts, ".eml.hdr").size(), 1u);
}

TEST_F(MapiSyncTest, DeletedFlagReachesTheStoreOnlyAtExpunge) {
  start();
  put_message(store_inbox(), "to delete", "x");
  ASSERT_EQ(sess->SyncFolder(inbox()), 0u);
  const auto sides = files_ending(inbox(), ".eml.hdr");
  ASSERT_EQ(sides.size(), 1u);
  const std::string side = inbox() + "/" + sides[0];
  set_side(side, "flags", "16");  // STORE +FLAGS (\Deleted): the client may still undo it
  ASSERT_EQ(sess->SyncFolder(inbox()), 0u);
  EXPECT_EQ(subjects(store_inbox()), std::vector<std::string>{"to delete"});
  EXPECT_TRUE(fs::exists(side));
  fs::rename(side, side + ".dlt");  // EXPUNGE
  ASSERT_EQ(sess->SyncFolder(inbox()), 0u);
  EXPECT_TRUE(subjects(store_inbox()).empty());
  EXPECT_TRUE(files_ending(inbox(), ".dlt").empty());
  EXPECT_TRUE(files_ending(inbox(), ".eml").empty());
}

TEST_F(MapiSyncTest, FailedEntryIdComparisonStopsTheFolderWithoutLosingAnything) {
  write_faults(fx, "IMAPISession::CompareEntryIDs Main 1 0x80004005\n");
  start();
  put_message(store_inbox(), "kept", "x");
  ASSERT_EQ(sess->SyncFolder(inbox()), 0u);
  const auto sides = files_ending(inbox(), ".eml.hdr");
  ASSERT_EQ(sides.size(), 1u);
  // The same message under other flag bytes: only CompareEntryIDs can tell.
  const std::string side = inbox() + "/" + sides[0];
  std::string id = side_value(side, "entryid");
  id[0] = id[0] == 'f' ? '0' : 'f';
  set_side(side, "entryid", id);
  EXPECT_EQ(sess->SyncFolder(inbox()), 0x80004005u);
  EXPECT_EQ(files_ending(inbox(), ".eml.hdr"), sides);
  EXPECT_EQ(files_ending(inbox(), ".eml").size(), 1u);
  // The next comparison succeeds: the copies match, nothing is downloaded again.
  EXPECT_EQ(sess->SyncFolder(inbox()), 0u);
  EXPECT_EQ(files_ending(inbox(), ".eml.hdr"), sides);
  EXPECT_EQ(files_ending(inbox(), ".eml").size(), 1u);
}

TEST_F(MapiSyncTest, MessageThatCannotBeConvertedIsSkippedUntilItCan) {
  write_faults(fx, "IMessage::OpenProperty bad 1 0x80004005\n");
  start();
  put_message(store_inbox(), "bad", "x");
  put_message(store_inbox(), "good", "y");
  EXPECT_EQ(sess->SyncFolder(inbox()), 0u);
  const auto first = files_ending(inbox(), ".eml");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(zvtest::slurp(inbox() + "/" + first[0]).find("Subject: good"), std::string::npos);
  EXPECT_EQ(sess->SyncFolder(inbox()), 0u);
  EXPECT_EQ(files_ending(inbox(), ".eml").size(), 2u);
}

TEST_F(MapiSyncTest, ArchivedMarkTravelsBothWays) {
  start();
  const std::string marked = put_message(store_inbox(), "marked", "x");
  {
    mapiwrap::EntryIdBuf id;
    SBinary bin{static_cast<ULONG>(marked.size()),
                reinterpret_cast<LPBYTE>(const_cast<char *>(marked.data()))};
    id.Assign(bin);
    ULONG type = 0;
    IMessage *m = nullptr;
    ASSERT_EQ(store_inbox()->OpenEntry(id.cb, id.eid(), nullptr, MAPI_BEST_ACCESS, &type,
                                       reinterpret_cast<LPUNKNOWN *>(&m)),
              S_OK);
    ASSERT_EQ(mapiwrap::SetArchived(m, 1), S_OK);
    m->Release();
  }
  put_message(store_inbox(), "plain", "y");
  ASSERT_EQ(sess->SyncFolder(inbox()), 0u);
  std::string plain_side;
  for (const std::string &s : files_ending(inbox(), ".eml.hdr")) {
    const std::string text = zvtest::slurp(inbox() + "/" + s.substr(0, s.size() - 4));
    const bool is_marked = text.find("Subject: marked") != std::string::npos;
    EXPECT_EQ(side_value(inbox() + "/" + s, "archived"), is_marked ? "1" : "") << s;
    if (!is_marked) plain_side = inbox() + "/" + s;
  }
  ASSERT_FALSE(plain_side.empty());
  // Opened locally: the mark goes to the store message.
  set_side(plain_side, "archived", "1");
  ASSERT_EQ(sess->SyncFolder(inbox()), 0u);
  mapiwrap::EntryIdBuf id;
  id.FromHex(side_value(plain_side, "entryid"));
  ULONG type = 0, mark = 0;
  IMessage *m = nullptr;
  ASSERT_EQ(store_inbox()->OpenEntry(id.cb, id.eid(), nullptr, MAPI_BEST_ACCESS, &type,
                                     reinterpret_cast<LPUNKNOWN *>(&m)),
            S_OK);
  EXPECT_EQ(mapiwrap::IsArchived(m, mark), S_OK);
  EXPECT_EQ(mark, 1u);
  m->Release();
}

}  // namespace
}  // namespace mapisess_test
