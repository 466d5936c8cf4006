// Fixture: a fresh MAPIX_HOME with the profile of FixtureHome and a logon to it.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "helper/mapi_fixture_home.h"

// Gives each test a temporary home of its own, a logged-on session, Alice's store and its receive
// folder. The steps of SetUp build on one another, so their order matters; a failed ASSERT leaves
// SetUp early, yet TearDown still runs, hence its null checks. The helpers report with EXPECT and
// carry on after a failure.
class MapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/mapitestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_EQ(fx.make(tmpl), S_OK);
    setenv("MAPIX_HOME", tmpl, 1);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(logon(&session), S_OK);
    ASSERT_EQ(open_store_by_name(session, "Mailbox - Alice", &store), S_OK);
    ASSERT_EQ(open_receive_folder(store, &inbox), S_OK);
  }
  void TearDown() override {
    if (inbox) inbox->Release();
    if (store) store->Release();
    if (session) session->Release();
    MAPIUninitialize();
    std::filesystem::remove_all(fx.home);
  }
  static HRESULT logon(IMAPISession **s) {
    return MAPILogonEx(0, const_cast<char *>("Main"), nullptr,
                       MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE | MAPI_EXTENDED, s);
  }
  // A saved message in the inbox with that subject; the caller releases it.
  IMessage *saved_message(const char *subject) {
    IMessage *m = nullptr;
    EXPECT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
    EXPECT_EQ(set_text(m, PR_SUBJECT_A, subject), S_OK);
    EXPECT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    return m;
  }
  std::string entryid_of(IMAPIProp *obj) {
    SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    EXPECT_EQ(obj->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v), S_OK);
    // Built from pointer and length because an entry id is binary and may hold zero bytes; the
    // copy must be made before v is freed.
    std::string e(reinterpret_cast<char *>(v[0].Value.bin.lpb), v[0].Value.bin.cb);
    MAPIFreeBuffer(v);
    return e;
  }
  // The result goes out through hr unchecked, so a test can expect a failure. The object type is
  // not compared: eid must name a message.
  IMessage *open_message(IMAPIFolder *folder, const std::string &eid, HRESULT *hr = nullptr) {
    IUnknown *u = nullptr;
    ULONG type = 0;
    HRESULT r = folder->OpenEntry(static_cast<ULONG>(eid.size()), (LPENTRYID)eid.data(), nullptr,
                                  MAPI_BEST_ACCESS, &type, &u);
    if (hr) *hr = r;
    return static_cast<IMessage *>(u);
  }
  ULONG row_count(IMAPIFolder *f) {
    IMAPITable *t = nullptr;
    EXPECT_EQ(f->GetContentsTable(0, &t), S_OK);
    ULONG n = 0;
    t->GetRowCount(0, &n);
    t->Release();
    return n;
  }

  FixtureHome fx;
  IMAPISession *session = nullptr;
  IMsgStore *store = nullptr;
  IMAPIFolder *inbox = nullptr;
};
