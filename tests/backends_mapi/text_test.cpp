// mptext: text and HTML bodies through their property streams, bytes unchanged, sizes
// checked against the limit before reading.
#include <memory>

#include "backends/mapi/mplogon.h"
#include "backends/mapi/mptext.h"
#include "inbox_fixture.h"

using namespace mapiwrap;

namespace {

// Bodies go through mptext::nf2mp into a new Inbox message, which is reopened by its entry ID and
// read back with mptext::mp2nf, so the comparison is with what the store kept. The index passed to
// both methods picks the body: 0 for text, 1 for HTML. Tests own the message stored() returns and
// must release it. Failures are checked twice, as the returned code and as the entry left on the
// error stack.
class MpTextTest : public MpInboxTest {
 protected:
  // A message written with those bodies, saved and opened again.
  IMessage *stored(const std::string &text, const std::string &html) {
    IMessage *m = nullptr;
    EXPECT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
    nfmessage in;
    in.textbody = text;
    in.htmlbody = html;
    mptext t;
    // An empty body also gives S_OK here but leaves no property behind, which the missing-body
    // test relies on. EXPECT is used because gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(t.nf2mp(m, &in, 0), S_OK);
    EXPECT_EQ(t.nf2mp(m, &in, 1), S_OK);
    EXPECT_EQ(m->SaveChanges(0), S_OK);
    SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    EXPECT_EQ(m->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v), S_OK);
    IUnknown *u = nullptr;
    ULONG type = 0;
    EXPECT_EQ(inbox->OpenEntry(v[0].Value.bin.cb, (LPENTRYID)v[0].Value.bin.lpb, nullptr,
                               MAPI_BEST_ACCESS, &type, &u),
              S_OK);
    MAPIFreeBuffer(v);
    m->Release();
    return static_cast<IMessage *>(u);
  }
};

// The explicit length 18 is 6 + 2 + 6 bytes, the NUL and "end"; without it the string would stop
// at the NUL, after 14 bytes.
TEST_F(MpTextTest, BodiesKeepTheirBytes) {
  // windows-1251 and koi8-r Cyrillic, a NUL and CR LF pass as they are.
  const std::string text("\xCF\xF0\xE8\xE2\xE5\xF2\r\n\xF0\xD2\xC9\xD7\xC5\xD4\0end", 18);
  const std::string html = "<p>\xCF\xF0\xE8\xE2\xE5\xF2</p>";
  IMessage *m = stored(text, html);
  nfmessage out;
  mptext t;
  EXPECT_EQ(t.mp2nf(m, &out, 0, 1 << 20), S_OK);
  EXPECT_EQ(t.mp2nf(m, &out, 1, 1 << 20), S_OK);
  EXPECT_EQ(out.textbody, text);
  EXPECT_EQ(out.htmlbody, html);
  m->Release();
  EXPECT_TRUE(entries().empty());
}

TEST_F(MpTextTest, MissingBodyIsNotFoundAndEmptyBodiesAreNotWritten) {
  IMessage *m = stored("only text", "");
  nfmessage out;
  // A marker: a failed read must leave the caller's body as it was.
  out.htmlbody = "before";
  mptext t;
  EXPECT_EQ(t.mp2nf(m, &out, 1, 1 << 20), MAPI_E_NOT_FOUND);
  EXPECT_EQ(t.status, MAPI_E_NOT_FOUND);
  EXPECT_EQ(out.htmlbody, "before");
  EXPECT_EQ(entries(),
            (std::vector<std::string>{entry(0x8004010F, "OpenProperty", "mptext::mp2nf")}));
  EXPECT_EQ(t.mp2nf(nullptr, &out, 0, 10), E_INVALIDARG);
  EXPECT_EQ(t.mp2nf(m, nullptr, 0, 10), E_INVALIDARG);
  EXPECT_EQ(t.nf2mp(m, nullptr, 0), E_INVALIDARG);
  m->Release();
}

TEST_F(MpTextTest, BodyAboveTheSizeLimitIsRefusedBeforeItIsRead) {
  const std::string text(1000, 'x');
  IMessage *m = stored(text, "");
  nfmessage out;
  mptext t;
  // The limit is inclusive: 1000 bytes are refused at 999 and accepted at 1000, with the same
  // mptext used again after its failure.
  EXPECT_EQ(t.mp2nf(m, &out, 0, 999), MAPI_E_TOO_BIG);
  EXPECT_TRUE(out.textbody.empty());
  EXPECT_EQ(entries(),
            (std::vector<std::string>{
                entry(0x80040305, "Stat: body above the message size limit", "mptext::mp2nf")}));
  EXPECT_EQ(t.mp2nf(m, &out, 0, 1000), S_OK);
  EXPECT_EQ(out.textbody, text);
  m->Release();
}

TEST_F(MpTextTest, FailedStreamOpenForWritingRecordsItsStep) {
  // The line gives method, object, call number and code, so the first OpenProperty fails; the new
  // logon follows so that its session starts with the faults in place.
  write_faults("IMessage::OpenProperty * 1 0x80040115\n");
  relogon();
  IMessage *m = nullptr;
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
  nfmessage in;
  in.textbody = "t";
  mptext t;
  EXPECT_EQ(t.nf2mp(m, &in, 0), static_cast<HRESULT>(0x80040115));
  EXPECT_EQ(entries(),
            (std::vector<std::string>{entry(0x80040115, "OpenProperty", "mptext::nf2mp")}));
  m->Release();
}

}  // namespace
