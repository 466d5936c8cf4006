// The archived mark: a named property on store messages, set, read, never removed.
#include <cstdlib>
#include <memory>

#include "backends/mapi/mplogon.h"
#include "backends/mapi/named_prop.h"
#include "inbox_fixture.h"

using namespace mapiwrap;

namespace {

class MpArchived : public MpInboxTest {
 protected:
  IMessage *saved_message() {
    IMessage *m = nullptr;
    EXPECT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
    EXPECT_EQ(set_text(m, PR_SUBJECT_A, "s"), S_OK);
    EXPECT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    return m;
  }
  std::string eid_of(IMAPIProp *obj) {
    SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    EXPECT_EQ(obj->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v), S_OK);
    std::string e(reinterpret_cast<char *>(v[0].Value.bin.lpb), v[0].Value.bin.cb);
    MAPIFreeBuffer(v);
    return e;
  }
  IMessage *reopen(const std::string &eid) {
    IUnknown *u = nullptr;
    ULONG type = 0;
    EXPECT_EQ(inbox->OpenEntry(static_cast<ULONG>(eid.size()), (LPENTRYID)eid.data(), nullptr,
                               MAPI_BEST_ACCESS, &type, &u),
              S_OK);
    return static_cast<IMessage *>(u);
  }
  static ULONG mark_of(IMessage *m) {
    ULONG mark = 7;
    EXPECT_EQ(IsArchived(m, mark), S_OK);
    return mark;
  }
};

TEST_F(MpArchived, MarkIsSetSavedReadAndNeverRemoved) {
  IMessage *m = saved_message();
  const std::string eid = eid_of(m);
  EXPECT_EQ(mark_of(m), 0u);
  EXPECT_EQ(SetArchived(m, 0), S_OK);
  EXPECT_EQ(mark_of(m), 0u);
  EXPECT_EQ(SetArchived(m, 1), S_OK);
  EXPECT_EQ(mark_of(m), 1u);
  m->Release();
  // SetArchived saved the message: a fresh logon sees the mark and its value.
  relogon();
  m = reopen(eid);
  EXPECT_EQ(mark_of(m), 1u);
  SBinary value{};
  EXPECT_EQ(TMR_OpenNamedPr(u"archived", m, value), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(value.lpb), value.cb),
            std::string("tamrel20\0", 9));
  std::free(value.lpb);
  EXPECT_EQ(SetArchived(m, 0), S_OK);
  EXPECT_EQ(SetArchived(m, 2), S_OK);
  EXPECT_EQ(mark_of(m), 1u);
  m->Release();
  // Other messages stay unmarked.
  m = saved_message();
  EXPECT_EQ(mark_of(m), 0u);
  m->Release();
  EXPECT_TRUE(entries().empty());
}

TEST_F(MpArchived, NamedPropertyCallsOnMissingObjectsAndFailedNameMaps) {
  ULONG mark = 5;
  EXPECT_EQ(IsArchived(nullptr, mark), static_cast<HRESULT>(0xE0640001));
  EXPECT_EQ(mark, 5u);
  EXPECT_EQ(SetArchived(nullptr, 1), static_cast<HRESULT>(0xE0640001));
  SBinary none{};
  EXPECT_EQ(TMR_OpenNamedPr(u"archived", nullptr, none), MAPI_E_NOT_FOUND);
  EXPECT_EQ(SetNamedProp(u"archived", nullptr, none), MAPI_E_NOT_FOUND);

  // A name never made is not found: GetIDsFromNames without MAPI_CREATE gives a warning,
  // which comes back unchanged, and no bytes are copied.
  IMessage *m = saved_message();
  SBinary value{};
  const HRESULT hr = TMR_OpenNamedPr(u"never-made", m, value);
  EXPECT_NE(hr, S_OK);
  EXPECT_EQ(value.lpb, nullptr);
  m->Release();

  write_faults(
      "IMessage::GetIDsFromNames * 1 0x80040115\n"
      "IMessage::GetIDsFromNames * 2 0x80040115\n");
  relogon();
  m = saved_message();
  SBinary bytes{3, reinterpret_cast<LPBYTE>(const_cast<char *>("abc"))};
  EXPECT_EQ(SetNamedProp(u"archived", m, bytes), static_cast<HRESULT>(0x80000011));
  ULONG got = 9;
  EXPECT_EQ(IsArchived(m, got), S_OK);  // the failed look-up reads as "not archived"
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(SetNamedProp(u"archived", m, bytes), S_OK);
  EXPECT_EQ(mark_of(m), 1u);  // only presence counts, not the value
  m->Release();
}

TEST_F(MpArchived, FailedSaveOfTheMarkIsRecordedNotReturned) {
  write_faults("IMessage::SaveChanges * 2 0x80040115\n");
  relogon();
  IMessage *m = saved_message();  // the rule's first call
  EXPECT_EQ(SetArchived(m, 1), S_OK);
  EXPECT_EQ(entries(), (std::vector<std::string>{entry(0x80040115, "SaveChanges", "SetArchived")}));
  m->Release();
}

}  // namespace
