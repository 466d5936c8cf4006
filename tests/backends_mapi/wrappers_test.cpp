// mplogon, mpabook and mptable over a real profile.
#include <memory>

#include "backends/mapi/mpabook.h"
#include "backends/mapi/mplogon.h"
#include "backends/mapi/mptable.h"
#include "wrap_fixture.h"

using namespace mapiwrap;

namespace {

// Drives the logon, address book and table wrappers against a real profile and checks two results
// together: the code a wrapper reports and the entries it leaves on the error stack. Failed MAPI
// calls leave an entry naming the step and the calling wrapper method, while missing arguments
// give E_INVALIDARG and leave none. The table tests share a session, store and Inbox opened in
// SetUp; tests that inject faults write the fault file first and then log on again.
TEST_F(MpWrapTest, LogonToTheProfileAndItsAddressBook) {
  mplogon logon("Main", nullptr);
  ASSERT_EQ(logon.status(), S_OK);
  ASSERT_NE(logon.m_pSess, nullptr);
  mpabook book(logon.m_pSess);
  EXPECT_EQ(book.status(), S_OK);
  ASSERT_NE(book.book(), nullptr);
  EXPECT_TRUE(entries().empty());
}

TEST_F(MpWrapTest, FailedLogonAndAddressBookRecordTheirSteps) {
  {
    // The inner block ends before the stack is read, so destroying these failed wrappers must not
    // record anything either.
    mplogon none(nullptr, nullptr);
    EXPECT_EQ(none.status(), E_INVALIDARG);
    EXPECT_EQ(none.m_pSess, nullptr);
    mpabook no_book(nullptr);
    EXPECT_EQ(no_book.status(), E_INVALIDARG);
    EXPECT_EQ(no_book.book(), nullptr);
  }
  EXPECT_TRUE(entries().empty());  // a missing argument records nothing

  mplogon unknown("Nobody", nullptr);
  EXPECT_EQ(unknown.status(), MAPI_E_LOGON_FAILED);
  EXPECT_EQ(unknown.m_pSess, nullptr);
  // Only the first OpenAddressBook call is made to fail, so the logon below still succeeds and
  // adds no entry between the two expected ones.
  write_faults("IMAPISession::OpenAddressBook * 1 0x80040115\n");
  mplogon logon("Main", nullptr);
  ASSERT_EQ(logon.status(), S_OK);
  mpabook book(logon.m_pSess);
  EXPECT_EQ(book.status(), static_cast<HRESULT>(0x80040115));
  EXPECT_EQ(book.book(), nullptr);
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           entry(0x80040111, "MAPILogonEx", "mplogon C-tor with parameters"),
                           entry(0x80040115, "OpenAddressBook", "mpabook C-tor with parameters")}));
}

class MpTableTest : public MpWrapTest {
 protected:
  // The base SetUp comes first because it sets MAPIX_HOME and initialises MAPI, which the logon
  // needs.
  void SetUp() override {
    MpWrapTest::SetUp();
    logon = std::make_unique<mplogon>("Main", nullptr);
    ASSERT_EQ(logon->status(), S_OK);
    ASSERT_EQ(open_store_by_name(logon->m_pSess, "Mailbox - Alice", &store), S_OK);
    ASSERT_EQ(open_receive_folder(store, &inbox), S_OK);
  }
  // Releases from the inside out: folder, store, session, and only then MAPI itself in the base
  // class. The null checks matter because gtest runs TearDown even when an ASSERT in SetUp stopped
  // it early.
  void TearDown() override {
    if (inbox) inbox->Release();
    if (store) store->Release();
    logon.reset();
    MpWrapTest::TearDown();
  }
  // Saves n messages with subjects "m0" to "m(n-1)"; an unsaved message would not show up in the
  // contents table.
  void add_messages(int n) {
    for (int k = 0; k < n; ++k) {
      IMessage *m = nullptr;
      ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
      ASSERT_EQ(set_text(m, PR_SUBJECT_A, ("m" + std::to_string(k)).c_str()), S_OK);
      ASSERT_EQ(m->SaveChanges(0), S_OK);
      m->Release();
    }
  }
  // Held by pointer because fixture members are constructed before SetUp, when MAPI is not yet
  // initialised.
  std::unique_ptr<mplogon> logon;
  IMsgStore *store = nullptr;
  IMAPIFolder *inbox = nullptr;
};

TEST_F(MpTableTest, GetRowsReadsBatchesOfTwentyThenTheEndCode) {
  add_messages(45);
  mptable t;
  ASSERT_EQ(inbox->GetContentsTable(0, &t.m_pTbl), S_OK);
  SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_SUBJECT_A}};
  ASSERT_EQ(t.SetColumns(reinterpret_cast<LPSPropTagArray>(&cols)), S_OK);
  std::vector<ULONG> batches;
  HRESULT hr;
  // The loop must compare with S_OK: the end code 1168 is positive, so SUCCEEDED would accept it
  // and the loop would not end. With 45 messages it runs three times, for 20, 20 and 5 rows.
  while ((hr = t.GetRows()) == S_OK) {
    batches.push_back(t.rows->cRows);
    for (ULONG r = 0; r < t.rows->cRows; ++r) {
      EXPECT_EQ(t.rows->aRow[r].cValues, 2u);
      EXPECT_EQ(t.rows->aRow[r].lpProps[1].ulPropTag, PR_SUBJECT_A);
    }
  }
  EXPECT_EQ(batches, (std::vector<ULONG>{20, 20, 5}));
  EXPECT_EQ(hr, 1168);
  // At the end rows is an empty row set, not null; a failed first read leaves it null, as the
  // fault test below shows.
  ASSERT_NE(t.rows, nullptr);
  EXPECT_EQ(t.rows->cRows, 0u);
  EXPECT_EQ(t.GetRows(), 1168);  // an exhausted table stays at its end
}

TEST_F(MpTableTest, GetAllRowsReadsTheWholeTable) {
  add_messages(25);
  mptable t;
  SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
  // No table is set yet, so these three calls are refused before any MAPI call and leave the error
  // stack empty.
  EXPECT_EQ(t.GetAllRows(reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(t.SetColumns(reinterpret_cast<LPSPropTagArray>(&cols)), E_INVALIDARG);
  EXPECT_EQ(t.GetRows(), E_INVALIDARG);
  ASSERT_EQ(inbox->GetContentsTable(0, &t.m_pTbl), S_OK);
  ASSERT_EQ(t.GetAllRows(reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr), S_OK);
  EXPECT_EQ(t.rows->cRows, 25u);
  EXPECT_TRUE(entries().empty());
}

TEST_F(MpTableTest, FailedTableCallsRecordTheirSteps) {
  // Calls are counted per method: GetRows makes QueryRows call 1, and GetAllRows makes call 2
  // through HrQueryAllRows. Adding a read between them would shift which fault is hit.
  write_faults(
      "IMAPITable::SetColumns Inbox 1 0x80040102\n"
      "IMAPITable::QueryRows Inbox 1 0x80040115\n"
      "IMAPITable::QueryRows Inbox 2 0x8004011B\n");
  mplogon faulty("Main", nullptr);
  ASSERT_EQ(faulty.status(), S_OK);
  IMsgStore *st = nullptr;
  ASSERT_EQ(open_store_by_name(faulty.m_pSess, "Mailbox - Alice", &st), S_OK);
  IMAPIFolder *f = nullptr;
  ASSERT_EQ(open_receive_folder(st, &f), S_OK);
  // Goes through the fixture's own session, opened before the fault file existed, while the reads
  // below use the faulty one.
  add_messages(3);
  {
    // The block destroys the table wrapper before its folder and store are released.
    mptable t;
    ASSERT_EQ(f->GetContentsTable(0, &t.m_pTbl), S_OK);
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    EXPECT_EQ(t.SetColumns(reinterpret_cast<LPSPropTagArray>(&cols)),
              static_cast<HRESULT>(0x80040102));
    EXPECT_EQ(t.GetRows(), static_cast<HRESULT>(0x80040115));
    EXPECT_EQ(t.rows, nullptr);
    EXPECT_EQ(t.GetAllRows(reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr),
              static_cast<HRESULT>(0x8004011B));
  }
  f->Release();
  st->Release();
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           entry(0x80040102, "m_pTbl->SetColumns", "mptable::SetColumns"),
                           entry(0x80040115, "m_pTbl->QueryRows", "mptable::GetRows"),
                           entry(0x8004011B, "HrQueryAllRows", "mptable::GetAllRows")}));
}

}  // namespace
