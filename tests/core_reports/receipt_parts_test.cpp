// Parts of delivery reports and receipts that need no keys: report fields and hash text,
// the receipt table and the packed buffer of the receipts dialog, the search for the sent
// message and for reports already sent, queueing a report, and receipts that are refused
// before any key is used.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/mime/nfmessage.h"
#include "core/open/openctx.h"
#include "core/reports/receipt_text.h"
#include "core/reports/recip_table.h"
#include "core/reports/report_find.h"
#include "core/shared/conf_file.h"
#include "core/shared/num_text.h"
#include "core/text/date_text.h"
#include "core_filing/session_fixture.h"
#include "store/outbound_queue.h"
#include "tmrui.h"

namespace fs = std::filesystem;
using zvtest::slurp;
using zvtest::write_text;

namespace {

// Joins the texts of error list 1 into one string, a line per entry, so that tests can search it
// with find() or print it on failure. A failed read gives an empty string, and an entry with a
// null text gives an empty line.
std::string stack1() {
  int32_t n = 0;
  ErrorEntry *e = nullptr;
  std::string out;
  if (ZMSTACK_Read(1, &n, &e, nullptr, nullptr) == 0)
    for (int32_t i = 0; i < n; ++i) out += std::string(e[i].text ? e[i].text : "") + "\n";
  return out;
}

// A key that cannot be read comes back as the marker "<missing>", so a test can tell an absent key
// from one that holds an empty string.
std::string get_s(const conf_file &cf, const char *section, const std::string &key) {
  std::string v = "<missing>";
  if (ZV_FAILED(cf.GetString(section, key.c_str(), v))) return "<missing>";
  return v;
}
// Same idea for numbers: 0xDEADBEEF stands for a key that cannot be read, since 0 is an ordinary
// value in these files. RecipTable "total" is compared with this marker to prove that no table was
// made.
uint32_t get_u(const conf_file &cf, const char *section, const std::string &key) {
  uint32_t v = 0xDEADBEEF;
  if (ZV_FAILED(cf.GetULONG(section, key.c_str(), &v))) return 0xDEADBEEF;
  return v;
}

// The address type is always "SMTP"; the size sums in the table test count on its 4 characters.
nfrecipient recip(const std::string &name, const std::string &address, int kind = 1) {
  nfrecipient r;
  r.name = name;
  r.address = address;
  r.addrtype = "SMTP";
  r.kind = kind;
  return r;
}

// One entry read back from the packed buffer.
struct Entry {
  RecipTableEntry head;
  std::string dname, email, etype;
};

// Walks the buffer entry by entry: a fixed head, then name, address and type, packed without gaps.
// The head's lengths include each string's closing NUL. For "Bob B", "b@test", "SMTP" they are 6,
// 7 and 5, so the next entry starts 18 bytes after the end of this head.
std::vector<Entry> unpack(const std::vector<uint8_t> &buf) {
  std::vector<Entry> out;
  size_t at = 0;
  while (at < buf.size()) {
    Entry e;
    EXPECT_LE(at + RECIP_TABLE_ENTRY_HEAD, buf.size());
    // Copied rather than cast, because an entry starts wherever the strings before it end and so
    // may not be aligned for the struct.
    std::memcpy(&e.head, buf.data() + at, RECIP_TABLE_ENTRY_HEAD);
    const char *s = reinterpret_cast<const char *>(buf.data() + at + RECIP_TABLE_ENTRY_HEAD);
    // One less than the stored length leaves out the NUL. An empty string still has length 1, so
    // the subtraction does not wrap for it.
    e.dname.assign(s, e.head.len1 - 1);
    EXPECT_EQ(s[e.head.len1 - 1], '\0');
    e.email.assign(s + e.head.len1, e.head.len2 - 1);
    EXPECT_EQ(s[e.head.len1 + e.head.len2 - 1], '\0');
    e.etype.assign(s + e.head.len1 + e.head.len2, e.head.len3 - 1);
    at += RECIP_TABLE_ENTRY_HEAD + e.head.len1 + e.head.len2 + e.head.len3;
    out.push_back(e);
  }
  // The walk must land exactly on the end: leftover bytes, or lengths that reach too far, show up
  // here.
  EXPECT_EQ(at, buf.size());
  return out;
}

// The function returns what stands between the label, with the blanks after it, and the next CR
// LF. It moves pos behind that CR LF, so repeated calls with the same pos read one field after
// another.
TEST(ReceiptText, GetNotificationField) {
  struct Case {
    std::string text, label, want;
    // Counted from the start of the text. In the first case: 6 for the line before, 2 for the
    // label, 3 blanks, 10 for the value with its trailing space, 2 for CR LF, together 23. When no
    // complete field is found pos stays where it was, here 0.
    size_t pos_after;
  } cases[] = {
      {"A: x\r\nB:  \tvalue one \r\nC", "B:", "value one ", 23},
      {"head\r\nLabel:", "Label:", "", 0},           // label at the very end
      {"Label: value", "Label:", "", 0},             // no CR LF after the value
      {"Label:   ", "Label:", "", 0},                // only blanks follow
      {"nothing here\r\n", "Label:", "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    size_t pos = 0;
    EXPECT_EQ(GetNotificationField(c.text, c.label, pos), c.want);
    EXPECT_EQ(pos, c.pos_after);
  }
  // Two fields with the same label: each call continues from the pos the last one left, and the
  // third finds nothing and leaves pos at the end of the text.
  const std::string two = std::string(receipt_text::kSenderLabel) + "a@x\r\n" +
                          receipt_text::kSenderLabel + "b@x\r\n";
  size_t pos = 0;
  EXPECT_EQ(GetNotificationField(two, receipt_text::kSenderLabel, pos), "a@x");
  EXPECT_EQ(GetNotificationField(two, receipt_text::kSenderLabel, pos), "b@x");
  EXPECT_EQ(GetNotificationField(two, receipt_text::kSenderLabel, pos), "");
  EXPECT_EQ(pos, two.size());
}

// Accepted are hex pairs parted by single spaces, with one trailing space allowed and the letter
// case kept. Other input gives an empty string instead of a partly cleaned one, even "AABB", which
// is hexadecimal but has no separators.
TEST(ReceiptText, RemoveHexSeparatorsKeepsOnlyHexPairs) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"AA BB", "AABB"},       {"", ""},           {"AA BB CC ", "AABBCC"},
               {"0f 1E a9", "0f1Ea9"},  {"ZZ/..", ""},      {"AA/BB", ""},
               {"AABB", ""},            {"AA BB\r\nX", ""}, {"AA  BB", ""}};
  for (const auto &c : cases) EXPECT_EQ(CSession::RemoveHexSeparators(c.in), c.out) << c.in;
}

class Receipts : public zvtest::SessionStore {
 protected:
  void SetUp() override {
    SessionStore::SetUp();
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Code that works through the global session gets the fixture's own one; this needs the base
    // SetUp to have run.
    g_pSess = session.get();
  }
  // Reverse order of SetUp: the global pointer is cleared before the base fixture is torn down, so
  // it never points at a session that is gone.
  void TearDown() override {
    g_pSess = nullptr;
    SessionStore::TearDown();
  }
  // A sent message file with its side file in folder; returns the side file's path.
  std::string sent_message(const std::string &folder, const std::string &name,
                           const std::string &hash, const std::string &recipients) {
    fs::create_directories(folder);
    const std::string eml = folder + "/" + name + ".eml";
    // The recipients appear only in this To line. The side file has just a Message section, so a
    // receipt table for this message has to take its addresses from here.
    write_text(eml, "From: A <a@test>\r\nTo: " + recipients +
                        "\r\nSubject: plan\r\nMIME-Version: 1.0\r\n\r\nbody\r\n");
    conf_file side;
    side.PutString("Message", "pathname", eml);
    side.PutULONG("Message", "uid", 1);
    side.PutULONG("Message", "flags", 0);
    side.PutULONG("Message", "size", 10);
    // An empty hash leaves the key out altogether instead of storing an empty value.
    if (!hash.empty()) side.PutString("Message", "hash", hash);
    EXPECT_EQ(side.Save((eml + ".hdr").c_str()), 0u);
    return eml + ".hdr";
  }
};

TEST_F(Receipts, RecipTableAndItsPackedBuffer) {
  nfmessage sent;
  // The three cases that matter to the table: a plain name, a name with a line break that would
  // split a line of the side file, and no name.
  sent.recips = {recip("Bob B", "b@test"), recip("Line\r\nbreak", "c@test", 2),
                 recip("", "d@test", 3)};
  conf_file side;
  ASSERT_EQ(session->CreateRecipTable(side, sent), 0u);
  EXPECT_EQ(get_u(side, "RecipTable", "total"), 3u);
  EXPECT_EQ(get_s(side, "RecipTable", "dname1"), "Line  break");  // one line in the file
  // Until a receipt arrives, the signing time is the date text of time 0; build turns it back into
  // 0.
  EXPECT_EQ(get_s(side, "RecipTable", "SignTime0"), imap_date_string(0));
  EXPECT_EQ(get_u(side, "RecipTable", "rtype2"), 0u);
  // Each entry is its three string lengths plus 35, which is 3 NULs and a 32-byte head: 50 + 56 +
  // 45 = 151. The second name keeps its 11 characters because CR and LF each become one space.
  const uint32_t want_size = (5 + 6 + 4 + 35) + (11 + 6 + 4 + 35) + (0 + 6 + 4 + 35);
  EXPECT_EQ(get_u(side, "RecipTable", "size"), want_size);

  // Result 2 is counted as a success and 1 as an error; entry 0 keeps 0 and is in neither count,
  // only in the total.
  side.PutULONG("RecipTable", "result1", 2);
  side.PutString("RecipTable", "SignTime1", imap_date_string(1765000000));
  side.PutULONG("RecipTable", "result2", 1);
  recip_table::table t;
  ASSERT_EQ(recip_table::build(side, 3, t), 0u);
  EXPECT_EQ(t.buffer.size(), want_size);
  EXPECT_EQ(t.counts.total, 3u);
  EXPECT_EQ(t.counts.errors, 1u);
  EXPECT_EQ(t.counts.successes, 1u);
  const std::vector<Entry> e = unpack(t.buffer);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].dname, "Bob B");
  EXPECT_EQ(e[0].email, "b@test");
  EXPECT_EQ(e[0].etype, "SMTP");
  EXPECT_EQ(e[0].head.len1, 6u);
  EXPECT_EQ(e[0].head.result, 0u);
  EXPECT_EQ(e[0].head.SignTime, 0);
  EXPECT_EQ(e[1].head.result, 2u);
  // A real signing time is shifted to local time for the dialog, while the 0 of an unanswered
  // entry stays 0.
  EXPECT_EQ(e[1].head.SignTime, adjust_local_time(1765000000));
  EXPECT_EQ(e[2].dname, "");
  EXPECT_EQ(e[2].head.len1, 1u);
  EXPECT_EQ(e[2].head.result, 1u);
}

// A side file changed by hand: a total above the entries present ends the read with the
// missing key's failure; a size key that is too small does not change the buffer, which
// follows the strings read.
TEST_F(Receipts, DamagedRecipTableIsReadWithinWhatIsThere) {
  nfmessage sent;
  sent.recips = {recip("Bob", "b@test"), recip("Carl", "c@test")};
  conf_file side;
  ASSERT_EQ(session->CreateRecipTable(side, sent), 0u);
  side.PutULONG("RecipTable", "size", 3);
  side.PutString("RecipTable", "dname0", std::string(5000, 'x'));
  recip_table::table t;
  ASSERT_EQ(recip_table::build(side, 2, t), 0u);
  const std::vector<Entry> e = unpack(t.buffer);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].dname.size(), 5000u);
  EXPECT_EQ(e[1].email, "c@test");
  // Only entries 0 and 1 exist, so the read stops at the missing name of entry 2, and the error
  // list names the call that failed.
  EXPECT_TRUE(ZV_FAILED(recip_table::build(side, 5, t)));
  EXPECT_NE(stack1().find("cf.GetString(dname)"), std::string::npos);
  // The largest 32-bit total must end in a failure too: the number passed in is no proof of how
  // many entries there are.
  EXPECT_TRUE(ZV_FAILED(recip_table::build(side, 0xFFFFFFFFu, t)));
}

TEST_F(Receipts, ShowNotificationStatusMakesTheTableAndTheDialogAcceptsItsBuffer) {
  const std::string sent_folder = root("a@test") + "/Sent";
  const std::string side_path =
      sent_message(sent_folder, "m1", "AA BB", "Bob <b@test>, Carl <c@test>");
  openctx ctx;
  imapmes record;
  record.set_fname(side_path);
  ctx.record = &record;
  ctx.archive = 1;
  // Bit 0x8 is the request for receipts. The last part of this test drops it, keeps 0x2, and
  // expects no table.
  ctx.codec.flags = 0x8 | 0x2;
  conf_file side(side_path.c_str());
  ASSERT_EQ(session->ShowNotificationStatus(&ctx, side), 0u) << stack1();
  EXPECT_EQ(get_u(side, "RecipTable", "total"), 2u);
  EXPECT_EQ(get_s(side, "RecipTable", "email1"), "c@test");
  EXPECT_EQ(get_u(side, "RecipTable", "result0"), 0u);

  // A damaged buffer is refused by the dialog (Cancel): the table must never produce one.
  side.PutString("RecipTable", "etype1", std::string(300, 'T'));
  EXPECT_EQ(session->ShowNotificationStatus(&ctx, side), 0u) << stack1();

  // Not asked for receipts, or not in Sent: nothing is read or made.
  ctx.codec.flags = 0x2;
  // Read afresh from disk, and its table section is deleted in case an earlier call saved one; a
  // table found afterwards could only come from the next call.
  conf_file other(side_path.c_str());
  other.DeleteSection("RecipTable");
  EXPECT_EQ(session->ShowNotificationStatus(&ctx, other), 0u);
  EXPECT_EQ(get_u(other, "RecipTable", "total"), 0xDEADBEEFu);
}

// The search goes down through subfolders but skips those whose name begins with a dot. It
// compares hashes without regard to letter case and returns the path of the side file, not of the
// message. 0 means found, 1 not found.
TEST_F(Receipts, FindMesInSentfolderSearchesSubFolders) {
  const std::string sent = root("a@test") + "/Sent";
  sent_message(sent, "top", "11 22", "b@test");
  const std::string deep = sent_message(sent + "/Projects/2026", "deep", "aa bb cc", "b@test");
  fs::create_directories(sent + "/.hidden");
  sent_message(sent + "/.hidden", "h", "DD EE", "b@test");
  std::string found;
  EXPECT_EQ(session->FindMesInSentfolder(sent, "AA BB CC", found), 0u);
  EXPECT_EQ(found, deep);
  EXPECT_EQ(session->FindMesInSentfolder(sent, "DD EE", found), 1u);
  EXPECT_EQ(session->FindMesInSentfolder(sent, "33 44", found), 1u);
}

// The result is the index of the first recipient, in the message's order, that matches one of the
// addresses, ignoring case: "b@test" gives 1 through "B@Test", not 2. Since 0 is a valid index, no
// match is reported by an error code.
TEST_F(Receipts, FindNotificationSenderTakesTheFirstMatchingRecipient) {
  nfmessage sent;
  sent.recips = {recip("", "x@test"), recip("", "B@Test"), recip("", "b@test")};
  EXPECT_EQ(session->FindNotificationSender(sent, {"z@test", "b@test"}), 1u);
  EXPECT_EQ(session->FindNotificationSender(sent, {"x@test"}), 0u);
  EXPECT_EQ(session->FindNotificationSender(sent, {"q@test"}), 0xE0640002u);
}

TEST_F(Receipts, SaveReportQueuesMessageAndSideFile) {
  nfmessage report;
  // Written as it is, this address would open a second [Message] section in the side file. The
  // "from" value checked below shows CR and LF turned into two spaces, all on one line.
  report.senderaddr = "b@test\r\n[Message]";
  report.recips = {recip("A", "a@test")};
  const std::string text = "Subject: r\r\n\r\nbody\r\n";
  // Read before the call, because the queued file's name carries the next counter value, before +
  // 1, in hexadecimal.
  const uint32_t before = g_outbound_counter.load();
  ASSERT_EQ(session->SaveReport(report, text.data(), static_cast<uint32_t>(text.size())), 0u)
      << stack1();
  std::vector<std::string> emls;
  // The side file ends in ".eml.hdr", so its extension is ".hdr" and only the message itself is
  // collected.
  for (const auto &e : fs::directory_iterator(cfg->out_folder))
    if (e.path().extension() == ".eml") emls.push_back(e.path().string());
  ASSERT_EQ(emls.size(), 1u);
  const std::string suffix = "-" + ULongToHexStr(before + 1) + ".eml";
  EXPECT_EQ(emls[0].substr(emls[0].size() - suffix.size()), suffix);
  EXPECT_EQ(emls[0].rfind(cfg->out_folder + cfg->hostname + "-", 0), 0u);
  EXPECT_EQ(slurp(emls[0]), text);
  conf_file side((emls[0] + ".hdr").c_str());
  EXPECT_EQ(get_s(side, "Message", "pathname"), emls[0]);
  EXPECT_EQ(get_u(side, "Message", "size"), text.size());
  EXPECT_EQ(get_u(side, "Message", "report"), 1u);
  EXPECT_EQ(get_s(side, "addresses", "from"), "FROM: <b@test  [Message]>");
  EXPECT_EQ(get_s(side, "addresses", "to0"), "to:<a@test>");
  EXPECT_EQ(get_u(side, "addresses", "recipients_total"), 1u);
}

// A report is recognised by its file name, which holds the hash without spaces: "AA BB CC" matches
// r.AABBCC.eml, in either letter case. A hash that is empty or not hexadecimal gives 1, the same
// answer as a report already there, and never becomes part of a file search.
TEST_F(Receipts, FindReportInUsesOnlyHexHashes) {
  const std::string deleted = root("b@test") + "/Deleted";
  write_text(deleted + "/r.AABBCC.eml", "x");
  openctx ctx;
  imapmes record;
  record.set_fname(root("b@test") + "/INBOX/m.eml.hdr");
  ctx.record = &record;
  ctx.session = g_pSess;
  struct Case {
    const char *hash;
    int want;
  } cases[] = {{"AA BB CC", 1}, {"aa bb cc", 1}, {"DD EE", 0}, {"", 1}, {"*", 1}, {"../..", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hash);
    std::strcpy(ctx.hash, c.hash);
    EXPECT_EQ(FindReportIn(&ctx, deleted), c.want);
  }
  // The same hash is asked for twice. IsReportSent answers 0 until a file with DDEE in its name
  // lies in the Sent folder of the record's user.
  std::strcpy(ctx.hash, "DD EE");
  EXPECT_EQ(IsReportSent(&ctx), 0);
  write_text(root("b@test") + "/Sent/x.DDEE.eml", "x");
  EXPECT_EQ(IsReportSent(&ctx), 1);
}

// Receipts that arrive plain or with a hash that is not hexadecimal change nothing and are
// recorded for the event log.
TEST_F(Receipts, UnprovenReceiptsChangeNothing) {
  const std::string sent = root("a@test") + "/Sent";
  const std::string side_path = sent_message(sent, "m1", "AA BB", "Bob <b@test>");
  const std::string before = slurp(side_path);
  openctx ctx;
  imapmes record;
  record.set_fname(root("a@test") + "/INBOX/r.eml.hdr");
  ctx.record = &record;
  // The text claims a successful check, the kind of report that needs proof by signature.
  const std::string head = std::string(receipt_text::kVerified) + receipt_text::kSenderLabel +
                           "b@test\r\n" + receipt_text::kHashLabel;
  struct Case {
    std::string text;
    uint32_t flags;
    const char *logged;
  } cases[] = {{head + " AA BB\r\n", 0, "not protected with a correct signature"},
               {head + " AA BB\r\n", 0x2, "not protected with a correct signature"},
               {head + " ../../AA\r\n", 0x2, "not hexadecimal"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.logged);
    // The error list and ctx.report are reset in each round, so the logged text and the 1 expected
    // below must come from this call. The last two cases differ only in the hash, yet log
    // different reasons: the form of the hash is checked before the signature is.
    ZMSTACK_Clear(3);
    ctx.report = 0;
    ctx.codec.flags = c.flags;
    EXPECT_TRUE(ZV_FAILED(session->NotifySentMes(&ctx, c.text)));
    EXPECT_EQ(ctx.report, 1);  // no report is made about a report
    EXPECT_NE(stack1().find(c.logged), std::string::npos) << stack1();
    EXPECT_EQ(slurp(side_path), before);
  }
}

}  // namespace
