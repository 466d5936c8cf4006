// mpmessage: opening and creating store messages, embedded messages, the entry-ID text.
#include <memory>

#include "backends/mapi/mpabook.h"
#include "backends/mapi/mplogon.h"
#include "backends/mapi/mpmessage.h"
#include "inbox_fixture.h"

using namespace mapiwrap;

namespace {

// Exercises the ways to construct an mpmessage: new in a folder, opened by entry ID, and embedded
// in a parent message. A constructor that fails leaves m_pMessage null, and the store failures are
// read from the error stack. The fixture adds an address book to the inbox session; it is made
// after the logon and released before it, since it was opened from that session.
class MpMessageTest : public MpInboxTest {
 protected:
  void drop() override {
    book.reset();
    MpInboxTest::drop();
  }
  void relogon() override {
    MpInboxTest::relogon();
    book = std::make_unique<mpabook>(logon->m_pSess);
    ASSERT_EQ(book->status(), S_OK);
  }

  std::unique_ptr<mpabook> book;
};

TEST_F(MpMessageTest, CreatedMessageIsFoundAgainByItsEntryIdText) {
  std::string text = "keep";
  {
    mpmessage m(inbox, book->book(), nullptr);
    ASSERT_NE(m.m_pMessage, nullptr);
    // m_pAtt is set for embedded messages; one that sits directly in a folder has no attachment.
    EXPECT_EQ(m.m_pAtt, nullptr);
    EXPECT_EQ(m.m_pAddrBook, book->book());
    ASSERT_EQ(set_text(m.m_pMessage, PR_SUBJECT_A, "first"), S_OK);
    // Saving gives the message its entry ID, and keeping it open lets GetEntryID read it from the
    // same object.
    ASSERT_EQ(m.m_pMessage->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    ASSERT_EQ(m.GetEntryID(text), S_OK);
  }
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  EntryIdBuf id;
  id.FromHex(text);
  mpmessage again(inbox, book->book(), &id);
  ASSERT_NE(again.m_pMessage, nullptr);
  EXPECT_EQ(get_text(again.m_pMessage, PR_SUBJECT_A), "first");
  std::string same;
  ASSERT_EQ(again.GetEntryID(same), S_OK);
  // The text is stable across a save and a new open, so it can serve as a key for the message.
  EXPECT_EQ(same, text);
  EXPECT_TRUE(entries().empty());
}

TEST_F(MpMessageTest, MessagesThatCannotBeOpenedOrMadeStayNull) {
  {
    mpmessage no_folder(nullptr, book->book(), nullptr);
    EXPECT_EQ(no_folder.m_pMessage, nullptr);
    mpmessage no_book(inbox, nullptr, nullptr);
    EXPECT_EQ(no_book.m_pMessage, nullptr);
    // The cast selects the constructor for embedded messages, which takes a parent message instead
    // of a folder.
    mpmessage no_parent(static_cast<IMessage *>(nullptr), book->book());
    EXPECT_EQ(no_parent.m_pMessage, nullptr);
    EXPECT_EQ(no_parent.m_pAtt, nullptr);
    std::string text = "keep";
    // On failure the output string is left alone, so a caller must look at the result and not at
    // whether the text is empty.
    EXPECT_EQ(no_folder.GetEntryID(text), E_INVALIDARG);
    EXPECT_EQ(text, "keep");
  }
  // Null arguments are turned down without an entry, unlike calls that the store refuses.
  EXPECT_TRUE(entries().empty());

  EntryIdBuf missing;
  // 74 digits make 37 bytes of 0x77, an ID that no message has.
  missing.FromHex(std::string(2 * 37, '7'));
  mpmessage gone(inbox, book->book(), &missing);
  EXPECT_EQ(gone.m_pMessage, nullptr);
  std::vector<std::string> got = entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("in function OpenEntry. Calling function: mpmessage from folder C-tor."),
            std::string::npos)
      << got[0];

  // The failed open above left an entry, which would upset the exact comparison below.
  ZMSTACK_Clear(3);
  write_faults("IMAPIFolder::CreateMessage Inbox 1 0x80040115\n");
  relogon();
  mpmessage refused(inbox, book->book(), nullptr);
  EXPECT_EQ(refused.m_pMessage, nullptr);
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           entry(0x80040115, "CreateMessage", "mpmessage from folder C-tor")}));
}

TEST_F(MpMessageTest, UnsavedMessageHasNoEntryIdAndTheTextStays) {
  mpmessage m(inbox, book->book(), nullptr);
  ASSERT_NE(m.m_pMessage, nullptr);
  std::string text = "keep";
  // GetProps succeeds as a call but returns PR_ENTRYID with type PT_ERROR, so GetEntryID has to
  // check the tag as well as the result.
  EXPECT_EQ(m.GetEntryID(text), static_cast<HRESULT>(0xE0640002));
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(entries(),
            (std::vector<std::string>{entry(PROP_TAG(PT_ERROR, PROP_ID(PR_ENTRYID)),
                                            "Wrong tag: PR_ENTRYID", "mpmessage::GetEntryID")}));
}

TEST_F(MpMessageTest, EmbeddedMessageLivesInAnAttachmentOfItsParent) {
  mpmessage parent(inbox, book->book(), nullptr);
  ASSERT_NE(parent.m_pMessage, nullptr);
  ASSERT_EQ(set_text(parent.m_pMessage, PR_SUBJECT_A, "outer"), S_OK);
  {
    mpmessage inner(parent.m_pMessage, book->book());
    ASSERT_NE(inner.m_pMessage, nullptr);
    ASSERT_NE(inner.m_pAtt, nullptr);
    ASSERT_EQ(set_text(inner.m_pMessage, PR_SUBJECT_A, "inner"), S_OK);
    // Saving works outwards: the inner message, then its attachment, then the parent. If an outer
    // save were left out, the changes inside it would be lost when the objects are released.
    ASSERT_EQ(inner.m_pMessage->SaveChanges(0), S_OK);
    ASSERT_EQ(inner.m_pAtt->SaveChanges(FORCE_SAVE), S_OK);
  }
  ASSERT_EQ(parent.m_pMessage->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  std::string text;
  ASSERT_EQ(parent.GetEntryID(text), S_OK);
  EntryIdBuf id;
  id.FromHex(text);
  mpmessage reread(inbox, book->book(), &id);
  ASSERT_NE(reread.m_pMessage, nullptr);
  IMAPITable *t = nullptr;
  ASSERT_EQ(reread.m_pMessage->GetAttachmentTable(0, &t), S_OK);
  // The rows keep this column order, so below index 0 is the attachment number, 1 the method and 2
  // the rendering position.
  SizedSPropTagArray(3, cols) = {3, {PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_RENDERING_POSITION}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
            S_OK);
  t->Release();
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_EQ(rows->aRow[0].lpProps[1].Value.l, static_cast<LONG>(ATTACH_EMBEDDED_MSG));
  // -1 means that the attachment has no place within the text.
  EXPECT_EQ(rows->aRow[0].lpProps[2].Value.l, -1);
  IAttach *att = nullptr;
  ASSERT_EQ(reread.m_pMessage->OpenAttach(rows->aRow[0].lpProps[0].Value.l, nullptr,
                                          MAPI_BEST_ACCESS, &att),
            S_OK);
  // The rows are freed after OpenAttach, which still takes the attachment number from them.
  FreeProws(rows);
  IUnknown *u = nullptr;
  // An embedded message is opened as an object through IID_IMessage; the subject proves that it is
  // the inner one and not the parent.
  ASSERT_EQ(att->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &u), S_OK);
  EXPECT_EQ(get_text(static_cast<IMessage *>(u), PR_SUBJECT_A), "inner");
  u->Release();
  att->Release();
  EXPECT_TRUE(entries().empty());
}

TEST_F(MpMessageTest, EmbeddedMessageThatCannotBeMadeLeavesBothPointersNull) {
  write_faults("IMessage::CreateAttach * 1 0x80040115\n");
  relogon();
  mpmessage parent(inbox, book->book(), nullptr);
  ASSERT_NE(parent.m_pMessage, nullptr);
  // The parent is created normally, as the fault hits CreateAttach and not CreateMessage.
  mpmessage inner(parent.m_pMessage, book->book());
  EXPECT_EQ(inner.m_pMessage, nullptr);
  EXPECT_EQ(inner.m_pAtt, nullptr);
  // The same code is recorded twice, first by CreateEmbedded and then by the constructor that
  // called it.
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           entry(0x80040115, "CreateAttach", "mpmessage::CreateEmbedded"),
                           entry(0x80040115, "CreateMessage", "mpmessage embedded C-tor")}));
}

}  // namespace
