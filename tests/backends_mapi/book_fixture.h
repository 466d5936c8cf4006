// Fixture: Alice's inbox (inbox_fixture.h) and the session's address book, with helpers for
// the conversion tests: every entry of error stack 1 with its code, saving and opening a
// message again, counting the inbox, writing raw recipient rows.
#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "backends/mapi/mpabook.h"
#include "inbox_fixture.h"

class MpBookTest : public MpInboxTest {
 protected:
  void drop() override {
    book.reset();
    MpInboxTest::drop();
  }
  void relogon() override {
    MpInboxTest::relogon();
    book = std::make_unique<mapiwrap::mpabook>(logon->m_pSess);
    ASSERT_EQ(book->status(), S_OK);
  }
  IAddrBook *ab() { return book->book(); }

  // Code and text of every entry of error stack 1, oldest first.
  static std::vector<std::pair<uint32_t, std::string>> stack() {
    int32_t count = 0;
    ErrorEntry *e = nullptr;
    std::vector<std::pair<uint32_t, std::string>> out;
    if (ZMSTACK_Read(ZMSTACK_LOG, &count, &e, nullptr, nullptr) != 0) return out;
    for (int32_t k = 0; k < count; ++k) out.emplace_back(e[k].code, e[k].text ? e[k].text : "");
    return out;
  }
  static std::pair<uint32_t, std::string> step(uint32_t code, const char *name, const char *op) {
    return {0xE0640002u, entry(code, name, op)};
  }
  static std::pair<uint32_t, std::string> free_text(const std::string &text) {
    return {0xE0640009u, text};
  }

  // Saves m, releases it and opens it again from the inbox.
  IMessage *reopen(IMessage *m) {
    EXPECT_EQ(m->SaveChanges(0), S_OK);
    SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    EXPECT_EQ(m->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v), S_OK);
    IUnknown *u = nullptr;
    ULONG type = 0;
    EXPECT_EQ(inbox->OpenEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb),
                               nullptr, MAPI_BEST_ACCESS, &type, &u),
              S_OK);
    MAPIFreeBuffer(v);
    m->Release();
    return static_cast<IMessage *>(u);
  }

  // Messages in the inbox now.
  ULONG inbox_count() {
    IMAPITable *t = nullptr;
    EXPECT_EQ(inbox->GetContentsTable(0, &t), S_OK);
    ULONG n = 0;
    EXPECT_EQ(t->GetRowCount(0, &n), S_OK);
    t->Release();
    return n;
  }

  // Writes the rows as they are (no resolution) as the message's recipients.
  static HRESULT put_rows(IMessage *m, std::vector<std::vector<SPropValue>> rows) {
    std::vector<char> buf(CbNewADRLIST(rows.size()));
    auto *list = reinterpret_cast<ADRLIST *>(buf.data());
    list->cEntries = static_cast<ULONG>(rows.size());
    for (size_t k = 0; k < rows.size(); ++k)
      list->aEntries[k] = {0, static_cast<ULONG>(rows[k].size()), rows[k].data()};
    return m->ModifyRecipients(0, list);
  }

  // An 8-bit text value (the text must outlive the value).
  static SPropValue text_value(ULONG tag, const char *text) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = const_cast<char *>(text);
    return v;
  }
  static SPropValue long_value(ULONG tag, ULONG value) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.ul = value;
    return v;
  }

  std::unique_ptr<mapiwrap::mpabook> book;
};
