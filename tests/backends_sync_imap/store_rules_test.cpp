// Store rules on a local folder alone: reading side files, matching, path checks.
#include <gtest/gtest.h>

#include "backends/sess/sync_store.h"
#include "core/shared/conf_file.h"
#include "support/scratch.h"
#include "zcom_base.h"

// A round trip through the disk: one conf_file writes the keys and a second one, opened from the
// side file's path, supplies what read_side_common puts into the entry. The entry's fname is the
// path of the side file passed in, not the pathname key inside it, which names the message file.
TEST(StoreRules, ReadsTheSharedPartOfASideFile) {
  zvtest::ScratchDir dir;
  const std::string side = dir.path() + "/a.eml.hdr";
  {
    conf_file cf;
    cf.PutString("Message", "pathname", dir.path() + "/a.eml");
    cf.PutULONG("Message", "size", 12);
    cf.PutULONG("Message", "crflags", 3);
    cf.PutString("Message", "entryid", "17");
    ASSERT_EQ(cf.Save(side.c_str()), 0u);
  }
  lsyncfmes e;
  conf_file cf(side.c_str());
  bool has_id = false;
  EXPECT_EQ(sync_store::read_side_common(e, cf, side, "limapfmes C-tor", has_id), 0);
  EXPECT_TRUE(has_id);
  EXPECT_EQ(e.m_sUid, "17");
  EXPECT_EQ(e.size, 12u);
  EXPECT_EQ(e.crflags, 3u);
  EXPECT_EQ(e.fname, side);
}

// The rules on a real local folder of the session (no server needed).
#include <filesystem>

#include "core/crypto/cryptoctx.h"
#include "sync_fixture.h"

namespace {

// No test here starts Dovecot. SetUp leaves a prepared pass on an empty local INBOX, and the tests
// then change its input_flags and crypto to choose which rule applies.
class StoreRulesFolder : public synctest::SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    // GTEST_SKIP in the base SetUp returns from that function only, so without this check the code
    // below would go on with a null sess.
    if (IsSkipped()) return;
    inbox = folder("INBOX");
    ASSERT_EQ(sess->CreateLocalFolder(inbox, false), 0u);
    // The order matters: the folder is made on disk, the registry is read again from disk, and
    // only then is the pass prepared on it.
    reload();
    ASSERT_EQ(sync_store::prepare(*sess, inbox, synctest::kUser, "test", pass), 0u);
  }
  // A stored visible message with the given protection flags; its side file path.
  std::string visible(const std::string &name, uint32_t crflags) {
    const std::string eml = inbox + "/" + name + ".eml";
    synctest::write_text(eml, synctest::message(1));
    conf_file cf;
    cf.PutString("Message", "pathname", eml);
    cf.PutString("Message", "InternalDate", " 4-Mar-2024 10:00:00 +0300");
    // A nominal size, not the length of the text; the tests that use this helper look at names,
    // listing and crflags.
    cf.PutULONG("Message", "size", 10);
    cf.PutULONG("Message", "flags", 1);
    cf.PutULONG("Message", "crflags", crflags);
    cf.PutString("Message", "entryid", "5");
    cf.PutULONG("Message", "uid", 1);
    EXPECT_EQ(cf.Save((eml + ".hdr").c_str()), 0u);
    return eml + ".hdr";
  }
  // Reads the entry anew from the given path. Hiding renames the side file, so the caller passes
  // the current name, with .hid when hidden, and the rules act on that name.
  lsyncfmes entry_of(const std::string &side) {
    lsyncfmes e;
    conf_file cf(side.c_str());
    bool has = false;
    sync_store::read_side_common(e, cf, side, "test", has);
    return e;
  }
  std::string inbox;
  sync_store::folder_pass pass;
};

}  // namespace

TEST_F(StoreRulesFolder, HideNeedsACryptoContextAndRestoreFollowsTheInputFlags) {
  const std::string plain = visible("plain", 0), sealed = visible("sealed", 3);
  pass.input_flags = sync_store::kInputHideUnencrypted;
  EXPECT_FALSE(sync_store::apply_hide_rule(pass, entry_of(plain))) << "no crypto context";
  cryptoctx ctx(cfg.get());
  ctx.email = synctest::kUser;
  pass.crypto = &ctx;
  // Context and flag are both present now, so crflags decide: 3 keeps this message visible, while
  // 0 lets the next one be hidden.
  EXPECT_FALSE(sync_store::apply_hide_rule(pass, entry_of(sealed)));
  EXPECT_TRUE(sync_store::apply_hide_rule(pass, entry_of(plain)));
  EXPECT_TRUE(std::filesystem::exists(plain + ".hid"));
  EXPECT_FALSE(std::filesystem::exists(plain));
  // Still asked to hide: stays hidden; once the flags no longer ask, it comes back listed.
  EXPECT_EQ(sync_store::apply_restore_rule(pass, entry_of(plain + ".hid")), 0u);
  // The restore rule returns 0 whether it leaves the file hidden or brings it back, so only the
  // file names tell the two outcomes apart.
  EXPECT_TRUE(std::filesystem::exists(plain + ".hid"));
  pass.input_flags = 0;
  pass.crypto = nullptr;  // restoring does not look at the context
  EXPECT_EQ(sync_store::apply_restore_rule(pass, entry_of(plain + ".hid")), 0u);
  EXPECT_TRUE(std::filesystem::exists(plain));
  syncmbox box(inbox);
  bool listed = false;
  for (const auto &r : box.entry().ib.m_messages) listed |= r.fname() == plain;
  EXPECT_TRUE(listed);
}

TEST_F(StoreRulesFolder, DownloadIsStoredMessageFirstAndListed) {
  const std::string text = synctest::message(4);
  sync_store::store_outcome outcome;
  ASSERT_EQ(sync_store::store_download(pass, text.data(), static_cast<uint32_t>(text.size()), "42",
                                       kFlagRecent, false, outcome),
            0u);
  EXPECT_EQ(outcome, sync_store::store_outcome::kStored);
  auto local = local_messages("INBOX");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].text, text);
  EXPECT_EQ(local[0].entryid, "42");
  EXPECT_EQ(local[0].eml + ".hdr", local[0].side);
  const std::string side = peers::read_file(local[0].side);
  const char *keys[] = {"pathname", "InternalDate", "size", "flags", "crflags", "entryid", "uid"};
  size_t at = 0;
  for (const char *k : keys) {
    // The leading newline ties the match to the start of a line; without it, "flags" could also be
    // found inside "crflags". Each position must be greater than the last, which proves the order
    // of the keys.
    size_t p = side.find(std::string("\n") + k);
    ASSERT_NE(p, std::string::npos) << k;
    EXPECT_GT(p, at) << k << " out of order";
    at = p;
  }
  // The Date header of message(4) is 10:04:00 +0300, stored as UTC: 10:04 less three hours is
  // 07:04. The leading blank pads the one-digit day.
  EXPECT_NE(side.find(" 4-Mar-2024 07:04:00 -0000"), std::string::npos) << side;
  syncmbox box(inbox);
  EXPECT_EQ(box.entry().ib.m_messages.size(), 1u);
  EXPECT_EQ(box.entry().ib.first_unseen(), 1u);
  EXPECT_TRUE(files_with("INBOX", ".prefetch").empty());
}

TEST_F(StoreRulesFolder, OrphanSweepKeepsWhatASideFileStillNames) {
  auto put = [&](const std::string &name) { synctest::write_text(inbox + "/" + name, "x"); };
  put("alone.eml");
  put("tomb.eml");
  // A tombstone does not keep its message file, but must itself survive the sweep: a later pass
  // needs it to delete the server's copy.
  put("tomb.eml.hdr.dlt");
  put("hidden.eml");
  put("hidden.eml.hdr.hid");
  put("damaged.eml");
  put("damaged.eml.hdr.damaged");
  put("cut.eml");  // killed while its side file was being written
  put("cut.eml.hdr.tmpA1b2C3");
  visible("shown", 0);
  // The side files put above hold just "x", so what is kept or removed here follows from the file
  // names, not from any keys.
  sync_store::orphan_sweep(pass);
  EXPECT_FALSE(std::filesystem::exists(inbox + "/alone.eml"));
  EXPECT_FALSE(std::filesystem::exists(inbox + "/cut.eml"));
  EXPECT_FALSE(std::filesystem::exists(inbox + "/cut.eml.hdr.tmpA1b2C3"));
  EXPECT_FALSE(std::filesystem::exists(inbox + "/tomb.eml"));
  EXPECT_TRUE(std::filesystem::exists(inbox + "/tomb.eml.hdr.dlt"));
  EXPECT_TRUE(std::filesystem::exists(inbox + "/hidden.eml"));
  EXPECT_TRUE(std::filesystem::exists(inbox + "/damaged.eml"));
  EXPECT_TRUE(std::filesystem::exists(inbox + "/shown.eml"));
}

// A component is one name, while a relative path may join several with "/": "a/b" fails the first
// check and passes the second. An empty segment, as in "a//b", fails both, and bytes above 0x7F
// are accepted by both.
TEST(StoreRules, PathChecksRefuseWhatCouldLeaveTheFolder) {
  struct {
    const char *name;
    bool component, relative;
  } cases[] = {{"INBOX", true, true},  {"a/b", false, true},
               {"..", false, false},   {".", false, false},
               {"", false, false},     {"a/../b", false, false},
               {"a\\b", false, false}, {"a\x01", false, false},
               {"a//b", false, false}, {"\xCF\xE0\xEF\xEA\xE0", true, true}};
  for (const auto &c : cases) {
    EXPECT_EQ(sync_store::safe_component(c.name), c.component) << c.name;
    EXPECT_EQ(sync_store::safe_relative_path(c.name), c.relative) << c.name;
  }
  EXPECT_TRUE(sync_store::safe_hex("A1b2"));
  // A blank is refused here, yet the receipt test expects "AA BB 0C" to become AABB0C, so
  // store_download has to drop the blanks before the hash can count as hex.
  EXPECT_FALSE(sync_store::safe_hex("A1 B2"));
  EXPECT_FALSE(sync_store::safe_hex("../x"));
  EXPECT_FALSE(sync_store::safe_hex(""));
}

TEST_F(StoreRulesFolder, ReceiptsAreNamedByTheirHashOnlyWhenItIsHex) {
  struct {
    const char *hash, *suffix;
  } cases[] = {{"AA BB 0C", ".AABB0C.eml"}, {"../../x", ".eml"}, {"A/B/C", ".eml"}};
  for (const auto &c : cases) {
    const std::string text = "From: a@test\r\nX-TmrNotif-Hash: " + std::string(c.hash) +
                             "\r\nSubject: r\r\n\r\nreceipt\r\n";
    sync_store::store_outcome outcome;
    // c is a reference into the array, so &c - cases is the row's index and the rows get the entry
    // ids 1, 2 and 3.
    ASSERT_EQ(
        sync_store::store_download(pass, text.data(), static_cast<uint32_t>(text.size()),
                                   std::to_string(&c - cases + 1), kFlagRecent, true, outcome),
        0u);
    bool found = false;
    for (const auto &m : local_messages("INBOX")) {
      // Messages of earlier rows stay in the folder. The text contains the row's hash, so
      // comparing texts picks out this row's message.
      if (m.text != text) continue;
      found = true;
      const std::string tail = m.eml.substr(m.eml.size() - std::strlen(c.suffix));
      EXPECT_EQ(tail, c.suffix) << m.eml;
      EXPECT_EQ(m.eml.find("/../"), std::string::npos);
      // Catches a hash used as a path without any "..": a name ending in ".A/B/C.eml" would have a
      // parent directory below inbox instead of inbox itself.
      EXPECT_EQ(std::filesystem::path(m.eml).parent_path().string(), inbox);
    }
    EXPECT_TRUE(found) << c.hash;
  }
}
