// mpmisc: sender, subject, date, code page and the archived mark between a store message and
// the neutral form. The sender comes from its SMTP address or its entry ID before any lookup
// of its display name, and only an exact resolution of a name counts.
#include "backends/mapi/mpmisc.h"
#include "backends/mapi/named_prop.h"
#include "book_fixture.h"

using namespace mapiwrap;

namespace {

// Picks what with_sender stores as PR_SENDER_ENTRYID: none leaves the property out, alice stores
// her real entry ID, and nobody stores 37 bytes of 0x77, an ID that leads to no address-book
// entry.
enum class eid { none, alice, nobody };

struct SenderCase {
  const char *what;
  const char *name;
  const char *type;
  const char *email;
  const char *smtp;  // PR_SENDER_SMTP_ADDRESS, or null
  eid entry;
  HRESULT result;
  const char *address;  // expected
  const char *addrtype;
};

class MpMiscTest : public MpBookTest {
 protected:
  // Alice's address-book entry ID, by resolving her name.
  std::string alice_entry() {
    // Only the display name goes in. ResolveName adds the entry ID to the same list, where find
    // then picks it up.
    mpadrentry al;
    EXPECT_EQ(al.prepare(1), S_OK);
    EXPECT_EQ(al.set_text(0, PR_DISPLAY_NAME_A, "Alice Smith"), S_OK);
    EXPECT_EQ(ab()->ResolveName(0, 0, nullptr, al.list()), S_OK);
    const SPropValue *id = al.find(PR_ENTRYID);
    // The explicit length matters: an entry ID is binary and may hold zero bytes, which a plain
    // C-string copy would stop at.
    return id ? std::string(reinterpret_cast<char *>(id->Value.bin.lpb), id->Value.bin.cb) : "";
  }

  // Builds the message for one case and returns it after reopen. The test that asked for it must
  // release it.
  IMessage *with_sender(const SenderCase &c) {
    IMessage *m = nullptr;
    EXPECT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
    std::vector<SPropValue> v = {text_value(PR_SENDER_NAME_A, c.name),
                                 text_value(PR_SENDER_ADDRTYPE_A, c.type),
                                 text_value(PR_SENDER_EMAIL_ADDRESS_A, c.email)};
    // A null smtp leaves the property absent, which is a different case from an empty address.
    if (c.smtp) v.push_back(text_value(PR_SENDER_SMTP_ADDRESS_A, c.smtp));
    // Declared outside the if because e.Value.bin points into this string, so it has to live until
    // SetProps has run. For eid::none the filler is built but not used.
    std::string id = c.entry == eid::alice ? alice_entry() : std::string(37, '\x77');
    if (c.entry != eid::none) {
      SPropValue e{};
      e.ulPropTag = PR_SENDER_ENTRYID;
      e.Value.bin = {static_cast<ULONG>(id.size()), reinterpret_cast<LPBYTE>(id.data())};
      v.push_back(e);
    }
    EXPECT_EQ(m->SetProps(static_cast<ULONG>(v.size()), v.data(), nullptr), S_OK);
    return reopen(m);
  }
};

TEST_F(MpMiscTest, SenderFromItsSmtpAddressOrEntryIdBeforeItsName) {
  // The expected type shows which way was taken. An SMTP sender keeps its own spelling ("smtp"),
  // an address found through the SMTP property, the entry ID or the exact name reads as "SMTP",
  // and a failed lookup falls back to the message's own address with "EX". Only when that address
  // is empty too does the call fail.
  const SenderCase cases[] = {
      {"SMTP type", "Ext", "smtp", "ext@else.where", nullptr, eid::none, S_OK, "ext@else.where",
       "smtp"},
      {"SMTP address beats a name", "Bobby", "EX", "/o=Org/cn=x", "own@else.where", eid::none, S_OK,
       "own@else.where", "SMTP"},
      {"entry ID beats a name", "Bobby", "EX", "/o=Org/cn=x", nullptr, eid::alice, S_OK,
       "alice@test.local", "SMTP"},
      {"entry ID naming nobody", "Bobby Tables", "EX", "/o=Org/cn=x", nullptr, eid::nobody, S_OK,
       "/o=Org/cn=x", "EX"},
      {"exact name", "Bob Jones", "EX", "/o=Org/cn=bob", nullptr, eid::none, S_OK, "bob@test.local",
       "SMTP"},
      {"prefix of another's name", "Bobby", "EX", "/o=Org/cn=bobby", nullptr, eid::none, S_OK,
       "/o=Org/cn=bobby", "EX"},
      {"unknown without address", "Nobody", "EX", "", nullptr, eid::none,
       static_cast<HRESULT>(0xE0640002), "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Entries left by the case before would otherwise show up in this case's stack comparison.
    ZMSTACK_Clear(3);
    IMessage *m = with_sender(c);
    nfmessage out;
    {
      mpmisc misc;
      EXPECT_EQ(misc.mp2nf(m, ab(), &out), c.result);
    }
    m->Release();
    EXPECT_EQ(out.senderaddr, c.address);
    EXPECT_EQ(out.senderaddrtype, c.addrtype);
    EXPECT_EQ(out.senderkind, 0);
    if (c.result == S_OK) {
      EXPECT_EQ(out.sendername, c.name);
    } else {
      // The failure leaves one free text and no step entry, so the whole stack is compared.
      EXPECT_EQ(stack(), (std::vector<std::pair<uint32_t, std::string>>{
                             free_text("Couldn't get sender address")}));
    }
  }
}

TEST_F(MpMiscTest, SubjectDateAndCodePageAreReadAndAMessageWithoutSenderKeepsItEmpty) {
  IMessage *m = nullptr;
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
  // The third value is filled in below, since a time needs both halves of a FILETIME.
  SPropValue v[3] = {
      text_value(PR_SUBJECT_A, "\xD2\xE5\xEC\xE0"), long_value(PR_INTERNET_CPID, 20866), {}};
  v[2].ulPropTag = PR_CREATION_TIME;
  // 2001-09-09 01:46:40 UTC
  const uint64_t ticks = (1000000000ull + 11644473600ull) * 10000000ull;
  // The first cast keeps the low 32 bits, the shift brings down the high 32 bits.
  v[2].Value.ft = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_EQ(m->SetProps(3, v, nullptr), S_OK);
  // The message carries mark 1 while out.archived starts at 7, so a 7 at the end proves that the
  // field was not written, neither with the mark nor with 0.
  ASSERT_EQ(SetArchived(m, 1), S_OK);
  m = reopen(m);
  nfmessage out;
  out.archived = 7;
  {
    mpmisc misc;
    EXPECT_EQ(misc.mp2nf(m, ab(), &out), S_OK);
    EXPECT_TRUE(misc.has_codepage);
    // A null address book is refused. The same out is passed again, so the checks below also show
    // that the refused call left the values of the first one alone.
    EXPECT_EQ(misc.mp2nf(m, nullptr, &out), E_INVALIDARG);
  }
  m->Release();
  // The bytes come back as they were stored: the code page is reported beside the subject, not
  // applied to it.
  EXPECT_EQ(out.subject, "\xD2\xE5\xEC\xE0");
  EXPECT_EQ(out.codepage, 20866u);
  EXPECT_EQ(out.date, 1000000000);
  // No sender: sender fields and the mark are not touched.
  EXPECT_EQ(out.senderaddr, "");
  EXPECT_EQ(out.archived, 7);
  EXPECT_TRUE(stack().empty());
}

TEST_F(MpMiscTest, WrittenSenderIsTheResolvedEntryAndNothingIsSaved) {
  nfmessage in;
  // Name and letter case differ on purpose from the address-book entry, so the "Alice Smith"
  // expected below can only come from the resolved entry and not from these fields.
  in.sendername = "A. Smith";
  in.senderaddr = "ALICE@test.local";
  in.senderaddrtype = "SMTP";
  in.subject = "subject";
  in.msgclass = "IPM.Note";
  in.codepage = 65001;
  in.archived = 1;
  IMessage *m = nullptr;
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
  {
    mpmisc misc;
    EXPECT_EQ(misc.nf2mp(m, ab(), &in), S_OK);
  }
  // The archived mark is set in the open message but nothing reached the store.
  ULONG mark = 0;
  // mark starts at 0, so the 1 has to come from the message.
  EXPECT_EQ(IsArchived(m, mark), S_OK);
  EXPECT_EQ(mark, 1u);
  EXPECT_EQ(inbox_count(), 0u);
  m = reopen(m);
  // The resolved entry fills both the sender and the represented sender, with its Exchange type
  // and address in place of the SMTP ones passed in.
  EXPECT_EQ(get_text(m, PR_SENDER_NAME_A), "Alice Smith");
  EXPECT_EQ(get_text(m, PR_SENT_REPRESENTING_NAME_A), "Alice Smith");
  EXPECT_EQ(get_text(m, PR_SENDER_ADDRTYPE_A), "EX");
  EXPECT_EQ(get_text(m, PR_SENT_REPRESENTING_EMAIL_ADDRESS_A), "/o=Org/cn=alice");
  EXPECT_EQ(get_text(m, PR_MESSAGE_CLASS_A), "IPM.Note");
  // Read back: the sender's entry ID gives her SMTP address.
  nfmessage out;
  {
    mpmisc misc;
    EXPECT_EQ(misc.mp2nf(m, ab(), &out), S_OK);
  }
  m->Release();
  EXPECT_EQ(out.senderaddr, "alice@test.local");
  EXPECT_EQ(out.senderaddrtype, "SMTP");
  EXPECT_EQ(out.subject, "subject");
  EXPECT_EQ(out.codepage, 65001u);
  // Unlike in the test before, a sender was found, so the mark is read as well.
  EXPECT_EQ(out.archived, 1);
  EXPECT_EQ(inbox_count(), 1u);
  EXPECT_TRUE(stack().empty());
}

TEST_F(MpMiscTest, SenderThatDoesNotResolveExactlyIsRefused) {
  const struct {
    const char *name, *address, *type;
    HRESULT result;
    const char *text;
  } cases[] = {
      {"Bob", "bob@test.loc", "SMTP", MAPI_E_NOT_FOUND, "Sender:(SMTP) <bob@test.loc>"},
      {"Bob", "x", "EX", MAPI_E_AMBIGUOUS_RECIP, "Sender:(EX) <Bob>"},
      {"Nobody", "nobody@else.where", "SMTP", MAPI_E_NOT_FOUND,
       "Sender:(SMTP) <nobody@else.where>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ZMSTACK_Clear(3);
    IMessage *m = nullptr;
    ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
    nfmessage in;
    in.sendername = c.name;
    in.senderaddr = c.address;
    in.senderaddrtype = c.type;
    {
      mpmisc misc;
      EXPECT_EQ(misc.nf2mp(m, ab(), &in), c.result);
    }
    // A refused sender leaves no sender name behind in the message.
    EXPECT_EQ(get_text(m, PR_SENDER_NAME_A), "<missing>");
    m->Release();
    // The failed step comes first, then the text that says which sender it was.
    EXPECT_EQ(stack(),
              (std::vector<std::pair<uint32_t, std::string>>{
                  step(static_cast<uint32_t>(c.result), "ResolveName:From", "mpmisc::nf2mp"),
                  free_text(c.text)}));
  }
}

}  // namespace
