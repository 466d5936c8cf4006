// Fixture for the attachment wrapper: Alice's inbox with the address book, the data folder
// moved into the test's home (where OLE storages are copied), and helpers that put
// attachments into a store message directly through the layer and read them back.
#pragma once
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backends/mapi/mpabook.h"
#include "backends/mapi/mpattachments.h"
#include "inbox_fixture.h"

class MpAttTest : public MpInboxTest {
 protected:
  // One 8-bit text property of an attachment.
  using Text = std::pair<ULONG, std::string>;

  void SetUp() override {
    MpInboxTest::SetUp();
    setenv("XDG_DATA_HOME", fx.home.c_str(), 1);
  }
  void drop() override {
    book.reset();
    MpInboxTest::drop();
  }
  void relogon() override {
    MpInboxTest::relogon();
    book = std::make_unique<mapiwrap::mpabook>(logon->m_pSess);
    ASSERT_EQ(book->status(), S_OK);
  }

  // The folder the OLE storages are copied into.
  std::string ole_folder() const { return fx.home + "/zoltaven/tmp-ole"; }

  // A new unsaved message in the inbox.
  IMessage *new_message(const char *subject) {
    IMessage *m = nullptr;
    EXPECT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
    if (m) {
      EXPECT_EQ(set_text(m, PR_SUBJECT_A, subject), S_OK);
    }
    return m;
  }
  // A saved attachment of method with the texts and, unless data is null, a data stream.
  static void add_att(IMessage *m, ULONG method, const std::vector<Text> &texts,
                      const std::string *data) {
    IAttach *a = nullptr;
    ULONG num = 0;
    ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, &a), S_OK);
    set_method(a, method);
    for (const Text &t : texts) ASSERT_EQ(set_text(a, t.first, t.second.c_str()), S_OK);
    if (data) write_stream(a, PR_ATTACH_DATA_BIN, *data);
    ASSERT_EQ(a->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    a->Release();
  }
  static void add_file(IMessage *m, const std::vector<Text> &texts, const std::string &data) {
    add_att(m, ATTACH_BY_VALUE, texts, &data);
  }
  // An OLE attachment whose storage holds one stream, named CONTENTS or not.
  static void add_ole(IMessage *m, const std::string &name, bool contents,
                      const std::string &data) {
    IAttach *a = nullptr;
    ULONG num = 0;
    ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, &a), S_OK);
    set_method(a, ATTACH_OLE);
    ASSERT_EQ(set_text(a, PR_ATTACH_LONG_FILENAME_A, name.c_str()), S_OK);
    IUnknown *u = nullptr;
    ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, MAPI_CREATE | MAPI_MODIFY, &u),
              S_OK);
    auto *stg = static_cast<IStorage *>(u);
    IStream *s = nullptr;
    ASSERT_EQ(stg->CreateStream(contents ? u"CONTENTS" : u"Other", STGM_CREATE | STGM_READWRITE, 0,
                                0, &s),
              S_OK);
    ULONG put = 0;
    ASSERT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), &put), S_OK);
    s->Release();
    ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    stg->Release();
    ASSERT_EQ(a->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    a->Release();
  }
  // An attached message with that subject, both bodies and one file attachment.
  static void add_embedded(IMessage *m, const char *subject, const std::string &file) {
    IAttach *a = nullptr;
    ULONG num = 0;
    ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, &a), S_OK);
    set_method(a, ATTACH_EMBEDDED_MSG);
    IUnknown *u = nullptr;
    ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, &u),
              S_OK);
    auto *inner = static_cast<IMessage *>(u);
    ASSERT_EQ(set_text(inner, PR_SUBJECT_A, subject), S_OK);
    write_stream(inner, PR_BODY_A, "text");
    write_stream(inner, PR_BODY_HTML_A, "<p>html</p>");
    add_file(inner, {{PR_ATTACH_LONG_FILENAME_A, "inner.bin"}}, file);
    ASSERT_EQ(inner->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    inner->Release();
    ASSERT_EQ(a->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    a->Release();
  }
  // The method and no rendering position, as every client sets them.
  static void set_method(IAttach *a, ULONG method) {
    SPropValue v[2] = {};
    v[0].ulPropTag = PR_ATTACH_METHOD;
    v[0].Value.l = static_cast<LONG>(method);
    v[1].ulPropTag = PR_RENDERING_POSITION;
    v[1].Value.l = -1;
    ASSERT_EQ(a->SetProps(2, v, nullptr), S_OK);
  }
  static void write_stream(IMAPIProp *obj, ULONG tag, const std::string &data) {
    IUnknown *u = nullptr;
    ASSERT_EQ(obj->OpenProperty(tag, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &u), S_OK);
    auto *s = static_cast<IStream *>(u);
    ULONG put = 0;
    if (!data.empty()) {
      ASSERT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), &put), S_OK);
    }
    ASSERT_EQ(s->Commit(STGC_DEFAULT), S_OK);
    s->Release();
  }

  // Saves the message, releases it and opens it again from the store (a fresh read).
  IMessage *save_and_reopen(IMessage *m) {
    EXPECT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    EXPECT_EQ(m->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v), S_OK);
    ULONG type = 0;
    IUnknown *u = nullptr;
    EXPECT_EQ(inbox->OpenEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb),
                               nullptr, MAPI_BEST_ACCESS, &type, &u),
              S_OK);
    MAPIFreeBuffer(v);
    m->Release();
    return static_cast<IMessage *>(u);
  }

  // The one message of the inbox, opened after a new logon (the faults file is read again),
  // or nullptr with the failure recorded.
  IMessage *open_only_message() {
    relogon();
    IMAPITable *t = nullptr;
    EXPECT_EQ(inbox->GetContentsTable(0, &t), S_OK);
    if (!t) return nullptr;
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(
        HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows),
        S_OK);
    t->Release();
    if (!rows) return nullptr;
    IUnknown *u = nullptr;
    EXPECT_EQ(rows->cRows, 1u);
    if (rows->cRows == 1) {
      ULONG type = 0;
      const SBinary &eid = rows->aRow[0].lpProps[0].Value.bin;
      EXPECT_EQ(inbox->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr,
                                 MAPI_BEST_ACCESS, &type, &u),
                S_OK);
    }
    FreeProws(rows);
    return static_cast<IMessage *>(u);
  }

  // Every attachment of m into out through a reading mpattachments.
  HRESULT read(IMessage *m, nfmessage &out, uint64_t limit = 1u << 24, int depth = 0) {
    mapiwrap::mpattachments atts(book->book(), m, limit, depth);
    if (FAILED(atts.status)) return atts.status;
    return atts.mp2nf(&out);
  }

  // Messages in the inbox now (as a new session sees them).
  ULONG inbox_count() {
    relogon();
    IMAPITable *t = nullptr;
    EXPECT_EQ(inbox->GetContentsTable(0, &t), S_OK);
    ULONG n = 0;
    EXPECT_EQ(t->GetRowCount(0, &n), S_OK);
    t->Release();
    return n;
  }

  std::unique_ptr<mapiwrap::mpabook> book;
};
