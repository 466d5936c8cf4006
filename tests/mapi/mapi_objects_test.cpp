// Tables, attachments, the address book, submission and injected faults.
#include <fstream>
#include <set>

#include "mapi/cfb_file.h"
#include "mapi_test_base.h"

namespace {

// Pages through 45 messages, 20 rows at a time, while a 46th arrives after the table was opened.
// The open table must keep showing the 45 it started with.
TEST_F(MapiTest, ContentsTableReadsInBatchesOfTwentyFromASnapshot) {
  for (int k = 0; k < 45; ++k) saved_message(("m" + std::to_string(k)).c_str())->Release();
  IMAPITable *t = nullptr;
  ASSERT_EQ(inbox->GetContentsTable(0, &t), S_OK);
  // Changes after the table was opened do not show.
  saved_message("late")->Release();
  // With the entry id as the single column, each row must hold exactly one value, which the loop
  // checks before reading it.
  SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
  ASSERT_EQ(t->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0), S_OK);
  std::vector<ULONG> batches;
  // Batch sizes alone would not reveal a row given twice in place of another. Collecting the ids
  // in a set does: 45 distinct ids in 45 rows means no repeat and no gap.
  std::set<std::string> seen;
  for (;;) {
    LPSRowSet rows = nullptr;
    ASSERT_EQ(t->QueryRows(20, 0, &rows), S_OK);
    batches.push_back(rows->cRows);
    for (ULONG r = 0; r < rows->cRows; ++r) {
      ASSERT_EQ(rows->aRow[r].cValues, 1u);
      ASSERT_EQ(rows->aRow[r].lpProps[0].ulPropTag, PR_ENTRYID);
      seen.insert(std::string((char *)rows->aRow[r].lpProps[0].Value.bin.lpb,
                              rows->aRow[r].lpProps[0].Value.bin.cb));
    }
    // Taken before FreeProws, because rows cannot be read afterwards. An empty batch with S_OK,
    // not an error code, marks the end.
    bool end = rows->cRows == 0;
    FreeProws(rows);
    if (end) break;
  }
  // 45 rows split into 20, 20 and 5, and a fourth call finds nothing. The short batch of 5 does
  // not stop the loop; the empty one does.
  EXPECT_EQ(batches, (std::vector<ULONG>{20, 20, 5, 0}));
  EXPECT_EQ(seen.size(), 45u);
  t->Release();
  // Counted afresh, the folder shows the late message too: 45 + 1.
  EXPECT_EQ(row_count(inbox), 46u);
}

// SeekRow from each bookmark stops at either end and says how far it went; QueryRows with
// TBL_NOADVANCE reads without moving, and at the end gives no row with S_OK.
TEST_F(MapiTest, SeekRowAndQueryRowsMoveTheTableCursor) {
  // Five rows are enough to stop inside the table and to run past both ends. The table is opened
  // after they are saved, so its row count is fixed at 5 for all the moves below.
  for (int k = 0; k < 5; ++k) saved_message(("s" + std::to_string(k)).c_str())->Release();
  IMAPITable *t = nullptr;
  ASSERT_EQ(inbox->GetContentsTable(0, &t), S_OK);
  SizedSPropTagArray(1, cols) = {1, {PR_SUBJECT_A}};
  ASSERT_EQ(t->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0), S_OK);
  ULONG count = 0;
  ASSERT_EQ(t->GetRowCount(0, &count), S_OK);
  ASSERT_EQ(count, 5u);
  // The subject at the cursor without moving it; "" at the end.
  auto peek = [&]() {
    // EXPECT is used here because ASSERT needs a function returning void, and this lambda returns
    // a string. The text is copied into s before the rows that own it are freed.
    LPSRowSet rows = nullptr;
    EXPECT_EQ(t->QueryRows(1, TBL_NOADVANCE, &rows), S_OK);
    std::string s = rows && rows->cRows ? rows->aRow[0].lpProps[0].Value.lpszA : "";
    FreeProws(rows);
    return s;
  };
  // The order is learned from the table itself, so the cases below can name rows by index without
  // assuming how the table sorts messages. Reading each row twice also shows that the peek leaves
  // the cursor in place.
  std::vector<std::string> order;
  for (int k = 0; k < 5; ++k) {
    std::string s = peek();
    EXPECT_EQ(peek(), s) << "TBL_NOADVANCE moved the cursor";
    order.push_back(s);
    ASSERT_EQ(t->SeekRow(BOOKMARK_CURRENT, 1, nullptr), S_OK);
  }
  // The cases run in sequence on one cursor, so those using BOOKMARK_CURRENT depend on the case
  // before. From the beginning, 2 leads to row 2 and then -1 to row 1. From the end, -2 leads to 5
  // - 2 = row 3. Adding or reordering cases can change what the later ones should expect.
  struct Case {
    ULONG bookmark;
    LONG move;
    HRESULT hr;
    // The signed distance really moved, which is shorter than move when an end is hit. From row 0,
    // a move of 10 stops after 5 rows, past the last one; one row back from the beginning moves 0.
    LONG sought;
    int at;  // index of the row at the cursor afterwards, -1 at the end
  } cases[] = {
      {BOOKMARK_BEGINNING, 2, S_OK, 2, 2},    {BOOKMARK_CURRENT, -1, S_OK, -1, 1},
      {BOOKMARK_END, -2, S_OK, -2, 3},        {BOOKMARK_END, 1, S_OK, 0, -1},
      {BOOKMARK_BEGINNING, -1, S_OK, 0, 0},   {BOOKMARK_CURRENT, 10, S_OK, 5, -1},
      {7, 0, MAPI_E_INVALID_BOOKMARK, 0, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.bookmark << " " << c.move);
    LONG sought = 0;
    ASSERT_EQ(t->SeekRow(c.bookmark, c.move, &sought), c.hr);
    // A refused seek promises no distance, so neither sought nor the position is compared.
    if (c.hr != S_OK) continue;
    EXPECT_EQ(sought, c.move ? c.sought : 0);
    EXPECT_EQ(peek(), c.at < 0 ? "" : order[c.at]);
  }
  LPSRowSet rows = nullptr;
  // The last valid case left the cursor behind row 4 and the invalid bookmark must not have moved
  // it, so a plain read finds no rows and still succeeds.
  ASSERT_EQ(t->QueryRows(20, 0, &rows), S_OK);  // at the end
  EXPECT_EQ(rows->cRows, 0u);
  FreeProws(rows);
  t->Release();
}

// Follows the folder ids kept as store properties and checks that each opens the folder with the
// expected name. This is how a client finds special folders without searching for names.
TEST_F(MapiTest, HierarchyTableAndSpecialFolderIds) {
  SizedSPropTagArray(4, tags) = {4,
                                 {PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID,
                                  PR_IPM_SUBTREE_ENTRYID, PR_ADDITIONAL_REN_ENTRYIDS}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  ASSERT_EQ(store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v), S_OK);
  // A multivalued property with five slots; the last, index 4, is used for the junk folder below.
  ASSERT_EQ(v[3].Value.MVbin.cValues, 5u);
  // In the order of the first three tags above, because GetProps returns its values in the order
  // asked for.
  const char *expect[] = {"Sent Items", "Deleted Items", "Top of Information Store"};
  for (int k = 0; k < 3; ++k) {
    IUnknown *u = nullptr;
    ULONG type = 0;
    ASSERT_EQ(store->OpenEntry(v[k].Value.bin.cb, (LPENTRYID)v[k].Value.bin.lpb, nullptr,
                               MAPI_BEST_ACCESS, &type, &u),
              S_OK);
    EXPECT_EQ(type, MAPI_FOLDER);
    EXPECT_EQ(get_text(static_cast<IMAPIFolder *>(u), PR_DISPLAY_NAME_A), expect[k]);
    if (k == 2) {  // the subtree's children, in the order they were made
      IMAPITable *t = nullptr;
      ASSERT_EQ(static_cast<IMAPIFolder *>(u)->GetHierarchyTable(0, &t), S_OK);
      SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME_A}};
      LPSRowSet rows = nullptr;
      ASSERT_EQ(
          HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
          S_OK);
      std::vector<std::string> names;
      for (ULONG r = 0; r < rows->cRows; ++r) names.push_back(rows->aRow[r].lpProps[0].Value.lpszA);
      EXPECT_EQ(names, (std::vector<std::string>{"Inbox", "Sent Items", "Deleted Items", "Drafts",
                                                 "Junk E-mail"}));
      FreeProws(rows);
      t->Release();
    }
    u->Release();
  }
  IUnknown *junk = nullptr;
  ULONG type = 0;
  // Refers into the buffer v, as the ids opened in the loop do, so v may be freed only at the end
  // of the test.
  const SBinary &j = v[3].Value.MVbin.lpbin[4];
  ASSERT_EQ(store->OpenEntry(j.cb, (LPENTRYID)j.lpb, nullptr, MAPI_BEST_ACCESS, &type, &junk),
            S_OK);
  EXPECT_EQ(get_text(static_cast<IMAPIFolder *>(junk), PR_DISPLAY_NAME_A), "Junk E-mail");
  junk->Release();
  MAPIFreeBuffer(v);
}

// An OLE storage written through IStorage, with or without a "CONTENTS" stream.
void fill_storage(IAttach *a, bool with_contents) {
  // Commits the storage but saves neither the attachment nor the message, which is left to the
  // caller. Because ASSERT returns from the current function only, a failure here is recorded
  // while the calling test goes on.
  IUnknown *u = nullptr;
  ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, MAPI_CREATE | MAPI_MODIFY, &u),
            S_OK);
  auto *stg = static_cast<IStorage *>(u);
  IStream *s = nullptr;
  ASSERT_EQ(stg->CreateStream(with_contents ? u"CONTENTS" : u"Other", STGM_CREATE | STGM_READWRITE,
                              0, 0, &s),
            S_OK);
  ULONG put = 0;
  // Eight bytes, the size that the readers of this storage expect to find.
  ASSERT_EQ(s->Write("ole data", 8, &put), S_OK);
  s->Release();
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  stg->Release();
}

// Writes one file, one embedded message and two OLE storages into a message, then reopens it by
// entry id and reads everything back. Changes are saved from the inside out: the content first,
// then its attachment, then the message.
TEST_F(MapiTest, AttachmentsOfTheThreeKindsRoundTrip) {
  IMessage *m = saved_message("with attachments");
  SPropValue method{};
  method.ulPropTag = PR_ATTACH_METHOD;
  // File data.
  IAttach *a = nullptr;
  ULONG num = 0;
  ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, &a), S_OK);
  IUnknown *u = nullptr;
  ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &u),
            S_OK);
  ULONG put = 0;
  // The count is given explicitly, 4 + 1 + 4 = 9 bytes, because the zero byte inside would end the
  // text early for any code that measured it as a string.
  static_cast<IStream *>(u)->Write("file\0data", 9, &put);
  static_cast<IStream *>(u)->Commit(0);
  u->Release();
  method.Value.l = ATTACH_BY_VALUE;
  a->SetProps(1, &method, nullptr);
  set_text(a, PR_ATTACH_LONG_FILENAME_A, "a.bin");
  ASSERT_EQ(a->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  a->Release();
  // Embedded message.
  ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, &a), S_OK);
  method.Value.l = ATTACH_EMBEDDED_MSG;
  a->SetProps(1, &method, nullptr);
  ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, &u),
            S_OK);
  set_text(static_cast<IMessage *>(u), PR_SUBJECT_A, "inner");
  // The embedded message has its own save, which must come before that of the attachment holding
  // it.
  ASSERT_EQ(static_cast<IMessage *>(u)->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  u->Release();
  ASSERT_EQ(a->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  a->Release();
  // OLE storages, with and without CONTENTS.
  for (bool contents : {true, false}) {
    ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, &a), S_OK);
    method.Value.l = ATTACH_OLE;
    a->SetProps(1, &method, nullptr);
    fill_storage(a, contents);
    ASSERT_EQ(a->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    a->Release();
  }
  ASSERT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // The id is taken after the save and the message released, so that the checks below use a newly
  // opened object instead of the one that was written to.
  std::string eid = entryid_of(m);
  m->Release();

  IMessage *back = open_message(inbox, eid);
  IMAPITable *t = nullptr;
  ASSERT_EQ(back->GetAttachmentTable(0, &t), S_OK);
  SizedSPropTagArray(2, cols) = {2, {PR_ATTACH_NUM, PR_ATTACH_METHOD}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
            S_OK);
  // One file, one embedded message and two storages.
  ASSERT_EQ(rows->cRows, 4u);
  std::vector<std::string> found;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    ASSERT_EQ(back->OpenAttach(rows->aRow[r].lpProps[0].Value.l, nullptr, MAPI_BEST_ACCESS, &a),
              S_OK);
    LONG how = rows->aRow[r].lpProps[1].Value.l;
    if (how == ATTACH_BY_VALUE) {
      ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &u), S_OK);
      char buf[32];
      ULONG got = 0;
      static_cast<IStream *>(u)->Read(buf, sizeof buf, &got);
      // Built from the byte count, so the zero byte inside the data is kept and compared.
      found.push_back(std::string(buf, got));
    } else if (how == ATTACH_EMBEDDED_MSG) {
      ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY, &u), S_OK);
      found.push_back(get_text(static_cast<IMessage *>(u), PR_SUBJECT_A));
    } else {
      // An OLE attachment must refuse to be read as a docfile stream, which makes the caller fall
      // back to IStorage. The call after it fills u for the common release at the end of the loop.
      EXPECT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStreamDocfile, 0, 0, &u), E_NOINTERFACE);
      ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, &u), S_OK);
      IEnumSTATSTG *e = nullptr;
      ASSERT_EQ(static_cast<IStorage *>(u)->EnumElements(0, nullptr, 0, &e), S_OK);
      STATSTG st;
      std::string names;
      while (e->Next(1, &st, nullptr) == S_OK) {
        // Narrows the UTF-16 name unit by unit, which is right for the ASCII names used here, and
        // adds the size, giving for example "Other:8".
        names += std::string(st.pwcsName, st.pwcsName + std::u16string(st.pwcsName).size()) + ":" +
                 std::to_string(st.cbSize.QuadPart);
        // Next hands over a separately allocated name for each element, and the caller has to free
        // it.
        CoTaskMemFree(st.pwcsName);
      }
      e->Release();
      IStream *s = nullptr;
      // Succeeds for one storage and not for the other. Since s starts as null, it tells
      // afterwards whether there is a stream to read and release.
      HRESULT hr =
          static_cast<IStorage *>(u)->OpenStream(u"CONTENTS", nullptr, STGM_SHARE_EXCLUSIVE, 0, &s);
      if (s) {
        char buf[16];
        ULONG got = 0;
        s->Read(buf, sizeof buf, &got);
        names += "=" + std::string(buf, got);
        s->Release();
      } else {
        EXPECT_EQ(hr, STG_E_FILENOTFOUND);
      }
      found.push_back(names);
    }
    u->Release();
    a->Release();
  }
  // Listed in the order the attachments were created, so the test also pins the order of the
  // attachment table.
  EXPECT_EQ(found, (std::vector<std::string>{std::string("file\0data", 9), "inner",
                                             "CONTENTS:8=ole data", "Other:8"}));
  FreeProws(rows);
  t->Release();
  back->Release();
}

// Runs each text through ResolveName in a list of one entry. Where a user is expected, the entry
// must gain that user's address and an entry id that opens the same user.
TEST_F(MapiTest, ResolveNameExactPrefixAmbiguousUnknown) {
  IAddrBook *ab = nullptr;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, 0, &ab), S_OK);
  // The fixture has both "Bob Jones" and "Bobby Tables", so "Bo" fits two users and is ambiguous,
  // while "Ali" fits one. A null smtp marks the cases that must not resolve.
  struct Case {
    const char *text;
    HRESULT hr;
    const char *smtp;
  } cases[] = {
      {"alice smith", S_OK, "alice@test.local"},         // display name, any case
      {"BOB@test.local", S_OK, "bob@test.local"},        // SMTP address
      {"a.smith@test.local", S_OK, "alice@test.local"},  // a proxy address
      {"smtp:a.smith@test.local", S_OK, "alice@test.local"},
      {"Bob Jones", S_OK, "bob@test.local"},  // exact beats the prefix of "Bobby"
      {"Ali", S_OK, "alice@test.local"},      // unique prefix
      {"Bo", MAPI_E_AMBIGUOUS_RECIP, nullptr},
      {"carol", MAPI_E_NOT_FOUND, nullptr},
      {"\xE8\xE2\xE0\xED \xCF\xC5\xD2\xD0\xCE\xC2", S_OK,
       "ivan@test.local"},                        // "иван ПЕТРОВ", windows-1251
      {"\xC8\xC2\xC0", S_OK, "ivan@test.local"},  // "ИВА", a prefix
  };
  for (const auto &c : cases) {
    LPADRLIST al = nullptr;
    MAPIAllocateBuffer(CbNewADRLIST(1), (void **)&al);
    al->cEntries = 1;
    al->aEntries[0].cValues = 2;
    // The value array is a separate MAPI allocation, not part of the list, because ResolveName may
    // free it and put a longer one in its place.
    MAPIAllocateBuffer(2 * sizeof(SPropValue), (void **)&al->aEntries[0].rgPropVals);
    al->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
    al->aEntries[0].rgPropVals[0].Value.lpszA = const_cast<char *>(c.text);
    al->aEntries[0].rgPropVals[1].ulPropTag = PR_RECIPIENT_TYPE;
    // Set to something other than MAPI_TO so that a resolver overwriting the type with a usual
    // default would be noticed.
    al->aEntries[0].rgPropVals[1].Value.l = MAPI_CC;
    ASSERT_EQ(ab->ResolveName(0, 0, nullptr, al), c.hr) << c.text;
    if (c.smtp) {
      std::string smtp, eid;
      LONG type = 0;
      // Searches by tag in the array as it stands after the call. Both its length and the
      // positions of its values may differ from what was passed in.
      for (ULONG k = 0; k < al->aEntries[0].cValues; ++k) {
        const SPropValue &v = al->aEntries[0].rgPropVals[k];
        if (v.ulPropTag == PR_SMTP_ADDRESS_A) smtp = v.Value.lpszA;
        if (v.ulPropTag == PR_ENTRYID) eid.assign((char *)v.Value.bin.lpb, v.Value.bin.cb);
        if (v.ulPropTag == PR_RECIPIENT_TYPE) type = v.Value.l;
      }
      EXPECT_EQ(smtp, c.smtp) << c.text;
      EXPECT_EQ(type, MAPI_CC) << "the caller's other values stay";
      IUnknown *u = nullptr;
      ULONG ot = 0;
      // The id must be usable on its own: opening it has to lead to a mail user with the address
      // just found.
      ASSERT_EQ(
          ab->OpenEntry(eid.size(), (LPENTRYID)eid.data(), nullptr, MAPI_BEST_ACCESS, &ot, &u),
          S_OK);
      EXPECT_EQ(get_text(static_cast<IMailUser *>(u), PR_SMTP_ADDRESS_A), c.smtp);
      u->Release();
    }
    // Frees whichever array the entry holds now, and does so before the list, since the pointer to
    // it is stored in the list.
    MAPIFreeBuffer(al->aEntries[0].rgPropVals);
    MAPIFreeBuffer(al);
  }
  ab->Release();
}

// Sends one message from Alice's Sent Items to Bob and follows the three results: the sender's
// copy, the delivered copy in Bob's inbox and the entry in the spool.
TEST_F(MapiTest, SubmitMessageDeliversToTheRecipientsStore) {
  SizedSPropTagArray(1, sent_tag) = {1, {PR_IPM_SENTMAIL_ENTRYID}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  ASSERT_EQ(store->GetProps(reinterpret_cast<LPSPropTagArray>(&sent_tag), 0, &n, &v), S_OK);
  IUnknown *u = nullptr;
  ULONG type = 0;
  ASSERT_EQ(store->OpenEntry(v[0].Value.bin.cb, (LPENTRYID)v[0].Value.bin.lpb, nullptr,
                             MAPI_BEST_ACCESS, &type, &u),
            S_OK);
  // Freed only after OpenEntry, because the entry id passed to it lies in this buffer.
  MAPIFreeBuffer(v);
  auto *sent = static_cast<IMAPIFolder *>(u);
  IMessage *m = nullptr;
  ASSERT_EQ(sent->CreateMessage(nullptr, 0, &m), S_OK);
  set_text(m, PR_SUBJECT_A, "to bob");
  // Refused for want of recipients, yet the message must stay usable: the same object gets a
  // recipient below and is then submitted.
  EXPECT_EQ(m->SubmitMessage(0), MAPI_E_NO_RECIPIENTS);
  IAddrBook *ab = nullptr;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, 0, &ab), S_OK);
  LPADRLIST al = nullptr;
  MAPIAllocateBuffer(CbNewADRLIST(1), (void **)&al);
  al->cEntries = 1;
  al->aEntries[0].cValues = 1;
  MAPIAllocateBuffer(sizeof(SPropValue), (void **)&al->aEntries[0].rgPropVals);
  al->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
  al->aEntries[0].rgPropVals[0].Value.lpszA = const_cast<char *>("bob@test.local");
  // Turns the bare address into a full recipient entry, which ModifyRecipients then takes over
  // from the same list.
  ASSERT_EQ(ab->ResolveName(0, 0, nullptr, al), S_OK);
  ASSERT_EQ(m->ModifyRecipients(0, al), S_OK);
  // The list is gone before SubmitMessage is called, so the message has to hold its own copy of
  // the recipients by now.
  MAPIFreeBuffer(al->aEntries[0].rgPropVals);
  MAPIFreeBuffer(al);
  ab->Release();
  ASSERT_EQ(m->SubmitMessage(0), S_OK);
  // The object can still be read after it was submitted.
  EXPECT_NE(get_text(m, PR_SUBJECT_A), "<missing>");
  SizedSPropTagArray(1, when) = {1, {PR_CLIENT_SUBMIT_TIME}};
  // S_OK and not merely success: a missing submit time would give a warning. Submission has
  // therefore stamped the sender's own object.
  ASSERT_EQ(m->GetProps(reinterpret_cast<LPSPropTagArray>(&when), 0, &n, &v), S_OK);
  MAPIFreeBuffer(v);
  m->Release();
  EXPECT_EQ(row_count(sent), 1u);  // the sender's copy stays where it was made
  sent->Release();
  EXPECT_EQ(row_count(inbox), 0u);  // Alice is not a recipient

  IMsgStore *bob = nullptr;
  // Opened through Alice's session, as the fixture puts both mailboxes in one profile.
  ASSERT_EQ(open_store_by_name(session, "Mailbox - Bob", &bob), S_OK);
  IMAPIFolder *bob_inbox = nullptr;
  ASSERT_EQ(open_receive_folder(bob, &bob_inbox), S_OK);
  IMAPITable *t = nullptr;
  ASSERT_EQ(bob_inbox->GetContentsTable(0, &t), S_OK);
  SizedSPropTagArray(2, cols) = {2, {PR_SUBJECT_A, PR_CLIENT_SUBMIT_TIME}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
            S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_STREQ(rows->aRow[0].lpProps[0].Value.lpszA, "to bob");
  // A row without the time would carry an error tag here, so this shows that the delivered copy
  // has it too.
  EXPECT_EQ(rows->aRow[0].lpProps[1].ulPropTag, PR_CLIENT_SUBMIT_TIME);
  FreeProws(rows);
  t->Release();
  bob_inbox->Release();
  bob->Release();
  // The spool keeps the transport's copy.
  size_t spooled = 0;
  // Adds 1 for each entry lying directly in a directory called "spool", wherever that is under the
  // home. One submission must leave one such entry.
  for (auto &f : std::filesystem::recursive_directory_iterator(fx.home))
    spooled += f.path().parent_path().filename() == "spool";
  EXPECT_EQ(spooled, 1u);
}

// A blind-copy recipient gets the message, but no delivered copy names them; the sender's
// copy keeps every row.
TEST_F(MapiTest, BlindCopyRecipientIsDeliveredToButListedOnlyInTheSendersCopy) {
  // Alice sends to Bob and, blind, to herself. That way the sender's copy and a blind recipient's
  // copy can both be checked in her store, and the copy of an open recipient in Bob's.
  IMAPIFolder *sent = nullptr;
  ASSERT_EQ(open_sent_folder(store, &sent), S_OK);
  IMessage *m = nullptr;
  ASSERT_EQ(sent->CreateMessage(nullptr, 0, &m), S_OK);
  set_text(m, PR_SUBJECT_A, "to bob, quietly to alice");
  IAddrBook *ab = nullptr;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, 0, &ab), S_OK);
  LPADRLIST al = nullptr;
  MAPIAllocateBuffer(CbNewADRLIST(2), (void **)&al);
  al->cEntries = 2;
  const struct {
    const char *address;
    LONG type;
  } rows[] = {{"bob@test.local", MAPI_TO}, {"alice@test.local", MAPI_BCC}};
  for (ULONG k = 0; k < 2; ++k) {
    al->aEntries[k].cValues = 2;
    MAPIAllocateBuffer(2 * sizeof(SPropValue), (void **)&al->aEntries[k].rgPropVals);
    al->aEntries[k].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
    al->aEntries[k].rgPropVals[0].Value.lpszA = const_cast<char *>(rows[k].address);
    al->aEntries[k].rgPropVals[1].ulPropTag = PR_RECIPIENT_TYPE;
    al->aEntries[k].rgPropVals[1].Value.l = rows[k].type;
  }
  // Both entries are resolved in one call. Their recipient types have to survive it, since they
  // decide below who is listed in which copy.
  ASSERT_EQ(ab->ResolveName(0, 0, nullptr, al), S_OK);
  ASSERT_EQ(m->ModifyRecipients(0, al), S_OK);
  for (ULONG k = 0; k < 2; ++k) MAPIFreeBuffer(al->aEntries[k].rgPropVals);
  MAPIFreeBuffer(al);
  ab->Release();
  ASSERT_EQ(m->SubmitMessage(0), S_OK);
  m->Release();

  // Type 1 is To, so a delivered copy lists Bob alone; the sender's copy has the type 3 row for
  // Alice as well.
  const std::vector<std::string> to_only{"1 bob@test.local"};
  EXPECT_EQ(only_message_rows(sent),
            (std::vector<std::string>{"1 bob@test.local", "3 alice@test.local"}));
  sent->Release();
  EXPECT_EQ(only_message_rows(inbox), to_only);  // the blind copy itself
  IMsgStore *bob = nullptr;
  ASSERT_EQ(open_store_by_name(session, "Mailbox - Bob", &bob), S_OK);
  IMAPIFolder *bob_inbox = nullptr;
  ASSERT_EQ(open_receive_folder(bob, &bob_inbox), S_OK);
  // Bob's copy must not reveal that Alice received the message.
  EXPECT_EQ(only_message_rows(bob_inbox), to_only);
  bob_inbox->Release();
  bob->Release();
}

// Puts a rule file into the profile's directory and checks that the chosen calls fail with the
// chosen codes, at the chosen count, and work again afterwards.
TEST_F(MapiTest, TheFaultFileMakesTheNamedCallFail) {
  std::string dir = fx.home + "/profiles/" + zv::mapi::id_hex(fx.profile);
  // A rule names the method, the object or * for any, which call is to fail and the result to
  // give. The temporary stream is closed at the end of this statement, so the rules are complete
  // on disk before the logon below.
  std::ofstream(dir + "/faults") << "# method object n result\n"
                                 << "IMAPIFolder::CreateMessage Inbox 2 0x80040115\n"
                                 << "IMessage::SaveChanges * 1 0x80004005\n";
  // A session of its own, started after the file was written, because the fixture's session was
  // logged on before these rules existed.
  IMAPISession *s = nullptr;
  ASSERT_EQ(logon(&s), S_OK);
  IMsgStore *st = nullptr;
  ASSERT_EQ(open_store_by_name(s, "Mailbox - Alice", &st), S_OK);
  IMAPIFolder *f = nullptr;
  ASSERT_EQ(open_receive_folder(st, &f), S_OK);
  IMessage *m = nullptr;
  // The first creation in the Inbox passes, as the rule names the second.
  ASSERT_EQ(f->CreateMessage(nullptr, 0, &m), S_OK);
  EXPECT_EQ(m->SaveChanges(0), static_cast<HRESULT>(0x80004005));
  EXPECT_EQ(m->SaveChanges(0), S_OK);  // only the first call
  m->Release();
  IMessage *m2 = nullptr;
  // The second creation gives the injected code and leaves the pointer null; the third, below,
  // succeeds because the rule applies to one call.
  EXPECT_EQ(f->CreateMessage(nullptr, 0, &m2), static_cast<HRESULT>(0x80040115));
  EXPECT_EQ(m2, nullptr);
  ASSERT_EQ(f->CreateMessage(nullptr, 0, &m2), S_OK);
  m2->Release();
  f->Release();
  st->Release();
  s->Release();
  // A malformed rule fails the logon instead of being ignored.
  std::ofstream(dir + "/faults") << "IMessage::SaveChanges 1\n";
  // The new file replaced the old rules, and its one line lacks the object and the result.
  EXPECT_EQ(logon(&s), MAPI_E_LOGON_FAILED);
}

}  // namespace

namespace {

// Takes the path a client follows when an OLE storage has no CONTENTS stream: copy the whole
// storage into a docfile, then read that file as plain bytes.
TEST_F(MapiTest, AStorageWithoutContentsIsCopiedIntoADocfileAndReadAsAStream) {
  IMessage *m = saved_message("ole");
  IAttach *a = nullptr;
  ULONG num = 0;
  ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, &a), S_OK);
  fill_storage(a, false);
  IUnknown *u = nullptr;
  // Reads from the attachment that was just filled, without saving or reopening it, so what
  // fill_storage committed must already be visible here.
  ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, &u), S_OK);
  auto *stg = static_cast<IStorage *>(u);
  std::filesystem::create_directories(fx.home + "/cwd/config");
  // The name contains a backslash after a path with slashes. StgCreateDocfile gets it as UTF-16
  // and OpenStreamOnFile as 8-bit text, and both have to arrive at the same file.
  std::string file = fx.home + "/cwd/config\\StorageFile";
  // Widens byte by byte, which gives the right name only while the path is ASCII.
  std::u16string wfile(file.begin(), file.end());
  IStorage *docfile = nullptr;
  ASSERT_EQ(
      StgCreateDocfile(wfile.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0, &docfile),
      S_OK);
  ASSERT_EQ(stg->CopyTo(0, nullptr, nullptr, docfile), S_OK);
  // The docfile was created with STGM_TRANSACTED, so without this commit the copied elements would
  // be dropped on release.
  ASSERT_EQ(docfile->Commit(STGC_DEFAULT), S_OK);
  docfile->Release();
  stg->Release();
  IStream *s = nullptr;
  ASSERT_EQ(
      OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_READ, file.c_str(), nullptr, &s),
      S_OK);
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  // Sized from Stat so that a single read can take the whole file.
  std::string bytes(st.cbSize.QuadPart, '\0');
  ULONG got = 0;
  ASSERT_EQ(s->Read(bytes.data(), bytes.size(), &got), S_OK);
  s->Release();
  // The stream holds a compound file with the storage's element.
  zv::mapi::StgNode root;
  ASSERT_EQ(zv::mapi::cfb_parse(bytes, root), S_OK);
  ASSERT_NE(root.child(u"Other"), nullptr);
  EXPECT_EQ(*root.child(u"Other")->bytes, "ole data");
  // A path that does not exist must be reported as not found, without a file being created for it.
  EXPECT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_READ, (file + "x").c_str(),
                             nullptr, &s),
            STG_E_FILENOTFOUND);
  a->Release();
  m->Release();
}

// Deletes a message by its entry id, then checks that the id neither opens nor deletes any more.
TEST_F(MapiTest, DeleteMessagesRemovesAndReportsAMissingMessage) {
  IMessage *m = saved_message("to delete");
  std::string eid = entryid_of(m);
  m->Release();
  // Points into eid without copying, so eid has to outlive both calls that use the list.
  SBinary bin{static_cast<ULONG>(eid.size()), (LPBYTE)eid.data()};
  ENTRYLIST list{1, &bin};
  EXPECT_EQ(inbox->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  EXPECT_EQ(row_count(inbox), 0u);
  HRESULT hr = S_OK;
  open_message(inbox, eid, &hr);
  EXPECT_EQ(hr, MAPI_E_NOT_FOUND);
  // Repeating the same delete is an error here, not a silent success.
  EXPECT_EQ(inbox->DeleteMessages(&list, 0, nullptr, 0), MAPI_E_NOT_FOUND);
}

// A message opened without MAPI_MODIFY or MAPI_BEST_ACCESS, or saved with
// KEEP_OPEN_READONLY, takes no change; nor does its attachment, opened either way. With
// either flag the same calls succeed.
TEST_F(MapiTest, MessagesOpenedReadOnlyTakeNoChanges) {
  // Gives the message one saved attachment, number 0, for the checks to open. The attachment is
  // saved before the message, and the message's own save then switches this object to read-only.
  IMessage *made = saved_message("access");
  IAttach *att = nullptr;
  ASSERT_EQ(made->CreateAttach(nullptr, 0, nullptr, &att), S_OK);
  ASSERT_EQ(att->SaveChanges(FORCE_SAVE), S_OK);
  att->Release();
  ASSERT_EQ(made->SaveChanges(KEEP_OPEN_READONLY), S_OK);
  std::string eid = entryid_of(made);

  // Every change the callers make, on a message and on its first attachment.
  auto changes = [](IMessage *m) {
    // Collects six results in a fixed order: subject, body stream, new attachment, attachment
    // name, attachment save, message save. Comparing whole vectors shows at once which step
    // differs.
    std::vector<HRESULT> out;
    out.push_back(set_text(m, PR_SUBJECT_A, "changed"));
    IUnknown *u = nullptr;
    HRESULT hr =
        m->OpenProperty(PR_BODY_A, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &u);
    // A refused call leaves the pointer null, so the release depends on it.
    if (u) u->Release();
    out.push_back(hr);
    IAttach *a = nullptr;
    hr = m->CreateAttach(nullptr, 0, nullptr, &a);
    if (a) a->Release();
    out.push_back(hr);
    a = nullptr;
    // Opening must succeed even on a read-only message and with MAPI_MODIFY asked for. The refusal
    // is expected at the change, not at the open.
    EXPECT_EQ(m->OpenAttach(0, nullptr, MAPI_BEST_ACCESS | MAPI_MODIFY, &a), S_OK);
    // Should the open fail, E_FAIL stands in for the result, matching neither expected vector, and
    // the null pointer is not used.
    out.push_back(a ? set_text(a, PR_ATTACH_LONG_FILENAME_A, "x.txt") : E_FAIL);
    out.push_back(a ? a->SaveChanges(FORCE_SAVE) : E_FAIL);
    if (a) a->Release();
    out.push_back(m->SaveChanges(KEEP_OPEN_READWRITE));
    return out;
  };
  // One entry for each of the six results collected above.
  const std::vector<HRESULT> refused(6, MAPI_E_NO_ACCESS), taken(6, S_OK);
  EXPECT_EQ(changes(made), refused) << "saved with KEEP_OPEN_READONLY";
  made->Release();
  struct Case {
    const char *name;
    ULONG flags;
    // Refers to one of the two vectors above, which live until the end of the test.
    const std::vector<HRESULT> &want;
  } cases[] = {{"no flags", 0, refused},
               {"MAPI_DEFERRED_ERRORS", MAPI_DEFERRED_ERRORS, refused},
               {"MAPI_MODIFY", MAPI_MODIFY, taken},
               {"MAPI_BEST_ACCESS", MAPI_BEST_ACCESS, taken}};
  for (const auto &c : cases) {
    // Through the folder and through the session.
    for (bool by_session : {false, true}) {
      IUnknown *u = nullptr;
      ULONG type = 0;
      auto *id = (LPENTRYID)eid.data();
      ULONG cb = static_cast<ULONG>(eid.size());
      // Both routes must honour the flags alike, so each case is run once through the session and
      // once through the folder.
      ASSERT_EQ(by_session ? session->OpenEntry(cb, id, nullptr, c.flags, &type, &u)
                           : inbox->OpenEntry(cb, id, nullptr, c.flags, &type, &u),
                S_OK);
      EXPECT_EQ(changes(static_cast<IMessage *>(u)), c.want) << c.name << by_session;
      u->Release();
    }
  }
  // A read-only attachment of a writable message.
  IMessage *m = open_message(inbox, eid);
  IAttach *a = nullptr;
  // Flags of 0 ask for read access, and the attachment must keep to that although its message
  // could be changed.
  ASSERT_EQ(m->OpenAttach(0, nullptr, 0, &a), S_OK);
  EXPECT_EQ(set_text(a, PR_ATTACH_LONG_FILENAME_A, "y.txt"), MAPI_E_NO_ACCESS);
  a->Release();
  m->Release();
}

}  // namespace
