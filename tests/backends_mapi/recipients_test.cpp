// mprecipients: recipient rows read into the neutral form (SMTP rows as they are, other rows
// through the address book, exact resolutions only) and recipients written with resolution.
#include "backends/mapi/mprecipients.h"
#include "book_fixture.h"
#include "mapi/objects.h"
#include "mapi/provision.h"
#include "mapi/store_docs.h"
#include "mapi/store_files.h"
#include "mapi/store_layout.h"

using namespace mapiwrap;

namespace {

class MpRecipTest : public MpBookTest {
 protected:
  // Carol has no SMTP address of her own, only proxies: a lower-case one first, then the
  // primary one.
  void add_carol() {
    zv::mapi::ObjectId id;
    ASSERT_EQ(zv::mapi::provision::add_user(fx.home, "windows-1251", "Carol King", "",
                                            {"smtp:c.king@test.local", "SMTP:carol@test.local"},
                                            "/o=Org/cn=carol", id),
              S_OK);
    std::vector<zv::mapi::UserDoc> users;
    ASSERT_EQ(zv::mapi::load_users(fx.home, users), S_OK);
    for (auto &u : users)
      if (u.id == id) u.props.erase(static_cast<uint16_t>(PROP_ID(PR_SMTP_ADDRESS_A)));
    ASSERT_EQ(zv::mapi::write_doc(zv::mapi::addrbook_path(fx.home), zv::mapi::encode_users(users)),
              S_OK);
    relogon();
  }

  // A saved message "rows" with those raw recipient rows, opened again.
  IMessage *with_rows(std::vector<std::vector<SPropValue>> rows) {
    IMessage *m = nullptr;
    EXPECT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
    EXPECT_EQ(set_text(m, PR_SUBJECT_A, "rows"), S_OK);
    EXPECT_EQ(put_rows(m, std::move(rows)), S_OK);
    return reopen(m);
  }

  static std::vector<std::string> texts(const nfmessage &m) {
    std::vector<std::string> out;
    for (const auto &r : m.recips)
      out.push_back(r.name + "|" + r.address + "|" + r.addrtype + "|" + std::to_string(r.kind));
    return out;
  }
};

TEST_F(MpRecipTest, RowsBecomeRecipientsWithTheirSmtpAddresses) {
  add_carol();
  const auto T = [](ULONG t) { return long_value(PR_RECIPIENT_TYPE, t); };
  const auto S = [](ULONG tag, const char *s) { return text_value(tag, s); };
  IMessage *m = with_rows({
      // SMTP type (any case) with an e-mail address: taken as it is, type kept.
      {T(MAPI_CC), S(PR_DISPLAY_NAME_A, "Ext One"), S(PR_ADDRTYPE_A, "smtp"),
       S(PR_EMAIL_ADDRESS_A, "ext@else.where")},
      // An SMTP address column wins over the Exchange address.
      {T(MAPI_BCC), S(PR_DISPLAY_NAME_A, "Bob Jones"), S(PR_ADDRTYPE_A, "EX"),
       S(PR_EMAIL_ADDRESS_A, "/o=Org/cn=bob"), S(PR_SMTP_ADDRESS_A, "bob@test.local")},
      // EX without an SMTP address: the address book gives the mail user's SMTP address.
      {T(MAPI_TO), S(PR_DISPLAY_NAME_A, "alice smith"), S(PR_ADDRTYPE_A, "EX"),
       S(PR_EMAIL_ADDRESS_A, "/o=Org/cn=alice")},
      // No SMTP address on the mail user: the proxy beginning with "SMTP:" exactly.
      {T(MAPI_TO), S(PR_DISPLAY_NAME_A, "Carol King"), S(PR_ADDRTYPE_A, "EX"),
       S(PR_EMAIL_ADDRESS_A, "/o=Org/cn=carol")},
      // Not in the address book: the row's own address, type kept.
      {T(MAPI_TO), S(PR_DISPLAY_NAME_A, "Nobody Known"), S(PR_ADDRTYPE_A, "EX"),
       S(PR_EMAIL_ADDRESS_A, "/o=Other/cn=nobody")},
      // Only the beginning of Bobby Tables' name: somebody else, so not found.
      {T(MAPI_TO), S(PR_DISPLAY_NAME_A, "Bobby"), S(PR_ADDRTYPE_A, "EX"),
       S(PR_EMAIL_ADDRESS_A, "/o=Other/cn=bobby")},
      // A row with none of the columns is skipped.
      {S(PR_SUBJECT_A, "x")},
      // MAPI_ORIG and unknown types read as To.
      {T(0), S(PR_ADDRTYPE_A, "SMTP"), S(PR_EMAIL_ADDRESS_A, "orig@else.where")},
      {T(77), S(PR_ADDRTYPE_A, "SMTP"), S(PR_EMAIL_ADDRESS_A, "odd@else.where")},
      // Neither name nor SMTP address: no lookup, the address stays empty.
      {T(MAPI_TO), S(PR_ADDRTYPE_A, "EX"), S(PR_EMAIL_ADDRESS_A, "/o=Org/cn=anon")},
      // No recipient type: To when an address was found.
      {S(PR_ADDRTYPE_A, "SMTP"), S(PR_EMAIL_ADDRESS_A, "typeless@else.where")},
  });
  nfmessage out;
  {
    mprecipients r(ab(), m);
    ASSERT_EQ(r.status, S_OK);
    EXPECT_EQ(r.mp2nf(&out), S_OK);
  }
  EXPECT_EQ(texts(out), (std::vector<std::string>{
                            "Ext One|ext@else.where|smtp|2",
                            "Bob Jones|bob@test.local|SMTP|3",
                            "alice smith|alice@test.local|SMTP|1",
                            "Carol King|carol@test.local|SMTP|1",
                            "Nobody Known|/o=Other/cn=nobody|EX|1",
                            "Bobby|/o=Other/cn=bobby|EX|1",
                            "|orig@else.where|SMTP|1",
                            "|odd@else.where|SMTP|1",
                            "||EX|1",
                            "|typeless@else.where|SMTP|1",
                        }));
  EXPECT_TRUE(stack().empty());
  m->Release();
}

TEST_F(MpRecipTest, AmbiguousNameFailsTheReadingAndSaysWhichRecipient) {
  IMessage *m = with_rows({
      {text_value(PR_DISPLAY_NAME_A, "Ext"), text_value(PR_ADDRTYPE_A, "SMTP"),
       text_value(PR_EMAIL_ADDRESS_A, "ext@else.where")},
      {text_value(PR_DISPLAY_NAME_A, "Bob"), text_value(PR_ADDRTYPE_A, "EX"),
       text_value(PR_EMAIL_ADDRESS_A, "/o=Org/cn=b")},
  });
  nfmessage out;
  {
    mprecipients r(ab(), m);
    EXPECT_EQ(r.mp2nf(&out), MAPI_E_AMBIGUOUS_RECIP);
  }
  EXPECT_EQ(texts(out), (std::vector<std::string>{"Ext|ext@else.where|SMTP|1"}));
  EXPECT_EQ(stack(), (std::vector<std::pair<uint32_t, std::string>>{
                         step(0x80040700, "ResolveName:To", "mprecipients::GetRecipient"),
                         free_text("Recipient:(EX) <Bob>"),
                         step(0x80040700, "GetRecipient", "mprecipients::mp2nf")}));
  m->Release();
}

TEST_F(MpRecipTest, WritingReplacesTheListThenAddsAndStopsAtTheFirstUnresolved) {
  IMessage *m = nullptr;
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
  ASSERT_EQ(put_rows(m, {{text_value(PR_ADDRTYPE_A, "SMTP"),
                          text_value(PR_EMAIL_ADDRESS_A, "old@else.where")}}),
            S_OK);
  nfmessage in;
  in.recips.push_back({"", "bob@test.local", "SMTP", 1});
  in.recips.push_back({"Alice Smith", "/o=Org/cn=alice", "EX", 2});
  // Only the beginning of Bob's address: another address, never Bob.
  in.recips.push_back({"", "bob@test.loc", "SMTP", 3});
  in.recips.push_back({"", "carl@test.local", "SMTP", 1});
  {
    mprecipients w(m, ab());
    ASSERT_EQ(w.status, S_OK);
    EXPECT_EQ(w.nf2mp(&in), MAPI_E_NOT_FOUND);
  }
  EXPECT_EQ(stack(), (std::vector<std::pair<uint32_t, std::string>>{
                         step(0x8004010F, "ResolveName:To", "mprecipients::SetRecipient"),
                         free_text("Recipient:(SMTP) <bob@test.loc>"),
                         step(0x8004010F, "SetRecipient", "mprecipients::nf2mp")}));
  m = reopen(m);
  nfmessage out;
  {
    mprecipients r(ab(), m);
    EXPECT_EQ(r.mp2nf(&out), S_OK);
  }
  EXPECT_EQ(texts(out), (std::vector<std::string>{"Bob Jones|bob@test.local|SMTP|1",
                                                  "Alice Smith|alice@test.local|SMTP|2"}));
  m->Release();
}

TEST_F(MpRecipTest, MissingObjectsAndFailedTableCalls) {
  mprecipients none(ab(), nullptr);
  EXPECT_EQ(none.status, E_INVALIDARG);
  nfrecipient r;
  EXPECT_EQ(none.GetRecipient(&r), E_INVALIDARG);
  mprecipients no_book(static_cast<IMessage *>(nullptr), ab());
  EXPECT_EQ(no_book.status, E_INVALIDARG);
  EXPECT_EQ(no_book.SetRecipient(&r), E_INVALIDARG);
  EXPECT_TRUE(stack().empty());

  write_faults(
      "IMessage::GetRecipientTable * 1 0x80040115\n"
      "IMAPITable::QueryRows rows 1 0x80040116\n");
  relogon();
  IMessage *m = with_rows(
      {{text_value(PR_ADDRTYPE_A, "SMTP"), text_value(PR_EMAIL_ADDRESS_A, "x@else.where")}});
  mprecipients refused(ab(), m);
  EXPECT_EQ(refused.status, static_cast<HRESULT>(0x80040115));
  mprecipients reading(ab(), m);
  nfmessage out;
  EXPECT_EQ(reading.mp2nf(&out), static_cast<HRESULT>(0x80040116));
  EXPECT_EQ(stack(), (std::vector<std::pair<uint32_t, std::string>>{
                         step(0x80040115, "pMessage->GetRecipientTable", "mprecipients C-tor"),
                         step(0x80040116, "m_pTbl->QueryRows", "mptable::GetRows"),
                         step(0x80040116, "GetRows", "mprecipients::GetRecipient"),
                         step(0x80040116, "GetRecipient", "mprecipients::mp2nf")}));
  m->Release();
}

}  // namespace
