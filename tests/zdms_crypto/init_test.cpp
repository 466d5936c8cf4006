// CCA_init: remembered certificate, the chooser when none is remembered (and remembering the
// choice), cancel, missing or protected keys, the provider's defaults and the self-test.
#include <cstdio>
#include <cstring>
#include <string>

#include "capi/certificate.h"
#include "cca_context.h"
#include "cca_provider.h"
#include "crypto_fixture.h"
#include "zcom_base.h"
#include "zcom_conf.h"

namespace crypto_test {
namespace {

// A scripted chooser: picks the subject containing the next name, or cancels ("").
struct Chooser {
  // One entry is used per answered call. An empty string is a counted cancel, whereas running out
  // of entries cancels without raising calls, so calls tells how many entries were used.
  std::vector<std::string> picks;
  int calls = 0;
  int last_preselected = -1;
  std::string label, title, first_detail;
  std::vector<std::string> subjects;
};

// Returns 1 with the index in selected, or 0 for cancel. The first subject that contains the
// wanted text wins, and a name that isn't in the list also counts as cancel.
int choose(const char *const *subjects, int count, const char *label, const char *const *details,
           int *selected, const char *title, void *user) {
  auto *c = static_cast<Chooser *>(user);
  c->label = label;
  c->title = title;
  c->first_detail = count > 0 ? details[0] : "";
  // The arrays belong to the caller, so the texts are copied for checks made after the call has
  // returned.
  c->subjects.assign(subjects, subjects + count);
  // selected is both input and output: the preselected position has to be read before the choice
  // overwrites it.
  c->last_preselected = *selected;
  if (size_t(c->calls) >= c->picks.size()) return 0;
  std::string want = c->picks[size_t(c->calls++)];
  if (want.empty()) return 0;
  for (int i = 0; i < count; ++i)
    if (std::strstr(subjects[i], want.c_str())) {
      *selected = i;
      return 1;
    }
  return 0;
}

// The message box hook has no user pointer, so its results go to globals, and a test that counts
// boxes must first set the counter to zero.
int g_boxes = 0;
std::string g_box_text;
int count_box(HWND, const char *text, const char *, unsigned) {
  ++g_boxes;
  g_box_text = text;
  return ZCOM_IDOK;
}

struct Pass {
  const char *phrase;
  int calls = 0;
};
// Returns the length without the terminator, but the buffer must have room for it: the 11
// characters of "pass-phrase" need a size of at least 12. A smaller buffer gives -1 and is left
// untouched.
int give_pass(char *buffer, int size, const char *, void *user) {
  auto *p = static_cast<Pass *>(user);
  ++p->calls;
  int n = int(std::strlen(p->phrase));
  if (n >= size) return -1;
  std::memcpy(buffer, p->phrase, size_t(n) + 1);
  return n;
}

class Init : public ::testing::Test {
 protected:
  // These settings are process-wide, and the user pointers lead to locals of the finished test.
  // Clearing them here also covers a test that ASSERT ended early, so the next test can't call
  // into dead objects.
  void TearDown() override {
    CCA_set_cert_chooser(nullptr, nullptr);
    CCA_set_passphrase_prompt(nullptr, nullptr);
    ZCOM_SetMessageBoxHook(nullptr);
    zdms::g_provider_name_override = nullptr;
  }
  // Makes a new context on every call and overwrites ctx, so an earlier one must be closed first.
  // The context stays open even when CCA_init fails, so that the test can read the error, and the
  // caller has to close it.
  int init(CryptoApiContext *&ctx, const char *email = "alice@test.local") {
    EXPECT_EQ(CCA_create_context(&ctx), 0);
    CCA_set_email_to_context(ctx, email);
    return CCA_init(ctx);
  }
  // len goes in as the capacity and comes back as the size read. A failed read gives an empty
  // result, which is how the tests recognise that nothing is remembered.
  Bytes remembered(const Workspace &ws, const char *email, const char *key) {
    uint8_t buf[8192];
    uint32_t len = sizeof buf;
    if (ZCONF_ReadBin(ws.config().c_str(), email, key, buf, &len) != 0) return {};
    return Bytes(buf, buf + len);
  }
  // Gives the serial number in the form that is stored under CertSerialNumber, so the two can be
  // compared directly.
  Bytes serial_of(const std::string &user) {
    auto der = cert_der(user);
    return zv::capi::Certificate::decode(der.data(), der.size()).serial_le();
  }
};

TEST_F(Init, RememberedCertificate) {
  Workspace ws({"alice", "bob"}, {"alice"});
  ws.remember("alice@test.local", "alice");
  Chooser chooser;
  CCA_set_cert_chooser(choose, &chooser);
  CryptoApiContext *ctx = nullptr;
  EXPECT_EQ(init(ctx), 0) << CCA_get_text_error(ctx);
  EXPECT_EQ(chooser.calls, 0);
  ASSERT_NE(ctx->MyCert, nullptr);
  EXPECT_EQ(ctx->MyCert->cert.encoded(), cert_der("alice"));
  EXPECT_STREQ(ctx->hash_oid_2001, "1.2.643.2.2.9");
  EXPECT_STREQ(ctx->hash_oid_2012, "1.2.643.7.1.1.2.2");
  EXPECT_STREQ(ctx->encrypt_oid, "1.2.643.2.2.21");
  EXPECT_EQ(ctx->hash_alg, 0x801Eu);
  EXPECT_EQ(ctx->imit_alg, 0x801Fu);
  // Again on the same context, then emptied.
  EXPECT_EQ(CCA_init(ctx), 0);
  // CCA_final empties the context but doesn't release it, so its fields can still be read and
  // CCA_close_context is still due.
  CCA_final(ctx);
  EXPECT_EQ(ctx->provider, nullptr);
  EXPECT_EQ(ctx->MyCert, nullptr);
  CCA_close_context(ctx);
}

TEST_F(Init, ChooserWhenNothingIsRememberedAndTheChoiceIsRemembered) {
  Workspace ws({"alice", "bob"}, {"alice"});
  Chooser chooser;
  chooser.picks = {"Alice"};
  CCA_set_cert_chooser(choose, &chooser);
  CryptoApiContext *ctx = nullptr;
  EXPECT_EQ(init(ctx), 0) << CCA_get_text_error(ctx);
  EXPECT_EQ(chooser.calls, 1);
  // Both certificates are offered although the workspace has a key for alice alone: the list is
  // not narrowed to certificates with a key.
  EXPECT_EQ(chooser.subjects.size(), 2u);
  // "Используемый сертификат:" and "Выбор личного сертификата" in windows-1251.
  EXPECT_EQ(chooser.label, "\xC8\xF1\xEF\xEE\xEB\xFC\xE7\xF3\xE5\xEC\xFB\xE9 \xF1\xE5\xF0\xF2\xE8"
                           "\xF4\xE8\xEA\xE0\xF2:");
  EXPECT_EQ(chooser.title, "\xC2\xFB\xE1\xEE\xF0 \xEB\xE8\xF7\xED\xEE\xE3\xEE \xF1\xE5\xF0\xF2"
                           "\xE8\xF4\xE8\xEA\xE0\xF2\xE0");
  // rfind from position 0 finds the text at the very start or not at all, so this is a test for a
  // prefix.
  EXPECT_EQ(chooser.first_detail.rfind("\xD1\xE5\xF0\xE8\xE9\xED\xFB\xE9 \xED\xEE\xEC\xE5\xF0: ", 0),
            0u);
  // A serial number is unique just within its issuer, so both must be stored to find the
  // certificate again.
  EXPECT_EQ(remembered(ws, "alice@test.local", "CertSerialNumber"), serial_of("alice"));
  auto der = cert_der("alice");
  EXPECT_EQ(remembered(ws, "alice@test.local", "CertIssuer"),
            zv::capi::Certificate::decode(der.data(), der.size()).issuer_der());
  CCA_close_context(ctx);
  // The next start finds it without asking.
  EXPECT_EQ(init(ctx), 0);
  EXPECT_EQ(chooser.calls, 1);
  CCA_close_context(ctx);
}

TEST_F(Init, RememberedButGoneAsksAgainAndReplaces) {
  Workspace ws({"alice"}, {"alice"});
  // carol is remembered but not among the workspace's certificates, so the lookup fails and the
  // chooser has to step in.
  ws.remember("alice@test.local", "carol");
  Chooser chooser;
  chooser.picks = {"Alice"};
  CCA_set_cert_chooser(choose, &chooser);
  CryptoApiContext *ctx = nullptr;
  EXPECT_EQ(init(ctx), 0) << CCA_get_text_error(ctx);
  EXPECT_EQ(chooser.calls, 1);
  EXPECT_EQ(remembered(ws, "alice@test.local", "CertSerialNumber"), serial_of("alice"));
  CCA_close_context(ctx);
}

TEST_F(Init, CancelAndNoChooserGiveNoPersonalCertificate) {
  Workspace ws({"alice"}, {"alice"});
  Chooser chooser;
  chooser.picks = {""};
  CCA_set_cert_chooser(choose, &chooser);
  CryptoApiContext *ctx = nullptr;
  EXPECT_EQ(init(ctx), CCA_INIT_NO_PERSONAL_CERT);
  EXPECT_EQ(CCA_get_code_error(ctx), 0x4005);
  EXPECT_EQ(ctx->MyCert, nullptr);
  // A cancelled choice must leave no record, or the next start would look for a certificate nobody
  // chose.
  EXPECT_TRUE(remembered(ws, "alice@test.local", "CertSerialNumber").empty());
  CCA_close_context(ctx);
  // Having no chooser at all ends in the same result as a cancel.
  CCA_set_cert_chooser(nullptr, nullptr);
  EXPECT_EQ(init(ctx), CCA_INIT_NO_PERSONAL_CERT);
  CCA_close_context(ctx);
}

TEST_F(Init, NonGostChoiceShowsTheBoxAndAsksAgain) {
  Workspace ws({"alice", "rsa"}, {"alice"});
  g_boxes = 0;
  ZCOM_SetMessageBoxHook(count_box);
  Chooser chooser;
  // The second entry ends the repeated question. It is a counted cancel, so two calls can be told
  // from a single one.
  chooser.picks = {"RSA User", ""};
  CCA_set_cert_chooser(choose, &chooser);
  CryptoApiContext *ctx = nullptr;
  EXPECT_EQ(init(ctx), CCA_INIT_NO_PERSONAL_CERT);
  EXPECT_EQ(chooser.calls, 2);
  EXPECT_EQ(g_boxes, 1);
  EXPECT_EQ(g_box_text.rfind("\xD1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2 ", 0), 0u);
  // The second round starts at the position of the refused choice.
  EXPECT_NE(chooser.subjects[size_t(chooser.last_preselected)].find("RSA"), std::string::npos);
  CCA_close_context(ctx);
}

TEST_F(Init, MissingOrExposedKey) {
  Workspace ws({"alice"}, {});
  ws.remember("alice@test.local", "alice");
  CryptoApiContext *ctx = nullptr;
  // A missing key, a key file with open permissions and a key of another user give the same result
  // in this test. The remembered certificate itself is found in each case.
  EXPECT_EQ(init(ctx), CCA_INIT_NO_PRIVATE_KEY);
  EXPECT_EQ(CCA_get_code_error(ctx), 0x400D);
  EXPECT_EQ(ctx->MyCert, nullptr);  // emptied as after CCA_final
  CCA_close_context(ctx);
  // A key file that others may read is not used.
  ws.put_key("alice", Pki::get().key("alice"), ".key", 0644);
  EXPECT_EQ(init(ctx), CCA_INIT_NO_PRIVATE_KEY);
  CCA_close_context(ctx);
  // Another user's key beside the certificate does not match it.
  ws.put_key("alice", Pki::get().key("bob"), ".key", 0600);
  EXPECT_EQ(init(ctx), CCA_INIT_NO_PRIVATE_KEY);
  CCA_close_context(ctx);
}

TEST_F(Init, ProtectedKeysAskThePrompt) {
  for (const char *ext : {".key", ".p12"}) {
    SCOPED_TRACE(ext);
    Workspace ws({"alice"}, {});
    ws.remember("alice@test.local", "alice");
    // The encrypted PEM key and the PKCS#12 file hold the key in different containers, and both
    // must go through the same prompt.
    ws.put_key("alice", Pki::get().path(std::string(ext) == ".key" ? "alice.enc.key" : "alice.p12"),
               ext);
    CryptoApiContext *ctx = nullptr;
    EXPECT_EQ(init(ctx), CCA_INIT_NO_PRIVATE_KEY);  // no prompt installed
    CCA_close_context(ctx);
    Pass wrong{"wrong"};
    CCA_set_passphrase_prompt(give_pass, &wrong);
    EXPECT_EQ(init(ctx), CCA_INIT_NO_PRIVATE_KEY);
    // How often the prompt is called for one key is left open, so the test asks for at least one
    // call and no exact number.
    EXPECT_GE(wrong.calls, 1);
    CCA_close_context(ctx);
    Pass right{"pass-phrase"};
    CCA_set_passphrase_prompt(give_pass, &right);
    EXPECT_EQ(init(ctx), 0) << CCA_get_text_error(ctx);
    EXPECT_GE(right.calls, 1);
    CCA_close_context(ctx);
    // The next round again begins with the case without a prompt, so the one from this round must
    // be gone.
    CCA_set_passphrase_prompt(nullptr, nullptr);
  }
}

// A further context of the same user copies the key of a ready one in memory: the key file's
// passphrase is not asked again, the copy signs on its own after the first context is gone,
// a context of another certificate lends nothing, and the certificate checks of CCA_init
// still run (a certificate revoked since the first context was made is refused).
TEST_F(Init, ContextMadeLikeAnotherCopiesItsKeyAndStillChecksTheCertificate) {
  // The counterpart of init for a context made from another one. Here too ctx stays open after a
  // failure, and the caller closes it.
  auto made_like = [](CryptoApiContext *from, const char *email, CryptoApiContext *&ctx) {
    EXPECT_EQ(CCA_create_context(&ctx), 0);
    CCA_set_email_to_context(ctx, email);
    return CCA_init_like(ctx, from);
  };
  {
    // Each part stands in its own block, so its workspace is gone before the next one is set up.
    Workspace ws({"alice"}, {});
    ws.remember("alice@test.local", "alice");
    ws.put_key("alice", Pki::get().path("alice.enc.key"), ".key");
    Pass right{"pass-phrase"};
    CCA_set_passphrase_prompt(give_pass, &right);
    CryptoApiContext *first = nullptr, *second = nullptr;
    ASSERT_EQ(init(first), 0) << CCA_get_text_error(first);
    // The first context may ask more than once, so the second is measured against this count and
    // not against 1.
    const int asked = right.calls;
    EXPECT_GE(asked, 1);
    EXPECT_EQ(made_like(first, "alice@test.local", second), 0) << CCA_get_text_error(second);
    EXPECT_EQ(right.calls, asked);
    // Closing the first context before signing matters: a key that was merely shared would be gone
    // by now.
    CCA_close_context(first);
    static const char kText[] = "signed by the second context";
    // The size leaves out the terminating zero, so just the text is signed.
    CcaBlob data{reinterpret_cast<BYTE *>(const_cast<char *>(kText)), DWORD(sizeof kText - 1)};
    CcaBlob sig{};
    EXPECT_EQ(CCA_sign_mem_sep(second, &data, second->MyCert, &sig), 0) << CCA_get_text_error(second);
    CcaCheckResult check{};
    EXPECT_EQ(CCA_check_mem_sep(second, &data, &sig, second->MyCert, &check), 0);
    CCA_free(second, sig.Data);
    CCA_cert_free(second, check.SignerCert);
    CCA_close_context(second);
  }
  {
    Workspace ws({"alice", "bob"}, {"alice", "bob"});
    ws.remember("alice@test.local", "alice");
    ws.remember("bob@test.local", "bob");
    CryptoApiContext *bob = nullptr, *alice = nullptr;
    ASSERT_EQ(init(bob, "bob@test.local"), 0) << CCA_get_text_error(bob);
    // alice's key file is in the workspace and a plain CCA_init could use it. The refusal shows
    // that CCA_init_like does not fall back to the file when the other context's key doesn't fit.
    EXPECT_EQ(made_like(bob, "alice@test.local", alice), CCA_INIT_NO_PRIVATE_KEY);
    CCA_close_context(alice);
    CCA_close_context(bob);
  }
  {
    Workspace ws({"rev"}, {"rev"});
    ws.remember("rev@test.local", "rev");
    const std::string my = ws.my_folder();
    // The store root is the personal folder without its last two levels. The folder must end in
    // exactly this suffix, as just its length is cut off.
    const std::string list = my.substr(0, my.size() - std::strlen("/CurrentUser/MY")) +
                             "/LocalMachine/CA/ica.crl";
    // With the revocation list moved away the first context can be made. The list returns before
    // the second one, so the copied key meets a certificate that is revoked by then.
    ASSERT_EQ(std::rename(list.c_str(), ws.file("ica.crl").c_str()), 0);
    CryptoApiContext *first = nullptr, *second = nullptr;
    ASSERT_EQ(init(first, "rev@test.local"), 0) << CCA_get_text_error(first);
    ASSERT_EQ(std::rename(ws.file("ica.crl").c_str(), list.c_str()), 0);
    EXPECT_EQ(made_like(first, "rev@test.local", second), -1);
    // The same code that a plain CCA_init gives for a revoked certificate, so the copied key has
    // not bypassed that check.
    EXPECT_EQ(CCA_get_code_error(second), 0x4054);
    CCA_close_context(second);
    CCA_close_context(first);
  }
}

// A further context made while the remembered certificate is no longer in the store asks
// nobody to choose one and leaves the remembered one as it was: it is refused, as it could
// not be made like the first one.
TEST_F(Init, ContextMadeLikeAnotherNeverAsksForAChoice) {
  Workspace ws({"alice", "bob"}, {"alice", "bob"});
  ws.remember("alice@test.local", "alice");
  Chooser chooser;
  // A usable answer is ready, so any question would be counted and would succeed. A count of 0
  // therefore means that the chooser was not called.
  chooser.picks = {"Alice"};
  CCA_set_cert_chooser(choose, &chooser);
  CryptoApiContext *first = nullptr;
  ASSERT_EQ(init(first), 0) << CCA_get_text_error(first);
  ws.remember("alice@test.local", "rev");  // a certificate not in the store
  // Read after the record was changed, so the later comparison shows that CCA_init_like did not
  // write alice back, as CCA_init does when it asks again.
  const Bytes before = remembered(ws, "alice@test.local", "CertSerialNumber");
  CryptoApiContext *second = nullptr;
  EXPECT_EQ(CCA_create_context(&second), 0);
  CCA_set_email_to_context(second, "alice@test.local");
  EXPECT_NE(CCA_init_like(second, first), 0);
  EXPECT_EQ(chooser.calls, 0);
  EXPECT_EQ(remembered(ws, "alice@test.local", "CertSerialNumber"), before);
  CCA_close_context(second);
  CCA_close_context(first);
}

TEST_F(Init, ProviderNamesAndDefaults) {
  Workspace ws({"alice"}, {"alice"});
  ws.remember("alice@test.local", "alice");
  struct Case {
    const char *name;
    int result;
  } cases[] = {{"CRYPTO-PRO GOST R 34.10-2012", 0}, {"zoltaven csp", 0}, {"Other CSP", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The override must be in place before init, which creates the context and looks for the
    // provider. TearDown removes it for the tests that follow.
    zdms::g_provider_name_override = c.name;
    CryptoApiContext *ctx = nullptr;
    EXPECT_EQ(init(ctx), c.result);
    if (c.result != 0) {
      EXPECT_EQ(CCA_get_code_error(ctx), 0x4013);
      std::string text = CCA_get_text_error(ctx);
      // The message must name the provider that was refused, so the user can see which setting is
      // wrong.
      EXPECT_NE(text.find("Other CSP"), std::string::npos) << text;
      EXPECT_EQ(ctx->MyCert, nullptr);
    }
    CCA_close_context(ctx);
  }
}

TEST_F(Init, PersonalCertificateWithoutSigningUsageFailsTheSelfTest) {
  Workspace ws({"enconly"}, {"enconly"});
  ws.remember("enc@test.local", "enconly");
  CryptoApiContext *ctx = nullptr;
  // The certificate and its key are both present, so the failure is -1 with a code of its own and
  // not the result for a missing key.
  EXPECT_EQ(init(ctx, "enc@test.local"), -1);
  EXPECT_EQ(CCA_get_code_error(ctx), 0x4056);
  CCA_close_context(ctx);
}

TEST_F(Init, RevokedPersonalCertificateFailsTheCheck) {
  Workspace ws({"rev"}, {"rev"});
  ws.remember("rev@test.local", "rev");
  CryptoApiContext *ctx = nullptr;
  // The revocation list is in the store from the start here, in contrast to the test that moves it
  // away for a while.
  EXPECT_EQ(init(ctx, "rev@test.local"), -1);
  EXPECT_EQ(CCA_get_code_error(ctx), 0x4054);
  CCA_close_context(ctx);
}

TEST_F(Init, SetMyCertRemembersTheChoice) {
  Workspace ws({"alice", "bob"}, {"alice"});
  Chooser chooser;
  chooser.picks = {"Bob"};
  CCA_set_cert_chooser(choose, &chooser);
  // bob has no key in this workspace and the choice is stored all the same: this call records a
  // certificate without needing its key. It returns 1 for a stored choice and 0 for a cancel.
  EXPECT_EQ(ZDMS_SetMyCertFor("someone@test.local"), 1);
  EXPECT_EQ(remembered(ws, "someone@test.local", "CertSerialNumber"), serial_of("bob"));
  // Pre-selected by what is remembered; cancelling changes nothing.
  chooser.picks = {""};
  // calls is also the index into picks, so a new script has to start again from zero.
  chooser.calls = 0;
  EXPECT_EQ(ZDMS_SetMyCertFor("someone@test.local"), 0);
  EXPECT_NE(chooser.subjects[size_t(chooser.last_preselected)].find("Bob"), std::string::npos);
  EXPECT_EQ(remembered(ws, "someone@test.local", "CertSerialNumber"), serial_of("bob"));
}

}  // namespace
}  // namespace crypto_test
