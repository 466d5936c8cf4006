// mpmessage::mp2nf and nf2mp: whole messages between the neutral form and the store, the
// steps recorded when a call fails, nothing saved after a failed conversion, the code page
// label of the bodies and the size limit the bodies share.
#include <algorithm>

#include "backends/mapi/mpmessage.h"
#include "backends/mapi/mptext.h"
#include "book_fixture.h"

using namespace mapiwrap;

namespace {

// Sends whole messages through mpmessage::nf2mp into the inbox and back through mp2nf, then
// compares the content, the returned code and error stack 1. write() and read() are the two halves
// and hand the message over by its entry ID as hex text, while raw() builds store messages without
// mpmessage::nf2mp, to get chosen code pages and missing bodies. The failure tests write a fault
// file, log on again so that it is read, and clear the stack before the call under test. kLimit is
// the default body limit, 1048576 bytes.
constexpr uint64_t kLimit = 1 << 20;

class MpConvertTest : public MpBookTest {
 protected:
  // The subject is windows-1251 although the code page says koi8-r (20866), so a round trip that
  // applied the label to the subject would show. One recipient has a name and one has none; their
  // kinds differ as well.
  static nfmessage sample() {
    nfmessage m;
    m.sendername = "Alice Smith";
    m.senderaddr = "alice@test.local";
    m.senderaddrtype = "SMTP";
    m.subject = "\xCF\xF0\xE8\xE2\xE5\xF2";  // windows-1251
    m.codepage = 20866;
    m.recips.push_back({"Bob Jones", "bob@test.local", "SMTP", 1});
    m.recips.push_back({"", "bobby@test.local", "SMTP", 2});
    m.textbody = "\xF0\xD2\xC9\xD7\xC5\xD4\r\n";  // koi8-r
    m.htmlbody = "<p>\xF0\xD2\xC9\xD7\xC5\xD4</p>";
    nfatt file;
    file.allocSimple();
    file.simple->filename = "data.bin";
    file.simple->mimetype = "application";
    file.simple->subtype = "octet-stream";
    // The explicit length keeps the leading zero byte; built from the bare literal the string
    // would be empty.
    file.simple->data = std::string("\x00\x01\xFF", 3);
    m.add_att(file);
    return m;
  }

  // in written into a new message of the inbox; the message is saved only on success.
  HRESULT write(const nfmessage &in, std::string *entry = nullptr) {
    // A null entry ID makes the constructor create a message instead of opening one.
    mpmessage m(inbox, ab(), nullptr);
    EXPECT_NE(m.m_pMessage, nullptr);
    const HRESULT hr = m.nf2mp(&in);
    if (hr == S_OK) {
      // The message has to stay open after the save, because GetEntryID reads from it next and an
      // unsaved message has no entry ID.
      EXPECT_EQ(m.m_pMessage->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
      if (entry) {
        EXPECT_EQ(m.GetEntryID(*entry), S_OK);
      }
    }
    return hr;
  }
  HRESULT read(const std::string &entry, nfmessage &out, uint64_t limit = kLimit) {
    EntryIdBuf id;
    id.FromHex(entry);
    mpmessage m(inbox, ab(), &id);
    EXPECT_NE(m.m_pMessage, nullptr);
    return m.mp2nf(&out, limit);
  }
  // A saved message with only those properties and bodies (no code page unless given).
  std::string raw(std::vector<SPropValue> props, const std::string &text, const std::string &html) {
    mpmessage m(inbox, ab(), nullptr);
    EXPECT_EQ(m.m_pMessage->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr),
              S_OK);
    nfmessage bodies;
    bodies.textbody = text;
    bodies.htmlbody = html;
    mptext t;
    // One call per body, chosen by the last argument. An empty body is not stored at all, which
    // MissingBodiesAreNoFailure relies on.
    EXPECT_EQ(t.nf2mp(m.m_pMessage, &bodies, 0), S_OK);
    EXPECT_EQ(t.nf2mp(m.m_pMessage, &bodies, 1), S_OK);
    EXPECT_EQ(m.m_pMessage->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    std::string entry;
    EXPECT_EQ(m.GetEntryID(entry), S_OK);
    return entry;
  }
};

TEST_F(MpConvertTest, MessageGoesIntoTheStoreAndComesBackTheSame) {
  const nfmessage in = sample();
  std::string entry;
  ASSERT_EQ(write(in, &entry), S_OK);
  nfmessage out;
  ASSERT_EQ(read(entry, out), S_OK);
  EXPECT_EQ(out.sendername, in.sendername);
  EXPECT_EQ(out.senderaddr, in.senderaddr);
  EXPECT_EQ(out.senderaddrtype, "SMTP");
  EXPECT_EQ(out.subject, in.subject);
  EXPECT_EQ(out.codepage, in.codepage);
  EXPECT_EQ(out.textbody, in.textbody);
  EXPECT_EQ(out.htmlbody, in.htmlbody);
  ASSERT_EQ(out.recips.size(), 2u);
  EXPECT_EQ(out.recips.front().address, "bob@test.local");
  EXPECT_EQ(out.recips.back().address, "bobby@test.local");
  EXPECT_EQ(out.recips.back().kind, 2);
  ASSERT_EQ(out.atts.size(), 1u);
  ASSERT_NE(out.atts.front().simple, nullptr);
  EXPECT_EQ(out.atts.front().simple->filename, "data.bin");
  EXPECT_EQ(out.atts.front().simple->data, in.atts.front().simple->data);
  // sample() sets no date, so there is nothing to compare with; the check just asks that reading
  // supplies one.
  EXPECT_NE(out.date, 0);
  EXPECT_TRUE(stack().empty());
}

TEST_F(MpConvertTest, MissingBodiesAreNoFailure) {
  const std::string text_only = raw({}, "only text", "");
  const std::string neither = raw({}, "", "");
  nfmessage out;
  EXPECT_EQ(read(text_only, out), S_OK);
  EXPECT_EQ(out.textbody, "only text");
  EXPECT_EQ(out.htmlbody, "");
  nfmessage empty;
  EXPECT_EQ(read(neither, empty), S_OK);
  EXPECT_EQ(empty.textbody, "");
  const auto missing = step(0x8004010F, "OpenProperty", "mptext::mp2nf");
  // Reading returns S_OK but still records each absent body: one for the message with text alone,
  // two for the message with neither, three in total.
  EXPECT_EQ(stack(), (std::vector<std::pair<uint32_t, std::string>>{missing, missing, missing}));
}

TEST_F(MpConvertTest, BodiesShareTheSizeLimit) {
  const std::string entry = raw({}, std::string(600, 't'), std::string(500, 'h'));
  nfmessage fits;
  // 600 bytes of text and 500 of HTML make exactly 1100, so the limit itself is still allowed.
  EXPECT_EQ(read(entry, fits, 1100), S_OK);
  EXPECT_EQ(fits.textbody.size(), 600u);
  nfmessage over;
  EXPECT_EQ(read(entry, over, 1099), MAPI_E_TOO_BIG);
  // The HTML body is read first and uses 500 of the 1099 bytes. The text needs 600 and 599 are
  // left, so it stays empty while the HTML already read is kept.
  EXPECT_EQ(over.htmlbody.size(), 500u);
  EXPECT_EQ(over.textbody, "");
  EXPECT_EQ(stack(),
            (std::vector<std::pair<uint32_t, std::string>>{
                step(0x80040305, "Stat: body above the message size limit", "mptext::mp2nf"),
                step(0x80040305, "text.mp2nf", "mpmessage::mp2nf")}));
}

TEST_F(MpConvertTest, BodiesAreLabelledWithACodePageThatDecodesThem) {
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8";
  // A stored page is kept if it is known and fits the bodies, otherwise the label becomes 1251.
  // For example CF F0 is not valid UTF-8, since F0 cannot follow the lead byte CF, so 65001 gives
  // way to 1251. One such body is enough, even when the other is good UTF-8.
  const struct {
    const char *what;
    bool has_cpid;
    ULONG cpid;
    std::string text, html;
    uint32_t label;
  } cases[] = {
      {"no code page", false, 0, cp1251, "", 1251},
      {"koi8-r kept", true, 20866, cp1251, "", 20866},
      {"utf-8 kept", true, 65001, utf8, "<p>" + utf8, 65001},
      {"utf-8 that is not", true, 65001, cp1251, "", 1251},
      {"html that is not utf-8", true, 65001, utf8, "<p>" + cp1251, 1251},
      {"unknown page", true, 4242, "plain", "", 1251},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SPropValue> props;
    // Without a code page the property is left out, not written as 0, so that case tests a
    // property that is absent.
    if (c.has_cpid) props.push_back(long_value(PR_INTERNET_CPID, c.cpid));
    nfmessage out;
    ASSERT_EQ(read(raw(props, c.text, c.html), out), S_OK);
    EXPECT_EQ(out.codepage, c.label);
    // Relabelling must leave the bytes alone; no conversion takes place.
    EXPECT_EQ(out.textbody, c.text);
  }
}

// Each failing call of nf2mp stops it at its step; the message is not saved, so the store
// holds nothing of it, even with the archived mark that the old form saved at once.
TEST_F(MpConvertTest, FailedWritingRecordsItsStepAndLeavesNothingInTheStore) {
  // A fault line gives the method, the object it applies to (* for any), which call fails and the
  // code. The call numbers depend on the order of work in nf2mp: ResolveName 1 is the sender and 2
  // the first recipient, OpenProperty 1 is the HTML body and 2 the text. Reordering nf2mp means
  // renumbering these rows.
  const struct {
    const char *fault;
    const char *step;
    const char *inner_step;
    const char *inner_op;
  } cases[] = {
      {"IAddrBook::ResolveName * 1", "misc.nf2mp", "ResolveName:From", "mpmisc::nf2mp"},
      {"IMessage::SetProps * 3", "misc.nf2mp", "SetProps:subject", "mpmisc::nf2mp"},
      {"IAddrBook::ResolveName * 2", "recips.nf2mp", "SetRecipient", "mprecipients::nf2mp"},
      {"IMessage::ModifyRecipients * 2", "recips.nf2mp", "SetRecipient", "mprecipients::nf2mp"},
      {"IMessage::OpenProperty * 1", "html.nf2mp", "OpenProperty", "mptext::nf2mp"},
      {"IMessage::OpenProperty * 2", "text.nf2mp", "OpenProperty", "mptext::nf2mp"},
      {"IMessage::CreateAttach * 1", "atts.nf2mp", "SetAttachment", "mpattachments::nf2mp"},
  };
  nfmessage in = sample();
  in.archived = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    write_faults(std::string(c.fault) + " 0x80040115\n");
    relogon();
    // Clearing after the logon leaves just the entries of the write on the stack.
    ZMSTACK_Clear(3);
    EXPECT_EQ(write(in), static_cast<HRESULT>(0x80040115));
    const auto got = stack();
    ASSERT_GE(got.size(), 2u);
    // Entries run from the inside out, so the step of mpmessage comes last. The inner step is
    // searched for because its position is not fixed.
    EXPECT_EQ(got.back(), step(0x80040115, c.step, "mpmessage::nf2mp"));
    EXPECT_NE(std::find(got.begin(), got.end(), step(0x80040115, c.inner_step, c.inner_op)),
              got.end());
    EXPECT_EQ(inbox_count(), 0u);
  }
  // With the faults gone the same message is saved, which shows that the failures above came from
  // the faults and not from the message.
  write_faults("");
  relogon();
  ASSERT_EQ(write(in), S_OK);
  EXPECT_EQ(inbox_count(), 1u);
}

TEST_F(MpConvertTest, FailedReadingRecordsItsStep) {
  // The rows cover constructors too: a recipient or attachment table that cannot be opened is
  // reported under the C-tor step, not under mp2nf.
  const struct {
    const char *fault;
    const char *step;
  } cases[] = {
      {"IMessage::GetProps * 1", "misc.mp2nf"},
      {"IMessage::GetRecipientTable * 1", "mprecipients C-tor"},
      {"IMAPITable::QueryRows subj 1", "recips.mp2nf"},
      {"IMessage::OpenProperty * 1", "html.mp2nf"},
      {"IMessage::OpenProperty * 2", "text.mp2nf"},
      {"IMessage::GetAttachmentTable * 1", "atts C-tor"},
  };
  nfmessage in = sample();
  // The QueryRows fault names its object by this subject, so the two texts must stay equal.
  in.subject = "subj";
  std::string entry;
  // Saved once before any fault is set; each case then reads the same stored message in a new
  // session.
  ASSERT_EQ(write(in, &entry), S_OK);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    write_faults(std::string(c.fault) + " 0x80040115\n");
    relogon();
    ZMSTACK_Clear(3);
    nfmessage out;
    EXPECT_EQ(read(entry, out), static_cast<HRESULT>(0x80040115));
    const auto got = stack();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), step(0x80040115, c.step, "mpmessage::mp2nf"));
  }
}

}  // namespace
