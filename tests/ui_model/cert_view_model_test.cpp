// The certificate view's tabs for GOST certificates of the test PKI: a valid, an expired, a
// revoked and an untrusted one, read through the certificate stores.
#include "model/cert_view_model.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "capi/certificate.h"
#include "zdms/pki_fixture.h"

namespace {

using zdms_test::Pki;
using zv::capi::Certificate;

// Decodes certificates of the test PKI by short name and checks the view model built from them. In
// most cases the PEM text is decoded, the store context is gathered for that certificate, and
// build_cert_view turns both into display texts using the current time. Small helpers flatten the
// model's fields and path into strings, so one comparison covers a whole row or chain. The last
// test goes below the view: it fills a StoreContext by hand and passes its own time to the chain
// builder, which lets it remove an issuer or move the clock.
Certificate load(const std::string &name) {
  const std::vector<uint8_t> pem = Pki::get().pem(name);
  return Certificate::decode(pem.data(), pem.size());
}

// Runs the whole way from a name to a finished model. Validity is judged against the real clock,
// so the expected statuses rely on how the PKI's validity periods lie around today.
tmrui::CertViewModel view_of(const std::string &name, bool russian = false) {
  const Certificate cert = load(name);
  // A non-fatal check, since gtest's ASSERT macros need a function returning void. After a failed
  // load the model is still built, and this message gives the name of the certificate behind the
  // later mismatches.
  EXPECT_TRUE(cert) << name;
  return tmrui::build_cert_view(cert, tmrui::gather_store_context(cert), std::time(nullptr),
                                russian);
}

// Returns the value of the first field with exactly this name. Names are compared in the model's
// language, so a Russian model must be asked with Russian names.
std::string field(const tmrui::CertViewModel &m, const std::string &name) {
  for (const auto &f : m.fields)
    if (f.name == name) return f.value;
  // A marker and not an empty string, so a missing field can be told from an empty value and the
  // failure message shows which name was looked for.
  return "<no field " + name + ">";
}

// Joins the path in model order into one string, such as "0:Test Root=Valid;1:Test Mail
// CA=Valid;". Depth, name, status and order are thus checked together.
std::string path_text(const tmrui::CertViewModel &m) {
  std::string out;
  for (const auto &p : m.path) out += std::to_string(p.depth) + ":" + p.name + "=" + p.status + ";";
  return out;
}

// One certificate with its expected English texts. The path column uses the format produced by
// path_text.
struct Case {
  const char *cert;
  const char *status;  // General and Certification Path tabs
  const char *path;    // root first
  const char *email;
};

const Case kCases[] = {
    // The forged list in the stores names alice too; its signature does not hold.
    {"alice", "This certificate is valid.", "0:Test Root=Valid;1:Test Mail CA=Valid;2:Alice=Valid;",
     "alice@test.local"},
    {"exp", "This certificate has expired.",
     "0:Test Root=Valid;1:Test Mail CA=Valid;2:Expired=Expired;", "exp@test.local"},
    {"rev", "This certificate has been revoked by its certification authority.",
     "0:Test Root=Valid;1:Test Mail CA=Valid;2:Revoked=Revoked;", "rev@test.local"},
    {"future", "This certificate is not yet valid.",
     "0:Test Root=Valid;1:Test Mail CA=Valid;2:Future=Not yet valid;", "future@test.local"},
    // Its root sits in an intermediate store, not among the trusted roots.
    {"rogue", "This certificate cannot be traced to a trusted root certification authority.",
     "0:Rogue Root=Untrusted;1:Rogue=Untrusted;", "rogue@test.local"},
};

TEST(CertViewModel, StatusAndPathOfEachCertificate) {
  for (const Case &c : kCases) {
    // Adds the certificate's name to each failure inside the loop, where the line number alone
    // would not tell the rows apart.
    SCOPED_TRACE(c.cert);
    const tmrui::CertViewModel m = view_of(c.cert);
    EXPECT_EQ(m.tab_general + "|" + m.tab_details + "|" + m.tab_path,
              "General|Details|Certification Path");
    EXPECT_EQ(m.status_text, c.status);
    // The flag is derived from the expected text, so status_ok has to be true for alice and false
    // for the other four rows.
    EXPECT_EQ(m.status_ok, std::string(c.status) == "This certificate is valid.");
    EXPECT_EQ(path_text(m), c.path);
    // Fatal, because the next lines index the rows directly. The order is fixed: issued to,
    // issuer, e-mail, start and end of validity.
    ASSERT_EQ(m.general.size(), 5u);
    // Ties the first row to the window caption: both have to carry the same name, whichever
    // certificate is shown.
    EXPECT_EQ(m.general[0].name + m.general[0].value, "Issued to:" + m.caption);
    EXPECT_EQ(m.general[2].name + m.general[2].value, std::string("E-mail:") + c.email);
    EXPECT_EQ(m.purposes, std::vector<std::string>{"Protects e-mail messages"});
    EXPECT_EQ(m.key_text, "There is no private key for this certificate.");
  }
  const tmrui::CertViewModel expired = view_of("exp");
  EXPECT_EQ(expired.general[1].value, "Test Mail CA");
  // English short dates put the month first and write midnight as 12:00:00 AM. The validity times
  // are shown in GMT.
  EXPECT_EQ(expired.general[3].value, "1/1/2020 12:00:00 AM GMT");
  EXPECT_EQ(expired.general[4].value, "1/1/2021 12:00:00 AM GMT");
}

// The two rows differ in the subject's own key, while the signature text describes the issuer's
// key. That is why bob has a 2001 key under a 2012 signature.
TEST(CertViewModel, DetailsNameTheGostAlgorithmsInWords) {
  struct Row {
    const char *cert, *signature, *key, *parameters;
  } rows[] = {
      {"alice", "GOST R 34.11-2012 with GOST R 34.10-2012 (256 bits)",
       "GOST R 34.10-2012 (256 bits)", "CryptoPro parameter set A"},
      // A GOST R 34.10-2001 key, signed by the intermediate's 2012 key.
      {"bob", "GOST R 34.11-2012 with GOST R 34.10-2012 (256 bits)", "GOST R 34.10-2001",
       "CryptoPro parameter set A, GOST R 34.11-94 hash, CryptoPro parameter set"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.cert);
    const tmrui::CertViewModel m = view_of(r.cert);
    EXPECT_EQ(field(m, "Signature algorithm"), r.signature);
    EXPECT_EQ(field(m, "Public key"), r.key);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The value may go on after the expected text, as the rows name just the beginning of the
    // parameters.
    EXPECT_EQ(field(m, "Public key parameters").rfind(r.parameters, 0), 0u)
        << field(m, "Public key parameters");
    EXPECT_EQ(field(m, "Version"), "V3");
    // Compared with the value of a freshly decoded certificate, so no digest has to be written
    // into the test.
    EXPECT_EQ(field(m, "Thumbprint"), load(r.cert).thumbprint());
    EXPECT_EQ(field(m, "Thumbprint algorithm"), "sha1");
    EXPECT_EQ(field(m, "X509v3 Extended Key Usage"), "E-mail Protection");
    EXPECT_EQ(field(m, "X509v3 Key Usage (critical)"), "Digital Signature, Key Encipherment");
  }
  const tmrui::CertViewModel alice = view_of("alice");
  EXPECT_EQ(field(alice, "X509v3 Subject Alternative Name"), "email:alice@test.local");
  EXPECT_EQ(field(alice, "Subject"), "CN = Alice, O = Test PKI");
  EXPECT_EQ(field(alice, "Issuer"), "CN = Test Mail CA, O = Test PKI");
}

TEST(CertViewModel, RussianTexts) {
  // The revoked certificate shows two different statuses in one path: valid for the issuers and
  // revoked for the last link.
  const tmrui::CertViewModel m = view_of("rev", true);
  EXPECT_EQ(m.tab_general + "|" + m.tab_details + "|" + m.tab_path,
            "Общие|Состав|Путь сертификации");
  EXPECT_EQ(m.status_text, "Этот сертификат отозван выпустившим его центром сертификации.");
  EXPECT_EQ(path_text(m),
            "0:Test Root=Действителен;1:Test Mail CA=Действителен;2:Revoked=Отозван;");
  EXPECT_EQ(m.general[0].name, "Кому выдан:");
  EXPECT_EQ(m.purposes, std::vector<std::string>{"Защита сообщений электронной почты"});
  EXPECT_EQ(field(m, "Алгоритм подписи"), "ГОСТ Р 34.11-2012 с ГОСТ Р 34.10-2012 (256 бит)");
  EXPECT_EQ(field(m, "Открытый ключ"), "ГОСТ Р 34.10-2012 (256 бит)");
  EXPECT_EQ(m.key_text, "Закрытого ключа для этого сертификата нет.");
}

// Links above the certificate: a root that is itself expired leaves the certificate
// unusable; a list signed by another key revokes nothing.
TEST(CertViewModel, ChainOverGivenStores) {
  // Filled by hand so that the result depends only on these certificates. Anchors are the trusted
  // roots; others can supply an intermediate but give no trust by themselves.
  tmrui::StoreContext stores;
  stores.anchors.push_back(load("root"));
  stores.others.push_back(load("ica"));
  const Certificate alice = load("alice");
  const time_t now = std::time(nullptr);
  auto chain = tmrui::build_cert_chain(alice, stores, now);
  // The chain holds root, intermediate and alice. The size check is fatal because the later
  // statuses mean little for a chain of another shape.
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(tmrui::chain_status(chain), tmrui::LinkStatus::kValid);
  // Without the intermediate the path stops at alice and is not trusted.
  stores.others.clear();
  // The root is still an anchor here, but alice was issued by the intermediate. With that link
  // gone nothing connects the two, and the chain keeps alice alone.
  chain = tmrui::build_cert_chain(alice, stores, now);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].status, tmrui::LinkStatus::kUntrusted);
  // Far in the future the root has expired; that is the certificate's status too.
  stores.others.push_back(load("ica"));
  // Moves the clock ahead by 20 times 365 days, that is 630720000 seconds. The path is still found
  // in full, so expiry changes the status and not the chain's length.
  chain = tmrui::build_cert_chain(alice, stores, now + 20L * 365 * 86400);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(tmrui::chain_status(chain), tmrui::LinkStatus::kExpired);
}

}  // namespace
