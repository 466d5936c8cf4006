// Opening of received messages with real GOST keys: the IMAP read pass serves the cleartext,
// the show-results pass records the first opening and shows the result with no lock held,
// failures leave the stored message as it was, and rewrites keep what the store must keep.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>

#include "core/crypto/cryptoctx.h"
#include "core/mime/mfmessage.h"
#include "core/open/open_dialogs.h"
#include "core/open/openctx.h"
#include "core/process_globals.h"
#include "open_fixture.h"
#include "support/scratch.h"
#include "zcom.h"

using namespace open_test;

namespace {

// A parse failure is recorded but does not stop the test, so the caller may go on with a message
// that is only partly filled.
nfmessage parse(const std::string &text) {
  nfmessage m;
  mfmessage mfm(text);
  EXPECT_EQ(mfm.mf2nf(m), 0u);
  return m;
}

// Builds a message that holds the file names of plain and no data, so that file_named can answer
// whether the sender attached a given name.
nfmessage plain_files(const Plain &plain) {
  nfmessage m;
  for (const File &f : plain.files) {
    m.atts.emplace_back();
    m.atts.back().allocSimple();
    m.atts.back().simple->filename = f.name;
  }
  return m;
}

// The match is exact, letter case included, and the first hit wins. An attached message has no
// simple part and is skipped. The pointer leads into m and is good only while m lives.
const nfattSimple *file_named(const nfmessage &m, const std::string &name) {
  for (const nfatt &a : m.atts)
    if (a.simple && a.simple->filename == name) return a.simple;
  return nullptr;
}

// What the result sheet saw, and whether the locks were free while it was up.
struct SheetSpy {
  std::atomic<int> calls{0};
  std::atomic<int> answer{0};  // 0: the UI module's own answer
  std::atomic<bool> crypto_free{false};
  std::atomic<bool> folder_free{false};
  std::atomic<int> ui_answer{0};
  // Starts at a value other than 0, so a test expecting 0 passes only if the sheet was really
  // given a result; a null result leaves it as it is.
  std::atomic<int32_t> status_sign{-7};
  std::string folder;
  std::string expunge;  // side file made a deletion marker while the sheet is up
  // Not owned. When null, the lock check is skipped and crypto_free stays false.
  cryptoctx *crypto = nullptr;
};
// The hooks are plain function pointers with no room for user data, so the running test's spy is
// reached through this global. It is set only between SetUp and TearDown.
SheetSpy *g_spy = nullptr;
std::atomic<int> g_error_boxes{0};

// A lock is free when another thread can take it at once.
template <class M>
bool free_elsewhere(M &m) {
  // The attempt has to come from another thread: the thread that holds a recursive mutex could
  // take it again, and trying a plain mutex one already holds is undefined. get() waits for the
  // answer, so the reference to m stays good throughout.
  return std::async(std::launch::async, [&m] {
           if (!m.try_lock()) return false;
           m.unlock();
           return true;
         }).get();
}

// Stands in for the result sheet and runs in the middle of an opening, which makes it the place to
// look at the locks and to change the store behind the opening's back. It needs g_spy to be set.
int spy_sheet(HWND owner, MHA_CTX *context, const MHA_RESULT *result, DWORD flags) {
  SheetSpy &s = *g_spy;
  ++s.calls;
  if (s.crypto) s.crypto_free = free_elsewhere(s.crypto->lock());
  {
    // The registry lock keeps pos usable during the check. The helper thread tries only the
    // folder's own lock, so waiting for it here cannot deadlock. A folder that is not in the list
    // counts as not free.
    std::lock_guard<std::recursive_mutex> reg(gw::g_cs_glelist);
    gle::position pos = gle::find(s.folder);
    s.folder_free = gle_valid(pos) && free_elsewhere(pos->cs());
  }
  if (result) s.status_sign = result->StatusSign;
  if (!s.expunge.empty()) {  // what an IMAP EXPUNGE does meanwhile
    std::lock_guard<std::recursive_mutex> reg(gw::g_cs_glelist);
    gle::position pos = gle::find(s.folder);
    // Registry lock first, then the folder lock, and the rename happens under both. The contents
    // of the side file survive under the .dlt name, where a test can still read them.
    std::lock_guard<std::recursive_mutex> folder(pos->cs());
    std::rename(s.expunge.c_str(), (s.expunge + ".dlt").c_str());
  }
  s.ui_answer = TMR_UIShowResult(owner, context, result, flags);  // headless: logged
  // A nonzero answer overrides the UI module, which is still called so that its own answer is
  // recorded. With answer 0 the opening gets ui_answer.
  return s.answer ? s.answer.load() : s.ui_answer.load();
}

ResultCode count_error_box(HWND, int) {
  ++g_error_boxes;
  return 0;
}

// Each test gets a new fixture, hence its own gateway and spy. The two hooks are process-wide, so
// they are put in place and taken back around every test.
class Opening : public ::testing::Test {
 protected:
  void SetUp() override {
    spy_.folder = gw_.folder(kBob, "INBOX");
    spy_.crypto = FindCryptoContext(kBob);
    // Set before the hooks are installed, because spy_sheet dereferences it without a check.
    // TearDown goes the other way: hooks back first, then the pointer cleared.
    g_spy = &spy_;
    g_error_boxes = 0;
    open_ui::show_result = &spy_sheet;
    open_ui::print_error = &count_error_box;
  }
  void TearDown() override {
    open_ui::show_result = &TMR_UIShowResult;
    open_ui::print_error = &RXPrintError;
    g_spy = nullptr;
  }
  // bob's copy of a message from alice, stored in his INBOX.
  imapmes receive(const std::string &name, uint32_t flags, uint32_t encode = 3,
                  const Plain &plain = Plain(), const std::string &container = "smime.p7m") {
    // flags are the stored record's flags, such as kFlagSeen, while encode goes to the package. In
    // encode, 1 encrypts and 2 signs, so the default 3 does both.
    return gw_.store(gw_.folder(kBob, "INBOX"), name,
                     gw_.protected_mime(kAlice, kBob, plain, encode, container), flags);
  }
  // Runs the show-results pass directly on the calling thread for one queue item, so its effects
  // can be checked as soon as it returns.
  uint32_t show_results(const imapmes &record) {
    shresitem item;
    item.folder = gw_.folder(kBob, "INBOX");
    item.record = record;
    return showres_read_file(item);
  }

  // Declared before spy_, so it is built first and destroyed last; the context pointer kept in
  // spy_ does not outlive it.
  Gateway gw_;
  SheetSpy spy_;
};

TEST_F(Opening, ReadPassServesTheCleartextOfWhatTheSenderWrote) {
  Plain plain;
  // The length is given because the data starts with a zero byte and would otherwise become an
  // empty string. The eight bytes are 00, 01, FF, CR, LF, 80 and two letters z, which catches text
  // conversion or line-end changes on the way.
  plain.files.push_back({"data.bin", std::string("\x00\x01\xFF\r\n\x80zz", 8), ""});
  imapmes r = receive("m1", 0, 3, plain);
  const std::string stored = zvtest::slurp(r.pathname());
  std::string text = stored, decoded;
  // The last argument 0 makes this the read pass; the tests of the interactive pass give 1.
  ASSERT_EQ(InProc(text, decoded, &r, 0), 0u) << stack_texts(1);
  ASSERT_FALSE(decoded.empty());
  nfmessage m = parse(decoded);
  EXPECT_EQ(m.textbody, plain.body);
  EXPECT_EQ(m.subject, gw_.cfg->subject_prefix + plain.subject);
  EXPECT_EQ(m.senderaddr, kAlice);
  for (const File &f : plain.files) {
    const nfattSimple *a = file_named(m, f.name);
    ASSERT_NE(a, nullptr) << f.name;
    EXPECT_EQ(a->data, f.data) << f.name;
  }
  for (const nfatt &a : m.atts) {  // besides them only the record of the files' signatures
    // The list of names is a temporary that dies with this condition, so the pointer found in it
    // is only tested for null and not kept.
    if (a.simple && !file_named(plain_files(plain), a.simple->filename)) {
      EXPECT_EQ(a.simple->filename, "TMRSIGN.TMS");
    }
  }
  // Read pass: hash and protection recorded, nothing else; no dialog, no rewrite.
  EXPECT_EQ(zvtest::slurp(r.pathname()), stored);
  EXPECT_EQ(text, stored);
  EXPECT_FALSE(side_string(r.fname(), "hash").empty());
  EXPECT_EQ(side_number(r.fname(), "crflags"), 3u);
  // 0xFFFFFFFF means the key is missing: serving the cleartext to a reader does not count as the
  // first opening.
  EXPECT_EQ(side_number(r.fname(), "archived"), 0xFFFFFFFFu);
  EXPECT_EQ(spy_.calls, 0);
}

// The outer header travels unprotected: someone on the way may put another sender over a
// genuine signed package. The reader sees the sender the signature vouches for.
TEST_F(Opening, ReaderSeesTheSignedSenderNotAnotherPutOverThePackage) {
  // With 2 and 3 there is a signature, so alice is served. With 1 the package is only encrypted,
  // nothing vouches for a sender, and the outer From stays.
  struct Row {
    uint32_t encode;
    const char *shown;  // address of the From served
  } rows[] = {{2, kAlice}, {3, kAlice}, {1, "carol@test.local"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.encode);
    const std::string text = with_outer_from(gw_.protected_mime(kAlice, kBob, Plain(), row.encode),
                                             "From: Carol <carol@test.local>");
    ASSERT_FALSE(text.empty());
    // Makes sure the replaced From is what a parser reads before the opening; otherwise the signed
    // rows would pass without proving anything.
    ASSERT_EQ(parse(text).senderaddr, "carol@test.local");
    imapmes r =
        gw_.store(gw_.folder(kBob, "INBOX"), "forged" + std::to_string(row.encode), text, 0);
    std::string in = text, decoded;
    ASSERT_EQ(InProc(in, decoded, &r, 0), 0u) << stack_texts(1);
    nfmessage m = parse(decoded);
    EXPECT_EQ(m.senderaddr, row.shown);
    EXPECT_EQ(m.sendername, row.shown == std::string(kAlice) ? "Alice" : "Carol");
  }
}

// Success with an empty decoded is how InProc says there was nothing to open, which callers must
// tell apart from a failure code. The container name is compared with letter case, so SMIME.P7M is
// left alone while smime.p7m is opened.
TEST_F(Opening, MessagesThatAreNotOpenedGiveNoCleartext) {
  Plain two;
  two.files.push_back({"second.txt", "x", ""});
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"plain message", gw_.plain_mime(kAlice, kBob, Plain())},
      {"two plain files", gw_.plain_mime(kAlice, kBob, two)},
      {"no attachment", "From: a@test.local\r\nSubject: hi\r\n\r\nbody\r\n"},
      {"container name in capitals", gw_.protected_mime(kAlice, kBob, Plain(), 3, "SMIME.P7M")},
      {"empty text", ""},
  };
  for (const Case &c : cases) {
    imapmes r = gw_.store(gw_.folder(kBob, "INBOX"), "n", c.text, 0);
    // Starts with old content to show that InProc empties the output even when it opens nothing.
    // The last argument 1 asks for the interactive pass, and still no sheet comes up.
    std::string text = c.text, decoded = "stale";
    EXPECT_EQ(InProc(text, decoded, &r, 1), 0u) << c.what << stack_texts(1);
    EXPECT_TRUE(decoded.empty()) << c.what;
    EXPECT_EQ(side_number(r.fname(), "archived"), 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(zvtest::slurp(r.pathname()), c.text) << c.what;
  }
  EXPECT_EQ(spy_.calls, 0);
}

TEST_F(Opening, PassedOnUnprocessedSettingLeavesSmimeButOpensTheOwnContainer) {
  gw_.set("InputMessageFlags", 0x1000);
  imapmes smime = receive("s", 0);
  // The same kind of package as the one before, under another attachment name. The name alone
  // decides that this one is opened despite the setting.
  imapmes own = receive("o", 0, 3, Plain(), "tmr$vlzh.zdt");
  std::string text = zvtest::slurp(smime.pathname()), decoded;
  EXPECT_EQ(InProc(text, decoded, &smime, 0), 0u);
  EXPECT_TRUE(decoded.empty());
  text = zvtest::slurp(own.pathname());
  EXPECT_EQ(InProc(text, decoded, &own, 0), 0u) << stack_texts(1);
  EXPECT_EQ(parse(decoded).textbody, Plain().body);
}

TEST_F(Opening, ShowResultsPassRecordsTheFirstOpeningAndShowsTheResultWithNoLockHeld) {
  imapmes r = receive("m2", 0);
  const std::string stored = zvtest::slurp(r.pathname());
  ASSERT_EQ(show_results(r), 0u) << stack_texts(1);
  EXPECT_EQ(side_number(r.fname(), "archived"), 1u);
  EXPECT_FALSE(side_string(r.fname(), "hash").empty());
  EXPECT_EQ(side_number(r.fname(), "crflags"), 0x13u) << "first opening in INBOX adds 0x10";
  EXPECT_EQ(spy_.calls, 1);
  EXPECT_EQ(spy_.ui_answer, TMRUI_INVALID_PARAMETER) << "the UI module logs it headless";
  // Differs from the spy's starting value only when a result was passed to the sheet.
  EXPECT_EQ(spy_.status_sign, 0) << "the sheet got the decode result";
  EXPECT_TRUE(spy_.crypto_free) << "crypto-context lock held through the dialog";
  EXPECT_TRUE(spy_.folder_free) << "folder lock held through the dialog";
  EXPECT_EQ(zvtest::slurp(r.pathname()), stored);

  // A message queued because the client set \Seen is opened without a dialog.
  imapmes seen = receive("m3", kFlagSeen);
  ASSERT_EQ(show_results(seen), 0u);
  EXPECT_EQ(side_number(seen.fname(), "archived"), 1u);
  // Still the one call from the first message: the \Seen one was recorded as opened but added no
  // sheet.
  EXPECT_EQ(spy_.calls, 1);
}

TEST_F(Opening, QueuedMessageThatWentAwayIsLeftAlone) {
  imapmes r = receive("gone", 0);
  // Only the side file goes away; the message text stays. The pass must take the missing side file
  // as the sign that the message is gone, and report success, not an error.
  ASSERT_EQ(std::rename(r.fname().c_str(), (r.fname() + ".hid").c_str()), 0);
  EXPECT_EQ(show_results(r), 0u);
  EXPECT_EQ(spy_.calls, 0);
  EXPECT_EQ(side_number(r.fname() + ".hid", "archived"), 0xFFFFFFFFu);
}

TEST_F(Opening, TamperedMessageFailsAndTheStoredMessageStaysAsItWas) {
  std::string text = gw_.protected_mime(kAlice, kBob, Plain(), 3);
  // Damage the encrypted content near the end of the container's base64 text.
  size_t at = text.rfind("--------------Boundary") - 400;
  // One base64 letter is swapped for another, so the length and the MIME structure hold and the
  // damage surfaces in the package itself. An A becomes B and anything else becomes A, so the
  // character does change.
  text[at] = text[at] == 'A' ? 'B' : 'A';
  imapmes r = gw_.store(gw_.folder(kBob, "INBOX"), "bad", text, 0);
  std::string in = text, decoded;
  EXPECT_TRUE(ZV_FAILED(InProc(in, decoded, &r, 0)));
  EXPECT_TRUE(decoded.empty());
  EXPECT_TRUE(ZV_FAILED(show_results(r)));
  EXPECT_EQ(zvtest::slurp(r.pathname()), text);
  EXPECT_EQ(spy_.calls, 0) << "no result sheet for a package that could not be opened";
  // One box for both openings together: the read pass before it failed without showing any.
  EXPECT_EQ(g_error_boxes, 1) << "the error texts are shown on the interactive pass";
  // A failed opening leaves no hash behind, unlike the successful read pass, which records one.
  EXPECT_EQ(side_string(r.fname(), "hash"), "");
}

TEST_F(Opening, CancelInTheResultSheetKeepsTheStoredMessage) {
  // With this value an accepted opening rewrites the stored message in clear, so the unchanged
  // file below is due to the cancel and not to the setting.
  gw_.set("InSaveType", 2);
  spy_.answer = TMRUI_IDCANCEL;
  imapmes r = receive("c", 0);
  const std::string stored = zvtest::slurp(r.pathname());
  std::string text = stored, decoded;
  EXPECT_EQ(InProc(text, decoded, &r, 1), 0u) << "declining counts as success";
  EXPECT_TRUE(decoded.empty());
  EXPECT_EQ(zvtest::slurp(r.pathname()), stored);
  // The opening is recorded even though the user declined the result; cancel holds back only the
  // cleartext and the rewrite.
  EXPECT_EQ(side_number(r.fname(), "archived"), 1u);
}

TEST_F(Opening, KeepOpenedDecodedRewritesAtomicallyWithStoredFieldsAndSize) {
  gw_.set("InSaveType", 2);
  imapmes r = receive("k", 0);
  gle::position pos;
  // Loads the folder list before the pass, so there is an entry in memory that the rewrite has to
  // bring up to date along with the file.
  ASSERT_EQ(load_mailbox(gw_.folder(kBob, "INBOX"), &pos), kStoreLoaded);
  ASSERT_EQ(show_results(r), 0u) << stack_texts(1);
  const std::string now = zvtest::slurp(r.pathname());
  nfmessage m = parse(now);
  EXPECT_EQ(m.textbody, Plain().body);
  // The id of the outer message is kept, as are the three fields checked next. They stand outside
  // the package, so a rewrite from the decoded content alone would lose them.
  EXPECT_EQ(m.message_id, "<outer-1@test.local>");
  EXPECT_NE(now.find("Received: from mx.test.local"), std::string::npos);
  EXPECT_NE(now.find("References: <earlier-1@test.local>"), std::string::npos);
  EXPECT_NE(now.find("Reply-To: Alice <alice-replies@test.local>"), std::string::npos);
  // The new size must agree in three places: the side file, the list entry and the folder total.
  // The total equals this one size because the folder holds a single message.
  EXPECT_EQ(side_number(r.fname(), "size"), now.size());
  std::lock_guard<std::recursive_mutex> lock(pos->cs());
  ASSERT_EQ(pos->ib.m_messages.size(), 1u);
  EXPECT_EQ(pos->ib.m_messages.front().size, now.size());
  EXPECT_EQ(pos->ib.total_size, now.size());
}

TEST_F(Opening, MessageExpungedWhileTheSheetIsUpIsNeitherRewrittenNorListedAgain) {
  gw_.set("InSaveType", 2);
  imapmes r = receive("x", 0);
  const std::string stored = zvtest::slurp(r.pathname());
  // The spy renames this side file while the sheet is up, that is, after the decoding and before
  // the rewrite. The opening has to look again once the sheet closes instead of relying on what it
  // found earlier.
  spy_.expunge = r.fname();
  ASSERT_EQ(show_results(r), 0u) << stack_texts(1);
  EXPECT_EQ(spy_.calls, 1);
  EXPECT_EQ(zvtest::slurp(r.pathname()), stored);
  EXPECT_FALSE(std::filesystem::exists(r.fname())) << "the side file came back";
  // The mark is in the renamed file, which shows that the opening was recorded before the sheet
  // came up.
  EXPECT_EQ(side_number(r.fname() + ".dlt", "archived"), 1u);
}

TEST_F(Opening, InnerSignedMessageReplacesTheContainerOnTheInteractivePassOnly) {
  // With 1 the encryption layer is removed and the signed package inside is stored as the new
  // container; with 2 the message is stored in clear.
  gw_.set("InSaveType", 1);
  imapmes seen = receive("quiet", kFlagSeen);
  const std::string quiet = zvtest::slurp(seen.pathname());
  ASSERT_EQ(show_results(seen), 0u);
  EXPECT_EQ(zvtest::slurp(seen.pathname()), quiet) << "no rewrite without the dialog";

  imapmes r = receive("inner", 0);
  const std::string before = zvtest::slurp(r.pathname());
  ASSERT_EQ(show_results(r), 0u) << stack_texts(1);
  const std::string after = zvtest::slurp(r.pathname());
  ASSERT_NE(after, before);
  nfmessage m = parse(after);
  // Still a single attachment under the container name, so later readers find and open it in the
  // usual way.
  ASSERT_EQ(m.atts.size(), 1u);
  ASSERT_NE(file_named(m, "smime.p7m"), nullptr);
  EXPECT_NE(after.find("References: <earlier-1@test.local>"), std::string::npos);
  EXPECT_EQ(side_number(r.fname(), "size"), after.size());
  // Now only signed; it still opens to the same cleartext.
  cryptoctx *bob = FindCryptoContext(kBob);
  const std::string &package = file_named(m, "smime.p7m")->data;
  MHA_SMIME rec{};
  // The record takes a non-const pointer and points straight into the attachment data held by m,
  // so m must stay unchanged during the call.
  rec.Data = reinterpret_cast<BYTE *>(const_cast<char *>(package.data()));
  rec.Length = DWORD(package.size());
  int flags = 0;
  {
    // The context is used only under its lock, the same lock that spy_sheet checks is free during
    // the dialog.
    std::lock_guard<std::mutex> lock(bob->lock());
    ASSERT_EQ(MHA_smime_info(bob->ctx, &rec, &flags), 0);
  }
  // The package went in with 3, signed and encrypted. Now 2 is left: the signature is kept and the
  // encryption bit is gone.
  EXPECT_EQ(flags & 3, 2);
  std::string text = after, decoded;
  r.flags = kFlagSeen;
  ASSERT_EQ(InProc(text, decoded, &r, 0), 0u) << stack_texts(1);
  EXPECT_EQ(parse(decoded).textbody, Plain().body);
}

TEST_F(Opening, InlineImagesByContentIdAndPlainFilesOtherwise) {
  Plain plain;
  plain.html = "<html><body><img src=\"cid:logo@test.local\"></body></html>";
  // Only logo.png has both an image name and an id that the HTML refers to. scan.PDF carries the
  // same id but is no image, other.png is an image the HTML does not mention, and plain.txt has no
  // id.
  plain.files = {{"logo.png", "PNGDATA", "logo@test.local"},
                 {"scan.PDF", "PDFDATA", "logo@test.local"},
                 {"other.png", "OTHER", "other@test.local"},
                 {"plain.txt", "TXT", ""}};
  imapmes r = receive("cid", 0, 3, plain);
  std::string text = zvtest::slurp(r.pathname()), decoded;
  ASSERT_EQ(InProc(text, decoded, &r, 0), 0u) << stack_texts(1);
  nfmessage m = parse(decoded);
  EXPECT_EQ(m.htmlbody, plain.html);
  struct Want {
    const char *name, *type, *subtype;
    bool cid;
  } wants[] = {{"logo.png", "image", "png", true},
               {"scan.PDF", "application", "octet-stream", false},
               {"other.png", "application", "octet-stream", false},
               {"plain.txt", "application", "octet-stream", false}};
  for (const Want &w : wants) {
    const nfattSimple *a = file_named(m, w.name);
    ASSERT_NE(a, nullptr) << w.name;
    EXPECT_EQ(a->mimetype, w.type) << w.name;
    EXPECT_EQ(a->subtype, w.subtype) << w.name;
    // The id is dropped from files that are not served inline, so each row checks that it is
    // present or absent as wanted.
    EXPECT_EQ(!a->contentid.empty(), w.cid) << w.name;
  }
}

TEST_F(Opening, AttachedMessageIsRebuiltWhole) {
  Plain plain;
  plain.inner_subject = "Inner";
  plain.inner_body = "inner body\r\n";
  // Five bytes, with the length given because of the leading zero byte.
  plain.inner_file = {"inner.bin", std::string("\x00\x01\x02zz", 5), ""};
  imapmes r = receive("nested", 0, 3, plain);
  std::string text = zvtest::slurp(r.pathname()), decoded;
  ASSERT_EQ(InProc(text, decoded, &r, 0), 0u) << stack_texts(1);
  nfmessage m = parse(decoded);
  EXPECT_EQ(m.textbody, plain.body);
  const nfmessage *inner = nullptr;
  // An attachment is either a file or a whole message, and embedded is null for files. The pointer
  // belongs to m.
  for (const nfatt &a : m.atts)
    if (a.embedded) inner = a.embedded;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->senderaddr, "carol@test.local");
  EXPECT_EQ(inner->subject, "Inner") << "no prefix on an attached message";
  EXPECT_EQ(inner->date, 1764000000);
  EXPECT_EQ(inner->textbody, plain.inner_body);
  ASSERT_EQ(inner->recips.size(), 1u);
  EXPECT_EQ(inner->recips.front().address, kAlice);
  const nfattSimple *file = file_named(*inner, "inner.bin");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->data, plain.inner_file.data);
}

TEST_F(Opening, NoCryptoContextForTheMailboxFails) {
  std::string text = gw_.protected_mime(kAlice, kBob, Plain(), 3);
  // The package is meant for bob but lies in the mailbox of carol, who has no context. The context
  // is looked up by the mailbox the message is stored in, not by the recipient in its header, so
  // the error names carol.
  const std::string folder = gw_.cfg->users_folder + "carol@test.local/INBOX";
  std::filesystem::create_directories(folder);
  imapmes r = gw_.store(folder, "x", text, 0);
  std::string in = text, decoded;
  EXPECT_EQ(InProc(in, decoded, &r, 0), 0xE0640002u);
  EXPECT_NE(stack_texts(1).find("Cryptographic context is not found for carol@test.local"),
            std::string::npos);
  EXPECT_TRUE(decoded.empty());
}

}  // namespace
