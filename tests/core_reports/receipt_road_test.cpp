// The receipt road with real keys: bob's show-results pass of alice's message that asks for a
// receipt queues one report signed by bob; that report, opened in alice's INBOX, sets bob's
// entry of the receipt table of alice's sent copy. Reports of a successful check that are
// plain, signed by a third user, or that quote a hash that is not hexadecimal change nothing
// and are logged; a report of a failed check is recorded, signed or not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "capi/certificate.h"
#include "core/crypto/cryptoctx.h"
#include "core/mime/mfmessage.h"
#include "core/open/openctx.h"
#include "core/reports/receipt_text.h"
#include "core/reports/recip_table.h"
#include "core/shared/conf_file.h"
#include "core/text/date_text.h"
#include "open_fixture.h"
#include "support/scratch.h"
#include "tmrsmime.h"
#include "tmrui.h"
#include "zcom.h"
#include "zcom_conf.h"

using namespace open_test;
namespace fs = std::filesystem;

namespace {

const char kBig[] = "big@test.local";  // a third user with keys of its own

std::vector<std::string> queued(const std::string &out_folder, const char *ext) {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(out_folder)) {
    const std::string p = e.path().string();
    const size_t n = std::strlen(ext);
    if (p.size() > n && p.compare(p.size() - n, n, ext) == 0) out.push_back(p);
  }
  return out;
}

uint32_t show_results(const std::string &folder, const imapmes &record) {
  shresitem item;
  item.folder = folder;
  item.record = record;
  return showres_read_file(item);
}

// Adds a further user's key to MY and makes its crypto context.
void add_user(Gateway &gw, const char *email, const char *user) {
  const std::string pki = std::string(ZV_BINARY_DIR) + "/tests/zdms_crypto/pki/pki/";
  const std::string pem = zvtest::slurp(pki + user + ".pem");
  auto cert = zv::capi::Certificate::decode(reinterpret_cast<const uint8_t *>(pem.data()),
                                            pem.size());
  const std::string my = gw.dir + "/certstore/CurrentUser/MY/" + cert.thumbprint();
  { std::ofstream(my + ".cer", std::ios::binary) << pem; }
  { std::ofstream(my + ".key", std::ios::binary) << zvtest::slurp(pki + user + ".key"); }
  fs::permissions(my + ".key", fs::perms::owner_read | fs::perms::owner_write);
  const std::string config = gw.dir + "/tmrdrq.cfg";
  auto sn = cert.serial_le();
  auto is = cert.issuer_der();
  ASSERT_EQ(ZCONF_SetBin(nullptr, config.c_str(), email, "CertSerialNumber", sn.data(),
                         int(sn.size())), 0u);
  ASSERT_EQ(ZCONF_SetBin(nullptr, config.c_str(), email, "CertIssuer", is.data(),
                         int(is.size())), 0u);
  gw.cfg->cf->PutULONG(email, "enabled", 1);
  ASSERT_EQ(gw.session->InitCryptoContext(email), 0u) << stack_texts(1);
  ASSERT_NE(FindCryptoContext(email), nullptr);
}

// A report as the receiving side writes it, protected by signer for alice.
std::string report_from(Gateway &gw, const std::string &signer, const std::string &responder,
                        const std::string &hash, uint32_t flags,
                        const char *head = receipt_text::kVerified) {
  Plain p;
  p.subject = std::string(receipt_text::kSubjectVerified) + "Plan";
  p.body.clear();
  p.files = {{receipt_text::kAttachmentName,
              std::string(head) + receipt_text::kSenderLabel + responder +
                  "\r\n" + receipt_text::kHashLabel + " " + hash + "\r\n",
              ""}};
  return flags ? gw.protected_mime(signer, kAlice, p, flags) : gw.plain_mime(signer, kAlice, p);
}

// alice's message to bob asking for a receipt, correctly signed and encrypted, whose record
// file ("TMRSIGN.TMS") signs other bytes under the name of its attachment: bob's check finds
// the attachment changed and the decode ends with 1, with the message hash readable.
std::string tampered_attachment_message(Gateway &gw) {
  Plain p;
  cryptoctx *alice = FindCryptoContext(kAlice);
  EXPECT_NE(alice, nullptr);
  MHA_FILE signed_file{};
  std::string other = "other bytes";
  signed_file.Data = reinterpret_cast<BYTE *>(other.data());
  signed_file.Length = DWORD(other.size());
  std::snprintf(signed_file.Name, sizeof signed_file.Name, "%s", p.files.front().name.c_str());
  MHA_FILE records{};
  {
    std::lock_guard<std::mutex> lock(alice->lock());
    EXPECT_EQ(MHA_make_tmrsign(alice->ctx, &signed_file, 1, nullptr, &records), 0)
        << stack_texts(1);
  }
  p.files.push_back({"TMRSIGN.TMS",
                     std::string(reinterpret_cast<char *>(records.Data), records.Length), ""});
  MHA_free(records.Data);
  return gw.protected_mime(kAlice, kBob, p, 0x3 | 0x8 | 0x40);
}

// alice's signed message to bob asking for a receipt, changed after signing (one byte of
// its first part): the signature does not verify and bob's decode fails, while the message's
// hash header stays readable.
std::string changed_message(Gateway &gw) {
  mfmessage signed_mime(gw.protected_mime(kAlice, kBob, Plain(), 0x2 | 0x8));
  nfmessage m;
  EXPECT_EQ(signed_mime.mf2nf(m), 0u);
  std::string &package = m.atts.front().simple->data;
  size_t at = package.find("X-Attachment-Name");
  at = package.find("\r\n\r\n", at) + 4;
  package[at] = package[at] == 'Q' ? 'R' : 'Q';
  mfmessage out;
  EXPECT_EQ(out.nf2mf(m), 0u);
  return out.text();
}

// The value of the package's X-Message-Hash header inside a whole message.
std::string hash_header(const std::string &mime) {
  mfmessage mfm(mime);
  nfmessage m;
  if (mfm.mf2nf(m) != 0 || m.atts.empty() || !m.atts.front().simple) return {};
  const std::string &package = m.atts.front().simple->data;
  const std::string label = "X-Message-Hash: ";
  const size_t at = package.find(label);
  if (at == std::string::npos) return {};
  const size_t end = package.find("\r\n", at);
  return package.substr(at + label.size(), end - at - label.size());
}

// The text of the one receipt attachment of a protected report, opened by alice.
std::string report_text_for_alice(std::string package) {
  cryptoctx *alice = FindCryptoContext(kAlice);
  std::lock_guard<std::mutex> lock(alice->lock());
  MHA_SMIME in{};
  in.Data = reinterpret_cast<BYTE *>(package.data());
  in.Length = DWORD(package.size());
  int flags = 0;
  MHA_RESULT *r = nullptr;
  std::string text;
  EXPECT_EQ(MHA_decode_init(alice->ctx, &in, &flags, &r, nullptr), 0) << stack_texts(1);
  EXPECT_EQ(flags & 0x3, 0x2) << "signed only";
  for (MHA_OBJECT *o = nullptr; MHA_decode_extract(alice->ctx, &o) == 0 && o != nullptr;) {
    if (o->Type == MHD_ATTACHMENT &&
        std::string(o->NameAttachment) == receipt_text::kAttachmentName)
      text.assign(reinterpret_cast<char *>(o->DataAttachment), o->LengthAttachment);
    MHA_object_free(alice->ctx, o);
  }
  MHA_decode_final(alice->ctx);
  MHA_result_free(alice->ctx, r);
  return text;
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Road : ::testing::Test {
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
};

TEST_F(Road, OneSignedReportSetsTheSendersReceiptTable) {
  Gateway gw;
  const std::string bob_inbox = gw.folder(kBob, "INBOX");
  const imapmes received =
      gw.store(bob_inbox, "asked", gw.protected_mime(kAlice, kBob, Plain(), 0x3 | 0x8), kFlagSeen);
  ASSERT_EQ(show_results(bob_inbox, received), 0u) << stack_texts(1);
  ASSERT_EQ(queued(gw.cfg->out_folder, ".eml").size(), 1u) << stack_texts(1);
  const std::vector<std::string> sides = queued(gw.cfg->out_folder, ".eml.hdr");
  ASSERT_EQ(sides.size(), 1u);
  const std::string report_path = sides[0].substr(0, sides[0].size() - 4);
  {
    conf_file side(sides[0].c_str());
    uint32_t report = 0, total = 0, size = 0;
    std::string from, to;
    EXPECT_FALSE(ZV_FAILED(side.GetULONG("Message", "report", &report)));
    EXPECT_EQ(report, 1u);
    side.GetString("addresses", "from", from);
    side.GetString("addresses", "to0", to);
    side.GetULONG("addresses", "recipients_total", &total);
    side.GetULONG("Message", "size", &size);
    EXPECT_EQ(from, std::string("FROM: <") + kBob + ">");
    EXPECT_EQ(to, std::string("to:<") + kAlice + ">");
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(size, fs::file_size(report_path));
  }
  // The queued report is one protected container, signed and encrypted.
  {
    mfmessage mfm(zvtest::slurp(report_path));
    nfmessage nfm;
    ASSERT_EQ(mfm.mf2nf(nfm), 0u);
    ASSERT_EQ(nfm.atts.size(), 1u);
    ASSERT_NE(nfm.atts.front().simple, nullptr);
    EXPECT_EQ(nfm.atts.front().simple->filename, "smime.p7m");
    EXPECT_EQ(nfm.notifhash, side_string(received.fname(), "hash"));
    cryptoctx *alice = FindCryptoContext(kAlice);
    MHA_SMIME in{};
    in.Data = reinterpret_cast<BYTE *>(nfm.atts.front().simple->data.data());
    in.Length = DWORD(nfm.atts.front().simple->data.size());
    int flags = 0;
    std::lock_guard<std::mutex> lock(alice->lock());
    ASSERT_EQ(MHA_smime_info(alice->ctx, &in, &flags), 0);
    EXPECT_EQ(flags & 0x3, 0x3);
  }

  // A second pass reports nothing.
  ZMSTACK_Clear(3);
  ASSERT_EQ(show_results(bob_inbox, received), 0u);
  EXPECT_EQ(queued(gw.cfg->out_folder, ".eml").size(), 1u);

  // alice's sent copy carries the hash her message has on bob's side.
  const std::string hash = side_string(received.fname(), "hash");
  ASSERT_TRUE(receipt_text::hex_hash(hash)) << hash;
  fs::create_directories(gw.folder(kAlice, "Sent/2026"));
  const imapmes sent = gw.store(gw.folder(kAlice, "Sent/2026"), "sent",
                                gw.plain_mime(kAlice, kBob, Plain()), kFlagSeen);
  {
    conf_file side(sent.fname().c_str());
    ASSERT_EQ(side.PutString("Message", "hash", hash), 0u);
    ASSERT_EQ(side.Save(), 0u);
  }
  const std::string alice_inbox = gw.folder(kAlice, "INBOX");
  const imapmes arrived = gw.store(alice_inbox, "report", zvtest::slurp(report_path), kFlagSeen);
  const int64_t before = std::time(nullptr);
  ASSERT_EQ(show_results(alice_inbox, arrived), 0u) << stack_texts(1);
  EXPECT_EQ(queued(gw.cfg->out_folder, ".eml").size(), 1u) << "no report about a report";

  conf_file table(sent.fname().c_str());
  uint32_t total = 0, result = 0;
  std::string sign_time;
  EXPECT_FALSE(ZV_FAILED(table.GetULONG("RecipTable", "total", &total)));
  EXPECT_EQ(total, 1u);
  EXPECT_FALSE(ZV_FAILED(table.GetULONG("RecipTable", "result0", &result))) << stack_texts(1);
  EXPECT_EQ(result, 2u);
  EXPECT_FALSE(ZV_FAILED(table.GetString("RecipTable", "SignTime0", sign_time)));
  const int64_t signed_at = time_t_from_string(sign_time);
  EXPECT_GE(signed_at, before - 120);
  EXPECT_LE(signed_at, std::time(nullptr) + 120);

  // The buffer of the receipts dialog.
  recip_table::table t;
  ASSERT_EQ(recip_table::build(table, total, t), 0u);
  EXPECT_EQ(t.counts.total, 1u);
  EXPECT_EQ(t.counts.successes, 1u);
  EXPECT_EQ(t.counts.errors, 0u);
  uint32_t size = 0;
  table.GetULONG("RecipTable", "size", &size);
  ASSERT_EQ(t.buffer.size(), size);
  RecipTableEntry head{};
  std::memcpy(&head, t.buffer.data(), RECIP_TABLE_ENTRY_HEAD);
  EXPECT_EQ(head.len1, 4u);  // "Bob"
  EXPECT_EQ(head.len2, std::strlen(kBob) + 1);
  EXPECT_EQ(head.len3, 5u);  // "SMTP"
  EXPECT_EQ(head.rtype, 0u);
  EXPECT_EQ(head.result, 2u);
  EXPECT_EQ(head.SignTime, adjust_local_time(signed_at));
  const char *strings = reinterpret_cast<const char *>(t.buffer.data()) + RECIP_TABLE_ENTRY_HEAD;
  EXPECT_STREQ(strings, "Bob");
  EXPECT_STREQ(strings + 4, kBob);
  EXPECT_STREQ(strings + 4 + std::strlen(kBob) + 1, "SMTP");
  EXPECT_EQ(TMR_UIShowNotificationStatus(nullptr, &t.counts, DWORD(t.buffer.size()),
                                         reinterpret_cast<const RecipTableEntry *>(t.buffer.data())),
            TMRUI_IDOK);

  // A second receipt from bob changes nothing: the first one stays.
  const std::string first = zvtest::slurp(sent.fname());
  const imapmes again = gw.store(alice_inbox, "report2", zvtest::slurp(report_path), kFlagSeen, 2);
  ASSERT_EQ(show_results(alice_inbox, again), 0u) << stack_texts(1);
  EXPECT_EQ(zvtest::slurp(sent.fname()), first);
}

// Who gets a report, and in which form.
TEST_F(Road, ReportsFollowFolderSettingsAndProtection) {
  struct Case {
    const char *name;
    const char *folder;
    uint32_t notify_flags;
    bool encrypted;        // else signed only
    int reports;           // queued reports
    uint32_t protection;   // protection bits of the report's container
    const char *subject;   // beginning of its subject
  } cases[] = {
      {"encrypted and signed", "INBOX", 0, true, 1, 0x3, receipt_text::kSubjectVerified},
      {"signed only", "INBOX", 0, false, 1, 0x2, receipt_text::kSubjectVerified},
      {"not in INBOX", "Drafts", 0, true, 0, 0, ""},
      {"reports prohibited", "INBOX", 0x2, true, 0, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gw({{"NotifyFlags", c.notify_flags}});
    const std::string folder = gw.folder(kBob, c.folder);
    const std::string text = c.encrypted ? gw.protected_mime(kAlice, kBob, Plain(), 0x3 | 0x8)
                                         : gw.protected_mime(kAlice, kBob, Plain(), 0x2 | 0x8);
    const imapmes received = gw.store(folder, "asked", text, kFlagSeen);
    show_results(folder, received);
    const std::vector<std::string> emls = queued(gw.cfg->out_folder, ".eml");
    ASSERT_EQ(emls.size(), size_t(c.reports)) << stack_texts(1);
    if (c.reports == 0) continue;
    mfmessage mfm(zvtest::slurp(emls[0]));
    nfmessage nfm;
    ASSERT_EQ(mfm.mf2nf(nfm), 0u);
    EXPECT_EQ(nfm.subject.rfind(c.subject, 0), 0u) << nfm.subject;
    ASSERT_EQ(nfm.atts.size(), 1u);
    ASSERT_NE(nfm.atts.front().simple, nullptr);
    const std::string &name = nfm.atts.front().simple->filename;
    EXPECT_EQ(name, "smime.p7m");
    cryptoctx *alice = FindCryptoContext(kAlice);
    MHA_SMIME in{};
    in.Data = reinterpret_cast<BYTE *>(nfm.atts.front().simple->data.data());
    in.Length = DWORD(nfm.atts.front().simple->data.size());
    int flags = 0;
    std::lock_guard<std::mutex> lock(alice->lock());
    ASSERT_EQ(MHA_smime_info(alice->ctx, &in, &flags), 0);
    EXPECT_EQ(flags & 0x3, int(c.protection));
  }
}

TEST_F(Road, UnprovenReportsChangeNothingAndAreLogged) {
  Gateway gw;
  add_user(gw, kBig, "big");
  const std::string hash = "0A 1B 2C 3D";
  const imapmes sent =
      gw.store(gw.folder(kAlice, "Sent"), "sent", gw.plain_mime(kAlice, kBob, Plain()), kFlagSeen);
  {
    conf_file side(sent.fname().c_str());
    ASSERT_EQ(side.PutString("Message", "hash", hash), 0u);
    ASSERT_EQ(side.Save(), 0u);
  }
  const std::string before = zvtest::slurp(sent.fname());
  struct Case {
    const char *name;
    std::string text;
    const char *logged;
  } cases[] = {
      {"plain", report_from(gw, kBob, kBob, hash, 0), "not protected with a correct signature"},
      {"third user", report_from(gw, kBig, kBob, hash, 0x3), "signed by somebody other"},
      {"non-hex hash", report_from(gw, kBob, kBob, "0A ../../1B", 0x3), "not hexadecimal"},
  };
  const std::string inbox = gw.folder(kAlice, "INBOX");
  uint32_t uid = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.text.empty());
    ZMSTACK_Clear(3);
    const imapmes r = gw.store(inbox, std::string("r") + std::to_string(uid), c.text, kFlagSeen,
                               uid);
    ++uid;
    show_results(inbox, r);
    EXPECT_NE(stack_texts(1).find(c.logged), std::string::npos) << stack_texts(1);
    EXPECT_EQ(zvtest::slurp(sent.fname()), before);
  }
  // The same report signed by bob is taken.
  const imapmes good = gw.store(inbox, "good", report_from(gw, kBob, kBob, hash, 0x3), kFlagSeen, 9);
  ASSERT_EQ(show_results(inbox, good), 0u) << stack_texts(1);
  conf_file table(sent.fname().c_str());
  uint32_t result = 0;
  EXPECT_FALSE(ZV_FAILED(table.GetULONG("RecipTable", "result0", &result))) << stack_texts(1);
  EXPECT_EQ(result, 2u);
  EXPECT_TRUE(queued(gw.cfg->out_folder, ".eml").empty());
}

// A report of a failed check signed by a third user counts as an unsigned one: the failure
// is recorded, the third user's signing time is not.
TEST_F(Road, FailedCheckReportSignedByAnotherKeepsNoSigningTime) {
  Gateway gw;
  add_user(gw, kBig, "big");
  const std::string hash = "0A 1B 2C 3D";
  const imapmes sent =
      gw.store(gw.folder(kAlice, "Sent"), "sent", gw.plain_mime(kAlice, kBob, Plain()), kFlagSeen);
  {
    conf_file side(sent.fname().c_str());
    ASSERT_EQ(side.PutString("Message", "hash", hash), 0u);
    ASSERT_EQ(side.Save(), 0u);
  }
  const std::string inbox = gw.folder(kAlice, "INBOX");
  const imapmes r = gw.store(inbox, "r", report_from(gw, kBig, kBob, hash, 0x3,
                                                     receipt_text::kNotOpened),
                             kFlagSeen);
  show_results(inbox, r);
  conf_file table(sent.fname().c_str());
  uint32_t result = 0;
  std::string sign_time;
  EXPECT_FALSE(ZV_FAILED(table.GetULONG("RecipTable", "result0", &result))) << stack_texts(1);
  EXPECT_EQ(result, 1u);
  EXPECT_FALSE(ZV_FAILED(table.GetString("RecipTable", "SignTime0", sign_time)));
  EXPECT_EQ(sign_time, imap_date_string(0));
}

// A report about a failed check goes out plain, or signed with NotifyFlags 0x8; either way
// it names the failure in its subject and text, quotes the message hash, and sets the
// answering recipient's entry to 1 (failed) on the sender's side. Both failures: a changed
// attachment (the decode ends with 1 and a report) and a changed message (the signature
// does not verify, the decode fails). Only the signed report records a signing time. A later
// report signed by bob replaces an entry that an unsigned one made; a plain report claiming
// success changes nothing.
TEST_F(Road, FailedCheckReportReachesTheSender) {
  // "НАРУШЕНА ЦЕЛОСТНОСТЬ ПОДПИСАННОГО ВЛОЖЕНИЯ"
  const std::string broken =
      "\xCD\xC0\xD0\xD3\xD8\xC5\xCD\xC0 \xD6\xC5\xCB\xCE\xD1\xD2\xCD\xCE\xD1\xD2\xDC "
      "\xCF\xCE\xC4\xCF\xC8\xD1\xC0\xCD\xCD\xCE\xC3\xCE \xC2\xCB\xCE\xC6\xC5\xCD\xC8\xDF";
  struct Case {
    const char *name;
    uint32_t notify;
    bool changed_message;  // else a changed attachment
  } cases[] = {{"changed attachment, plain report", 0, false},
               {"changed attachment, signed report", 0x8, false},
               {"changed message, plain report", 0, true},
               {"changed message, signed report", 0x8, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gw({{"NotifyFlags", c.notify}});
    const std::string bob_inbox = gw.folder(kBob, "INBOX");
    const std::string message =
        c.changed_message ? changed_message(gw) : tampered_attachment_message(gw);
    const std::string hash = hash_header(message);
    ASSERT_TRUE(receipt_text::hex_hash(hash)) << hash;
    const imapmes received = gw.store(bob_inbox, "asked", message, kFlagSeen);
    show_results(bob_inbox, received);
    // Only a checked message keeps the hash in its side file.
    EXPECT_EQ(side_string(received.fname(), "hash"), c.changed_message ? "" : hash);
    const std::vector<std::string> emls = queued(gw.cfg->out_folder, ".eml");
    ASSERT_EQ(emls.size(), 1u) << stack_texts(1);
    const std::string report_mime = zvtest::slurp(emls[0]);

    // The report as it leaves bob: its subject, and its text (read in clear, or opened by
    // alice when signed).
    mfmessage mfm(report_mime);
    nfmessage nfm;
    ASSERT_EQ(mfm.mf2nf(nfm), 0u);
    EXPECT_EQ(nfm.subject, std::string(receipt_text::kSubjectFailed) + "Plan");
    EXPECT_EQ(nfm.notifhash, hash);
    ASSERT_EQ(nfm.atts.size(), 1u);
    ASSERT_NE(nfm.atts.front().simple, nullptr);
    std::string text;
    if (c.notify == 0) {
      EXPECT_EQ(nfm.atts.front().simple->filename, receipt_text::kAttachmentName);
      text = nfm.atts.front().simple->data;
    } else {
      EXPECT_EQ(nfm.atts.front().simple->filename, "smime.p7m");
      text = report_text_for_alice(nfm.atts.front().simple->data);
    }
    EXPECT_EQ(text.rfind(receipt_text::kNotOpened, 0), 0u) << text;
    EXPECT_NE(text.find(std::string(receipt_text::kSenderLabel) + kBob + "\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(count_of(text, std::string(receipt_text::kHashLabel) + hash + "\r\n"), 1u)
        << "the hash line of the report\n"
        << text;
    // The check report of a decode that ended with 1, with its own hash line.
    const size_t checked = c.changed_message ? 0u : 1u;
    EXPECT_EQ(count_of(text, std::string(receipt_text::kHashLabel) + " " + hash + "\r\n"),
              checked)
        << text;
    EXPECT_EQ(count_of(text, broken), checked) << text;
    EXPECT_NE(text.find("Plan"), std::string::npos) << "the header of the received message";

    // alice's sent copy; the report arrives in her INBOX.
    const imapmes sent = gw.store(gw.folder(kAlice, "Sent"), "sent",
                                  gw.plain_mime(kAlice, kBob, Plain()), kFlagSeen);
    {
      conf_file side(sent.fname().c_str());
      ASSERT_EQ(side.PutString("Message", "hash", hash), 0u);
      ASSERT_EQ(side.Save(), 0u);
    }
    const std::string alice_inbox = gw.folder(kAlice, "INBOX");
    ZMSTACK_Clear(3);
    const imapmes arrived = gw.store(alice_inbox, "report", report_mime, kFlagSeen, 1);
    show_results(alice_inbox, arrived);
    EXPECT_EQ(queued(gw.cfg->out_folder, ".eml").size(), 1u) << "no report about a report";
    {
      conf_file table(sent.fname().c_str());
      uint32_t result = 0;
      std::string sign_time;
      EXPECT_FALSE(ZV_FAILED(table.GetULONG("RecipTable", "result0", &result))) << stack_texts(1);
      EXPECT_EQ(result, 1u);
      EXPECT_FALSE(ZV_FAILED(table.GetString("RecipTable", "SignTime0", sign_time)));
      if (c.notify == 0)
        EXPECT_EQ(sign_time, imap_date_string(0));
      else
        EXPECT_GT(time_t_from_string(sign_time), 1700000000);
    }
    // A plain report claiming success changes nothing.
    const std::string after_failure = zvtest::slurp(sent.fname());
    const imapmes claim =
        gw.store(alice_inbox, "claim", report_from(gw, kBob, kBob, hash, 0), kFlagSeen, 2);
    show_results(alice_inbox, claim);
    EXPECT_EQ(zvtest::slurp(sent.fname()), after_failure);
    // A report signed by bob replaces an entry that only an unsigned report made.
    const imapmes proven =
        gw.store(alice_inbox, "proven", report_from(gw, kBob, kBob, hash, 0x3), kFlagSeen, 3);
    ASSERT_EQ(show_results(alice_inbox, proven), 0u) << stack_texts(1);
    conf_file table(sent.fname().c_str());
    uint32_t result = 0;
    table.GetULONG("RecipTable", "result0", &result);
    EXPECT_EQ(result, c.notify == 0 ? 2u : 1u);
  }
}

}  // namespace
