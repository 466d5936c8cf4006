// For each certificate of the test PKI: the search results by address and by serial, the
// check codes, and agreement of the chain check with `openssl verify -crl_check`.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "capi/name_text.h"
#include "cca_checks.h"
#include "cca_context.h"
#include "pki_fixture.h"

namespace {

using zdms_test::Ctx;
using zdms_test::Pki;

// What one fixture certificate must give. The columns are independent, since a certificate can
// pass the full check and still not be found by address, or the reverse for a lite check.
struct Row {
  const char *name;
  const char *address;    // searched with type SMTP
  const char *found;      // certificate the search returns, or null (0x402E)
  uint32_t verify;        // ZDMS_VerifyCert code, 0 for success
  uint32_t lite_sign;     // ZDMS_LiteVerifyCert type 1
  uint32_t lite_encrypt;  // type 2
  int filter;             // CertMatchesFilter bits 0x2, 0x8, 0x10 each as one
};

// Bits of this table only; the test translates each into its kFilter constant.
constexpr int kEnc = 1, kGost = 2, kNotRevoked = 4;

// The rows differ in one property at a time. The full check gives exp and future the same 0x405B,
// while the lite checks tell them apart as 0x4053 and 0x4052. sig passes the full check but lacks
// the encryption usage, so the address search skips it. nku fails both lite checks and is still
// found, so that search does not depend on them.
const Row kRows[] = {
    {"alice", "alice@test.local", "alice", 0, 0, 0, kEnc | kGost | kNotRevoked},
    {"bob", "bob@test.local", "bob", 0, 0, 0, kEnc | kGost | kNotRevoked},
    {"carol", "carol@test.local", "carol", 0, 0, 0, kEnc | kGost | kNotRevoked},
    {"rev", "rev@test.local", nullptr, 0x4054, 0, 0, kEnc | kGost},
    {"exp", "exp@test.local", nullptr, 0x405B, 0x4053, 0x4053, kEnc | kGost | kNotRevoked},
    {"future", "future@test.local", nullptr, 0x405B, 0x4052, 0x4052, kEnc | kGost | kNotRevoked},
    {"sig", "sig@test.local", nullptr, 0, 0, 0x4057, kGost | kNotRevoked},
    {"nku", "nku@test.local", "nku", 0, 0x4055, 0x4055, kEnc | kGost | kNotRevoked},
    {"rogue", "rogue@test.local", nullptr, 0x4060, 0, 0, kEnc | kGost | kNotRevoked},
    {"ex", "ex@test.local", "ex", 0, 0, 0, kEnc | kGost | kNotRevoked},
    {"redir", "redir@test.local", "alice", 0, 0, 0, kEnc | kGost | kNotRevoked},
    {"rsa", "rsa@test.local", nullptr, 0x4060, 0x4055, 0x4055, kEnc | kNotRevoked},
};

// Compares whole encodings, so another certificate with the same address or subject does not pass.
// Only the handle loaded here is freed; the first argument stays with the caller.
bool same_cert(PCCA_CERT a, const std::string &name) {
  PCCA_CERT b = zdms_test::load_cert(name);
  bool same = a->cert.same_encoding(b->cert);
  CCA_cert_free(nullptr, b);
  return same;
}

TEST(ZdmsPki, SearchResultsAndCheckCodes) {
  setenv("LANG", "en_US.UTF-8", 1);
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.name);
    // A new context for each row, so that certificates kept in one row's memory store cannot
    // answer the searches of the next.
    Ctx c;
    PCCA_CERT cert = zdms_test::load_cert(r.name);

    // The checks.
    EXPECT_EQ(ZDMS_VerifyCert(c.ctx, cert) == 0 ? 0u : uint32_t(CCA_get_code_error(c.ctx)),
              r.verify)
        << CCA_get_text_error(c.ctx);
    // A passing check counts as 0, and the context's code is read only after a failure.
    EXPECT_EQ(ZDMS_LiteVerifyCert(c.ctx, cert, 1) == 0 ? 0u : uint32_t(CCA_get_code_error(c.ctx)),
              r.lite_sign);
    EXPECT_EQ(ZDMS_LiteVerifyCert(c.ctx, cert, 2) == 0 ? 0u : uint32_t(CCA_get_code_error(c.ctx)),
              r.lite_encrypt);
    EXPECT_EQ(CertMatchesFilter(cert->cert, kFilterEncryptUsage), (r.filter & kEnc) ? 1 : 0);
    EXPECT_EQ(CertMatchesFilter(cert->cert, kFilterGostAlgorithms), (r.filter & kGost) ? 1 : 0);
    EXPECT_EQ(CertMatchesFilter(cert->cert, kFilterNotRevoked), (r.filter & kNotRevoked) ? 1 : 0);

    // Search by address.
    PCCA_CERT found[CCA_MAX_FOUND_CERTS] = {};
    // Starts at -1 so that the expected 1 can only come from the call.
    int count = -1;
    int rc = CCA_find_cert_by_address(c.ctx, 0, CCA_ADDRESS_SMTP, r.address, found, &count);
    if (r.found) {
      ASSERT_EQ(rc, 0) << CCA_get_text_error(c.ctx);
      ASSERT_EQ(count, 1);
      // Compared with the expected name and not the row's own, because redir leads to alice.
      EXPECT_TRUE(same_cert(found[0], r.found));
      CCA_cert_free(c.ctx, found[0]);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(CCA_get_code_error(c.ctx), 0x402E);
      EXPECT_NE(std::strstr(CCA_get_text_error(c.ctx), r.address), nullptr);
    }

    // Search by issuer and serial: found exactly when the chain check passes.
    PCCA_CERT mine = nullptr;
    CertIssuerSerial *serial = nullptr;
    // The blobs only point into these two buffers, so they must live until ZDMS_MakeSerial has
    // copied them.
    auto sn = cert->cert.serial_le();
    auto issuer = cert->cert.issuer_der();
    CcaBlob sb{sn.data(), DWORD(sn.size())}, ib{issuer.data(), DWORD(issuer.size())};
    ASSERT_EQ(ZDMS_MakeSerial(c.ctx, &serial, &sb, &ib), 0);
    rc = CCA_find_cert_by_serial(c.ctx, 0, serial, &mine, 0, nullptr);
    // This row needs its own branch: its certificate is in no store, so the lookup ends with
    // 0x4027 before the chain result 0x4060 could be reported.
    if (std::string(r.name) == "rsa") {
      EXPECT_EQ(rc, -1);  // not in any store
      EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4027);
    } else if (r.verify == 0) {
      ASSERT_EQ(rc, 0) << CCA_get_text_error(c.ctx);
      EXPECT_TRUE(mine->cert.same_encoding(cert->cert));
      // The second lookup is answered by the memory store.
      PCCA_CERT again = nullptr;
      EXPECT_EQ(CCA_find_cert_by_serial(c.ctx, 0, serial, &again, 0, nullptr), 0);
      CCA_cert_free(c.ctx, again);
    } else {
      EXPECT_EQ(rc, -1);
      // The lookup passes on the code of the chain check, so rev gives 0x4054 here as well.
      EXPECT_EQ(uint32_t(CCA_get_code_error(c.ctx)), r.verify);
    }
    CCA_cert_free(c.ctx, mine);
    CCA_serial_free(c.ctx, serial);
    CCA_cert_free(c.ctx, cert);
  }
}

TEST(ZdmsPki, OpensslVerifyAgreesOnEveryChain) {
  const Pki &pki = Pki::get();
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.name);
    // Only root is trusted. The rogue root is offered as untrusted, so its chain can be built but
    // must still be rejected.
    std::string cmd = "openssl verify -crl_check -CAfile " + pki.pem_path("root") + " -untrusted " +
                      pki.pem_path("ica") + " -untrusted " + pki.pem_path("rogueroot") +
                      " -CRLfile " + pki.dir() + "/pki/ica.crl " + pki.pem_path(r.name) +
                      " >/dev/null 2>&1";
    bool openssl_ok = pki.shell(cmd) == 0;
    Ctx c;
    PCCA_CERT cert = zdms_test::load_cert(r.name);
    // Only acceptance is compared, since the two sides report their reasons in different ways.
    EXPECT_EQ(ZDMS_VerifyCert(c.ctx, cert) == 0, openssl_ok) << CCA_get_text_error(c.ctx);
    CCA_cert_free(c.ctx, cert);
  }
}

TEST(ZdmsPki, UntrustedRootTextNamesStatusSubjectAndSerial) {
  setenv("LANG", "en_US.UTF-8", 1);
  Ctx c;
  PCCA_CERT cert = zdms_test::load_cert("rogue");
  ASSERT_EQ(ZDMS_VerifyCert(c.ctx, cert), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4060);
  std::string text = CCA_get_text_error(c.ctx);
  // The text is checked from both ends. The digits after "Info:" are left open, and the tail then
  // pins the subject and the serial number.
  std::string expected =
      "The certificate or certificate chain is based on an untrusted root "
      "[Error:00000020, Info:";
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  std::string tail = "] CN=Rogue [" + zdms::serial_text(cert->cert) + "].";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_STREQ(CCA_get_debug_error(c.ctx),
               "Error function: ZDMS_TestTrustStatus. Calling function: ZDMS_VerifyCert().");
  CCA_cert_free(c.ctx, cert);
}

// A subject of more than 8192 characters is cut to the context's text size, never beyond.
TEST(ZdmsPki, LongSubjectNamesStayInTheTextBuffers) {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *x = X509_new();
  X509_NAME *name = X509_get_subject_name(x);
  std::string part(60, 'u');
  // 200 entries of 60 characters make 12000 before any separators, well above 8192. A single entry
  // stays below the 64 characters that OpenSSL allows for OU.
  for (int i = 0; i < 200; ++i)
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(part.c_str()), -1, -1, 0);
  // Issuer and subject are equal, so the certificate is its own root and the check ends with the
  // untrusted root code.
  X509_set_issuer_name(x, name);
  // Valid from a minute ago until an hour from now, so that the dates are not a second reason to
  // fail.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  EVP_PKEY_free(key);
  // This handle is on the stack and therefore is not given to CCA_cert_free.
  CCA_CERT_CONTEXT cert{zv::capi::Certificate(x)};
  ASSERT_GT(zv::capi::x500_name_text_reversed(X509_get_subject_name(x)).size(), 8192u);
  Ctx c;
  EXPECT_EQ(ZDMS_VerifyCert(c.ctx, &cert), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4060);
  EXPECT_EQ(std::strlen(CCA_get_text_error(c.ctx)), kCcaTextSize - 1);
}

TEST(ZdmsPki, AddressSearchVariants) {
  Ctx c;
  PCCA_CERT found[CCA_MAX_FOUND_CERTS] = {};
  int count = 0;
  // Letter case of the address does not matter.
  ASSERT_EQ(CCA_find_cert_by_address(c.ctx, 0, CCA_ADDRESS_SMTP, "ALICE@Test.Local", found, &count),
            0);
  EXPECT_EQ(count, 1);
  CCA_cert_free(c.ctx, found[0]);
  // EX names match without regard to case; an SMTP search never looks at otherName entries.
  ASSERT_EQ(CCA_find_cert_by_address(c.ctx, 0, CCA_ADDRESS_EX, "exuser@corp", found, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(same_cert(found[0], "ex"));
  CCA_cert_free(c.ctx, found[0]);
  // The name is the one just found under the EX type, so the address type alone makes this search
  // and the NOTES search fail.
  EXPECT_EQ(CCA_find_cert_by_address(c.ctx, 0, CCA_ADDRESS_SMTP, "ExUser@CORP", found, &count), -1);
  EXPECT_EQ(CCA_find_cert_by_address(c.ctx, 0, CCA_ADDRESS_NOTES, "exuser@corp", found, &count),
            -1);
  // An unknown type.
  setenv("LANG", "en_US.UTF-8", 1);
  // A type without a name appears in the message with its number, here 7.
  EXPECT_EQ(CCA_find_cert_by_address(c.ctx, 0, 7, "alice@test.local", found, &count), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x402D);
  EXPECT_STREQ(CCA_get_text_error(c.ctx),
               "Search certificate by address (alice@test.local) of type (OTHER_ADDRESS_TYPE_7) "
               "not supported.");
}

TEST(ZdmsPki, SeventyMatchesGiveSixtyFour) {
  Ctx c;
  PCCA_CERT found[CCA_MAX_FOUND_CERTS] = {};
  int count = 0;
  // The fixture script is run with the number 70. Reaching the limit is not an error: the call
  // returns 0 with the first 64, and each handle has to be freed.
  ASSERT_EQ(CCA_find_cert_by_address(c.ctx, 0, CCA_ADDRESS_SMTP, "many@test.local", found, &count),
            0);
  EXPECT_EQ(count, 64);
  for (int i = 0; i < count; ++i) CCA_cert_free(c.ctx, found[i]);
  // Without the collect flag a search stops at the first.
  c.ctx->flags = 0;
  ASSERT_EQ(CCA_find_cert_by_address(c.ctx, 0, CCA_ADDRESS_SMTP, "many@test.local", found, &count),
            0);
  EXPECT_EQ(count, 1);
  CCA_cert_free(c.ctx, found[0]);
}

TEST(ZdmsPki, ForgedRevocationListRevokesNothing) {
  // The forged list in CurrentUser/CA carries the intermediate's name and names alice; only
  // the genuine list (in another location) counts.
  Ctx c;
  PCCA_CERT alice = zdms_test::load_cert("alice");
  PCCA_CERT rev = zdms_test::load_cert("rev");
  // Both results are needed: alice passing shows that the forged list is ignored, and rev failing
  // shows that revocation is still checked.
  EXPECT_EQ(ZDMS_VerifyCert(c.ctx, alice), 0);
  EXPECT_EQ(ZDMS_VerifyCert(c.ctx, rev), -1);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4054);
  CCA_cert_free(c.ctx, alice);
  CCA_cert_free(c.ctx, rev);
}

}  // namespace
