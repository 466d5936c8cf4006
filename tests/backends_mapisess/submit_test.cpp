// Submission through the sender's store: sent once (also after a pass killed between the
// submission and the removal of the queued files), a report to the sender's own Deleted
// Items, a failed submission, Bcc recipients (envelope-only ones as blind copies, queued
// Bcc copies sent once each and never left in Sent Items).
#include "backends/mapisess/mapi_sync_parts.h"
#include "backends/sess/bcc_copies.h"
#include "conf_file.h"
#include "core/worker_threads.h"
#include "mapisess_fixture.h"
#include "store/outbound_queue.h"

namespace fs = std::filesystem;

namespace mapisess_test {
namespace {

std::vector<std::string> boxes;
int record_box(HWND, const char *text, const char *, unsigned) {
  boxes.push_back(text);
  return ZCOM_IDOK;
}

class MapiSubmitTest : public MapiSessTest {
 protected:
  void SetUp() override {
    MapiSessTest::SetUp();
    boxes.clear();
    ZCOM_SetMessageBoxHook(record_box);
  }
  void TearDown() override {
    ZCOM_SetMessageBoxHook(nullptr);
    MapiSessTest::TearDown();
  }
  // Queues a message from alice to bob; the path of its side file.
  std::string queue(const std::string &subject, bool report = false) {
    const std::string text = "From: alice@test.local\r\nTo: bob@test.local\r\nSubject: " + subject +
                             "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                             "\r\nhello\r\n";
    outbound::envelope env{"FROM:<Alice@Test.Local>", {"bob@test.local"}};
    std::string eml;
    if (report) {
      eml = outbound::message_path(cfg->out_folder, cfg->hostname, outbound::next_counter());
      write_text(eml, text);
      EXPECT_EQ(outbound::write_side_file(eml, uint32_t(text.size()), env, true), 0u);
    } else {
      EXPECT_EQ(outbound::queue_message(cfg->out_folder, cfg->hostname, text, env, eml), 0u);
    }
    return eml + ".hdr";
  }
  std::vector<std::string> queued() { return files_ending(cfg->out_folder, ".hdr"); }
  // A mailbox for Bobby, the profile's third user (before start()).
  void give_bobby_a_mailbox() {
    zv::mapi::ObjectId id;
    ASSERT_EQ(zv::mapi::provision::create_store(
                  fx.home, fx.profile, "windows-1251", "Mailbox - Bobby",
                  zv::mapi::provision::StoreKind::kMailbox, &fx.bobby, false, id),
              S_OK);
  }
  // Queues a message from alice with the header lines given and the envelope recipients to;
  // the path of its message file.
  std::string queue_from_alice(const std::string &headers, const std::vector<std::string> &to,
                               const std::string &from = "FROM:<alice@test.local>") {
    const std::string text = "From: alice@test.local\r\n" + headers +
                             "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
    std::string eml;
    EXPECT_EQ(outbound::queue_message(cfg->out_folder, cfg->hostname, text, {from, to}, eml), 0u);
    return eml;
  }
  // Queues a Bcc copy of a message for bobby alone, as an encrypted message's submission does
  // (the text stands for the protected one); the path of its message file.
  std::string queue_copy_for_bobby(const std::string &message_eml, const std::string &subject) {
    const std::string copy = smtpsess::copy_path(message_eml, 1);
    EXPECT_EQ(smtpsess::queue_bcc_copy(copy,
                                       "From: alice@test.local\r\nTo: bob@test.local\r\n"
                                       "Subject: " +
                                           subject + "\r\n\r\npackage\r\n",
                                       "FROM:<alice@test.local>", "bobby@test.local", ""),
              0u);
    return copy;
  }
  IMAPIFolder *public_deleted() {
    for (const auto &f : sess->users[0].folders)
      if (f.path == "Deleted" && f.store == sess->users[0].pPFDB) return f.folder;
    return nullptr;
  }
};

TEST_F(MapiSubmitTest, SentThroughTheSendersStoreOnce) {
  start();
  queue("first");
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(subjects(store_folder("alice@test.local", "Sent")), std::vector<std::string>{"first"});
  EXPECT_EQ(subjects(store_folder("bob@test.local", "INBOX")), std::vector<std::string>{"first"});
  // The sent copy comes back to the local Sent folder.
  ASSERT_EQ(sess->SyncFolder(folder("alice@test.local", "Sent")), 0u);
  EXPECT_EQ(files_ending(folder("alice@test.local", "Sent"), ".eml.hdr").size(), 1u);

  // A pass killed after SubmitMessage and before the queued files went: the mark it kept is
  // on the submitted message, so the next pass only removes the files.
  const std::string side = queue("second");
  IMessage *m = nullptr;
  ASSERT_EQ(store_folder("alice@test.local", "Sent")->CreateMessage(nullptr, 0, &m), S_OK);
  SPropValue subject{};
  subject.ulPropTag = PR_SUBJECT_A;
  subject.Value.lpszA = const_cast<char *>("second");
  ASSERT_EQ(m->SetProps(1, &subject, nullptr), S_OK);
  ASSERT_EQ(mapisync::set_mark(m, "marked-by-the-killed-pass"), S_OK);
  ASSERT_EQ(m->SaveChanges(0), S_OK);
  m->Release();
  {
    conf_file cf(side.c_str());
    ASSERT_EQ(outbound::put_store_mark(cf, "marked-by-the-killed-pass"), 0u);
    ASSERT_EQ(cf.Save(), 0u);
  }
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(subjects(store_folder("bob@test.local", "INBOX")), std::vector<std::string>{"first"});
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MapiSubmitTest, ReportGoesToTheSendersOwnDeletedItems) {
  write_config(0, 0x20);
  start();
  ASSERT_EQ(public_deleted(), nullptr);  // no public folder "Deleted" yet in this profile
  sess.reset();
  clear_glelist();
  // A public folder named "Deleted" is listed after the mailbox's own Deleted Items.
  {
    mapiwrap::mplogon logon("Main", nullptr);
    IMsgStore *store = nullptr;
    ASSERT_EQ(open_store_by_name(logon.m_pSess, "Public of Alice", &store), S_OK);
    SizedSPropTagArray(1, tags) = {1, {PR_IPM_SUBTREE_ENTRYID}};
    ULONG count = 0, type = 0;
    LPSPropValue v = nullptr;
    ASSERT_TRUE(
        SUCCEEDED(store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &v)));
    IMAPIFolder *top = nullptr, *made = nullptr;
    ASSERT_EQ(
        store->OpenEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb),
                         nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN *>(&top)),
        S_OK);
    ASSERT_EQ(top->CreateFolder(1, const_cast<char *>("Deleted"), nullptr, nullptr, 0, &made),
              S_OK);
    made->Release();
    top->Release();
    MAPIFreeBuffer(v);
    store->Release();
  }
  cfg.reset();
  start();
  ASSERT_NE(public_deleted(), nullptr);
  queue("report", true);
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(subjects(store_folder("alice@test.local", "Deleted")),
            std::vector<std::string>{"report"});
  EXPECT_TRUE(subjects(public_deleted()).empty());
  EXPECT_TRUE(subjects(store_folder("alice@test.local", "Sent")).empty());
}

TEST_F(MapiSubmitTest, FailedSubmissionMovesAMessageToDraftsAndKeepsAReportQueued) {
  write_faults(fx,
               "IMessage::SubmitMessage * 1 0x80004005\nIMessage::SubmitMessage * 2 0x80004005\n");
  start();
  queue("client message");
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(files_ending(folder("alice@test.local", "Drafts"), ".eml").size(), 1u);
  EXPECT_TRUE(subjects(store_folder("bob@test.local", "INBOX")).empty());
  queue("report", true);
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_EQ(queued().size(), 1u);
  // The third call goes through: the report leaves the queue.
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(subjects(store_folder("bob@test.local", "INBOX")), std::vector<std::string>{"report"});
}

TEST_F(MapiSubmitTest, MessageThatCannotBeProtectedGoesToDraftsWithTheSendFailureText) {
  write_config(0, 0, 0x8);  // signing asked for; alice has no crypto context (not enabled)
  start();
  queue("unsigned");
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(files_ending(folder("alice@test.local", "Drafts"), ".eml").size(), 1u);
  EXPECT_TRUE(subjects(store_folder("alice@test.local", "Sent")).empty());
  EXPECT_TRUE(subjects(store_folder("bob@test.local", "INBOX")).empty());
  ASSERT_EQ(boxes.size(), 1u);
  // Ошибка посылки сообщения
  EXPECT_NE(boxes[0].find("\xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xEE\xF1\xFB\xEB\xEA\xE8 "
                          "\xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xFF"),
            std::string::npos)
      << boxes[0];
}

// The envelope recipients the headers do not name go as blind copies: each gets the
// message once, no delivered copy names them, the sender's copy in Sent Items does.
TEST_F(MapiSubmitTest, EnvelopeOnlyRecipientsOfAPlainMessageAreBlindCopies) {
  give_bobby_a_mailbox();
  start();
  // Bobby's Bcc line is still in the text; alice sends herself a quiet copy too.
  queue_from_alice("To: bob@test.local\r\nBcc: bobby@test.local\r\nSubject: plain\r\n",
                   {"bob@test.local", "BOBBY@test.local", "alice@test.local"});
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(
      only_message_rows(store_folder("alice@test.local", "Sent")),
      (std::vector<std::string>{"1 bob@test.local", "3 bobby@test.local", "3 alice@test.local"}));
  const std::vector<std::string> to_only{"1 bob@test.local"};
  EXPECT_EQ(only_message_rows(store_folder("bob@test.local", "INBOX")), to_only);
  EXPECT_EQ(only_message_rows(store_folder("bobby@test.local", "INBOX")), to_only);
  EXPECT_EQ(only_message_rows(store_folder("alice@test.local", "INBOX")), to_only);
  EXPECT_TRUE(boxes.empty());
}

// A queued Bcc copy goes to its one recipient and leaves nothing in Sent Items, also when
// a pass was killed at any point of its submission: never twice, never lost.
TEST_F(MapiSubmitTest, BccCopyReachesItsRecipientOnceAndLeavesNoSentCopy) {
  give_bobby_a_mailbox();
  start();
  IMAPIFolder *sent = store_folder("alice@test.local", "Sent");
  IMAPIFolder *bobby = store_folder("bobby@test.local", "INBOX");
  const struct {
    const char *killed;
    bool marked;        // the side file kept its mark
    bool copy_in_sent;  // the submitted copy is in Sent Items
    bool submitted;     // the side file recorded the submission
    bool goes_out;      // this pass submits it
  } cases[] = {
      {"never", false, false, false, true},
      {"before SubmitMessage", true, false, false, true},
      {"after SubmitMessage", true, true, false, false},
      {"after the record", true, true, true, false},
      {"after the removal", true, false, true, false},
  };
  int n = 0;
  for (const auto &c : cases) {
    const std::string subject = "copy " + std::to_string(++n);
    const std::string copy =
        queue_copy_for_bobby(cfg->out_folder + "m" + std::to_string(n) + ".eml", subject);
    const std::string mark = "m" + std::to_string(n) + ".bcc1.eml";
    if (c.copy_in_sent) {
      IMessage *m = nullptr;
      ASSERT_EQ(sent->CreateMessage(nullptr, 0, &m), S_OK);
      ASSERT_EQ(set_text(m, PR_SUBJECT_A, subject.c_str()), S_OK);
      ASSERT_EQ(mapisync::set_mark(m, mark), S_OK);
      ASSERT_EQ(m->SaveChanges(0), S_OK);
      m->Release();
    }
    {
      conf_file cf((copy + ".hdr").c_str());
      if (c.marked) {
        ASSERT_EQ(outbound::put_store_mark(cf, mark), 0u);
      }
      if (c.submitted) {
        ASSERT_EQ(outbound::put_submitted(cf), 0u);
      }
      ASSERT_EQ(cf.Save(), 0u);
    }
    const std::vector<std::string> before = subjects(bobby);
    EXPECT_EQ(sess->Submit(), 0u) << c.killed;
    EXPECT_TRUE(queued().empty()) << c.killed;
    EXPECT_TRUE(subjects(sent).empty()) << c.killed;
    std::vector<std::string> expected = before;
    if (c.goes_out) expected.push_back(subject);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(subjects(bobby), expected) << c.killed;
  }
  // Nobody else got a copy; the copy names its recipient nowhere but in its package.
  EXPECT_TRUE(subjects(store_folder("bob@test.local", "INBOX")).empty());
  EXPECT_TRUE(subjects(store_folder("alice@test.local", "INBOX")).empty());
  EXPECT_TRUE(boxes.empty());
}

// A copy waits while its message is still queued with the copy's recipient in its envelope
// (the pass that queued it was killed before the message's reduced envelope was saved, and
// the message's next pass queues it again); it goes once the envelope no longer lists them.
TEST_F(MapiSubmitTest, BccCopyWaitsUntilItsMessageNoLongerListsItsRecipient) {
  give_bobby_a_mailbox();
  start();
  // The message itself cannot go (its sender has no store), so it stays queued.
  const std::string eml =
      queue_from_alice("To: bob@test.local\r\nSubject: held\r\n",
                       {"bob@test.local", "bobby@test.local"}, "FROM:<nobody@test.local>");
  queue_copy_for_bobby(eml, "waiting copy");
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_EQ(queued().size(), 2u);
  EXPECT_TRUE(subjects(store_folder("bobby@test.local", "INBOX")).empty());
  {
    conf_file cf((eml + ".hdr").c_str());
    ASSERT_EQ(outbound::replace_recipients(cf, {"bob@test.local"}), 0u);
    ASSERT_EQ(cf.Save(), 0u);
  }
  boxes.clear();
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_EQ(subjects(store_folder("bobby@test.local", "INBOX")),
            std::vector<std::string>{"waiting copy"});
}

}  // namespace
}  // namespace mapisess_test
