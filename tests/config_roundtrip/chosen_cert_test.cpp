// The certificate chosen in `CSelCert` on the accounts page is what the main file then
// remembers, and the gateway's crypto context of that address starts with it: a message the
// address sends is signed with it and opens with the recipient's key.
#include <gtest/gtest.h>

#include "config_model/conf_fixture.h"
#include "core/crypto/cryptoctx_final.h"
#include "core/shared/conf_file.h"
#include "crypto_users.h"
#include "model/account_page.h"
#include "model/cert_chooser.h"
#include "model/config_dialog.h"
#include "password_scrambler.h"

namespace {

using namespace crypto_users;
using namespace tmrconf;

TEST(ChosenCertificate, GatewayStartsWithTheCertificateChosenOnTheAccountsPage) {
  Users users;
  {
    conf_file f(users.config().c_str());
    ASSERT_EQ(f.DeleteKey(kAlice, "CertSerialNumber"), 0u);
    ASSERT_EQ(f.DeleteKey(kAlice, "CertIssuer"), 0u);
    f.PutString("Init", "profile", "work");
    f.PutString("Init", "profile_type", "SMTP");
    f.PutULONG("Profiles", "num", 1);
    f.PutString("Profiles", "profile0", "work");
    f.PutString("Profiles", "profile_type0", "SMTP");
    ASSERT_EQ(f.Save(), 0u);
    conf_file p((users.dir() + "/work.cfg").c_str(), conf_file::if_exists);
    p.PutULONG("Users", "num", 1);
    p.PutString("User0", "email", kAlice);
    p.PutString("User0", "server", "imap.test.local");
    p.PutString("User0", "outserver", "smtp.test.local");
    p.PutString("User0", "password", gw::StoredPasswordText("pw"));
    ASSERT_EQ(p.Save(), 0u);
  }
  // Nothing remembered for alice: her context starts without a personal certificate.
  users.reload();
  EXPECT_NE(users.init(kAlice), 0u);
  FinalCryptoContexts();

  conftest::FakeMessages messages;
  conftest::FakePrompt prompt;
  CRxconfigDlg dialog(CRxconfigDlg::kFull, messages, prompt);
  CRXAccount page(dialog, messages);
  page.Load();
  ASSERT_EQ(page.accounts, std::vector<std::string>{kAlice});
  EXPECT_EQ(page.values_shown.serial_text, "");
  CSelCert chooser(kAlice, messages);
  chooser.Init(page.values_shown.issuer_text, page.values_shown.serial_text);
  ASSERT_EQ(chooser.items.size(), 1u) << "only alice's own certificate";
  page.OnCertificateChosen(chooser.current);
  ASSERT_TRUE(page.Save(SaveMode::kChanged)) << ::testing::PrintToString(messages.shown);

  users.reload();
  ASSERT_EQ(users.init(kAlice), 0u) << stack_texts(1);
  ASSERT_EQ(users.init(kBob), 0u) << stack_texts(1);
  nfmessage in = plain_message(), out;
  ASSERT_EQ(users.session->CreateEncoded(kAlice, in, out), 0u) << stack_texts(1);
  ASSERT_EQ(out.atts.size(), 1u);
  const Decoded d = decode_as(kBob, out.atts.front().simple->data);
  ASSERT_EQ(d.rc, 0) << stack_texts(1);
  EXPECT_EQ(d.flags & 3u, 3u);  // encrypted and signed
  EXPECT_EQ(d.body, "Hello Bob\r\n");
}

}  // namespace
