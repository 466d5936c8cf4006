// Submission through the sender's store: sent once (also after a pass killed between the
// submission and the removal of the queued files), a report to the sender's own Deleted
// Items, a failed submission.
#include "backends/mapisess/mapi_sync_parts.h"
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

}  // namespace
}  // namespace mapisess_test
