// The certificate manager's model over a private copy of the test PKI's stores: listing with
// the e-mail filter, importing GOST certificates and keys (plain and encrypted), removing.
#include "model/cert_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "capi/certificate.h"
#include "capi/private_key.h"
#include "model/cert_view_model.h"
#include "support/scratch.h"
#include "zdms/pki_fixture.h"

namespace {

using tmrui::CertManagerModel;
using tmrui::ManagerResult;
using tmrui::ManagerTab;
using zdms_test::Pki;

std::string names(const std::vector<tmrui::ManagerRow> &rows) {
  std::string out;
  for (const auto &r : rows) out += r.issued_to + (r.private_key ? "+key" : "") + ";";
  return out;
}

std::string key_path(const std::string &name) { return Pki::get().dir() + "/pki/" + name + ".key"; }

class CertManager : public ::testing::Test {
 protected:
  void SetUp() override { Pki::get(); }
  zdms_test::PrivateStore store_;
  CertManagerModel model_{false};
  uint32_t code_ = 0;
  std::string my() const { return store_.dir() + "/CurrentUser/MY/"; }
};

TEST_F(CertManager, ListsOnlyCertificatesForEmailProtection) {
  zvtest::ScratchDir scratch;
  // A GOST certificate meant for servers only, issued by the intermediate.
  const std::string server = scratch.path() + "/server";
  ASSERT_EQ(
      Pki::get().shell(
          "sh -c 'openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out " + server +
          ".key && openssl req -new -key " + server + ".key -md_gost12_256 -subj /CN=Server -out " +
          server + ".csr && printf \"extendedKeyUsage=serverAuth\\n\" > " + server +
          ".ext && openssl x509 -req -in " + server + ".csr -CA " + Pki::get().pem_path("ica") +
          " -CAkey " + key_path("ica") + " -CAcreateserial -md_gost12_256 -days 30 -extfile " +
          server + ".ext -out " + server + ".pem' >/dev/null 2>&1"),
      0);
  EXPECT_EQ(model_.import_certificate(ManagerTab::kOtherPeople, server + ".pem", &code_),
            ManagerResult::kNotForEmail);
  // Put it into the store behind the manager's back: still not listed.
  ASSERT_EQ(
      std::system(("cp " + server + ".pem " + store_.dir() + "/CurrentUser/AddressBook/server.pem")
                      .c_str()),
      0);
  const std::string others = names(model_.rows(ManagerTab::kOtherPeople));
  EXPECT_NE(others.find("Alice;"), std::string::npos) << others;
  EXPECT_NE(others.find("Carol;"), std::string::npos) << others;  // no extended usage: any use
  EXPECT_EQ(others.find("Server;"), std::string::npos) << others;
  EXPECT_EQ(names(model_.rows(ManagerTab::kRoot)), "Test Root;");
  EXPECT_EQ(names(model_.rows(ManagerTab::kPersonal)), "");
  const auto roots = model_.rows(ManagerTab::kRoot);
  EXPECT_EQ(roots[0].issued_by, "Test Root");
  EXPECT_EQ(roots[0].thumbprint, zv::capi::Certificate::decode(Pki::get().pem("root").data(),
                                                               Pki::get().pem("root").size())
                                     .thumbprint());
}

TEST_F(CertManager, ImportCertificateAndKeyThenRemove) {
  EXPECT_EQ(model_.import_certificate(ManagerTab::kPersonal, Pki::get().pem_path("alice"), &code_),
            ManagerResult::kOk);
  EXPECT_EQ(model_.import_certificate(ManagerTab::kPersonal, Pki::get().pem_path("alice"), &code_),
            ManagerResult::kOk);  // already there: stays once
  auto rows = model_.rows(ManagerTab::kPersonal);
  ASSERT_EQ(names(rows), "Alice;");
  EXPECT_EQ(rows[0].email, "alice@test.local");
  // bob's key belongs to no personal certificate.
  EXPECT_EQ(model_.import_key(key_path("bob"), "", &code_), ManagerResult::kNoMatchingCertificate);
  EXPECT_EQ(model_.import_key(key_path("alice"), "", &code_), ManagerResult::kOk);
  rows = model_.rows(ManagerTab::kPersonal);
  EXPECT_EQ(names(rows), "Alice+key;");
  const std::string key_file = my() + rows[0].thumbprint + ".key";
  EXPECT_EQ(zvtest::slurp(key_file), zvtest::slurp(key_path("alice")));
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The certificate view now tells of the key.
  const auto cert = model_.certificate(ManagerTab::kPersonal, rows[0].thumbprint);
  ASSERT_TRUE(cert);
  EXPECT_EQ(
      tmrui::build_cert_view(cert, tmrui::gather_store_context(cert), std::time(nullptr), false)
          .key_text,
      "You have a private key that corresponds to this certificate.");
  EXPECT_NE(model_.describe().find("Personal: 1 - Alice <alice@test.local> (Private Key)"),
            std::string::npos)
      << model_.describe();

  EXPECT_EQ(model_.remove(ManagerTab::kPersonal, rows[0].thumbprint, &code_), ManagerResult::kOk);
  EXPECT_EQ(names(model_.rows(ManagerTab::kPersonal)), "");
  EXPECT_NE(::stat(key_file.c_str(), &st), 0);  // the key went with it
  EXPECT_EQ(model_.remove(ManagerTab::kPersonal, rows[0].thumbprint, &code_),
            ManagerResult::kNotFound);
}

// A renewed certificate over the same key: the key goes beside both.
TEST_F(CertManager, KeyGoesBesideEveryCertificateOfIt) {
  zvtest::ScratchDir scratch;
  const std::string renewed = scratch.path() + "/alice2.pem";
  const std::string pki = Pki::get().dir() + "/pki/";
  ASSERT_EQ(Pki::get().shell("openssl x509 -req -in " + pki + "alice.csr -CA " + pki +
                             "ica.pem -CAkey " + pki +
                             "ica.key -set_serial 4242 -md_gost12_256 "
                             "-days 30 -extfile " +
                             pki + "alice.ext -out " + renewed + " >/dev/null 2>&1"),
            0);
  for (const std::string &file :
       {Pki::get().pem_path("alice"), renewed, Pki::get().pem_path("bob")})
    ASSERT_EQ(model_.import_certificate(ManagerTab::kPersonal, file, &code_), ManagerResult::kOk);
  EXPECT_EQ(model_.import_key(key_path("alice"), "", &code_), ManagerResult::kOk);
  std::string keyed;
  for (const auto &row : model_.rows(ManagerTab::kPersonal))
    keyed += row.issued_to + (row.private_key ? "+key;" : ";");
  EXPECT_EQ(keyed.size(), std::string("Alice+key;Alice+key;Bob;").size()) << keyed;
  EXPECT_NE(keyed.find("Bob;"), std::string::npos) << keyed;
  EXPECT_EQ(keyed.find("Alice;"), std::string::npos) << keyed;
}

TEST_F(CertManager, EncryptedKeyNeedsItsPassphrase) {
  zvtest::ScratchDir scratch;
  const std::string locked = scratch.path() + "/alice_locked.key";
  ASSERT_EQ(Pki::get().shell("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:s3cret -in " +
                             key_path("alice") + " -out " + locked),
            0);
  ASSERT_TRUE(CertManagerModel::key_file_encrypted(zvtest::slurp(locked)));
  ASSERT_EQ(model_.import_certificate(ManagerTab::kPersonal, Pki::get().pem_path("alice"), &code_),
            ManagerResult::kOk);
  EXPECT_EQ(model_.import_key(locked, "", &code_), ManagerResult::kKeyLocked);
  EXPECT_EQ(model_.import_key(locked, "wrong", &code_), ManagerResult::kKeyLocked);
  EXPECT_EQ(model_.import_key(locked, "s3cret", &code_), ManagerResult::kOk);
  const auto rows = model_.rows(ManagerTab::kPersonal);
  ASSERT_EQ(names(rows), "Alice+key;");
  // Kept as it was: still encrypted on disk.
  EXPECT_EQ(zvtest::slurp(my() + rows[0].thumbprint + ".key"), zvtest::slurp(locked));
}

// A PKCS#12 file brings its certificate into the personal store and is kept beside it as
// <thumbprint>.p12, which the key loader then opens with the same passphrase.
TEST_F(CertManager, Pkcs12KeyFileBringsItsCertificateAndKey) {
  zvtest::ScratchDir scratch;
  struct Case {
    const char *what, *passout, *passphrase;
  } cases[] = {{"with a passphrase", "pass:s3cret", "s3cret"}, {"unprotected", "pass:", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zdms_test::PrivateStore store;
    const std::string p12 = scratch.path() + "/alice.p12";
    ASSERT_EQ(Pki::get().shell("openssl pkcs12 -export -in " + Pki::get().pem_path("alice") +
                               " -inkey " + key_path("alice") + " -passout " + c.passout +
                               " -keypbe aes-256-cbc -certpbe aes-256-cbc -macalg sha256 -out " +
                               p12 + " >/dev/null 2>&1"),
              0);
    if (*c.passphrase != '\0') {
      EXPECT_EQ(model_.import_key(p12, "", &code_), ManagerResult::kKeyLocked);
      EXPECT_EQ(model_.import_key(p12, "wrong", &code_), ManagerResult::kKeyLocked);
      EXPECT_EQ(names(model_.rows(ManagerTab::kPersonal)), "");
    }
    ASSERT_EQ(model_.import_key(p12, c.passphrase, &code_), ManagerResult::kOk);
    const auto rows = model_.rows(ManagerTab::kPersonal);
    ASSERT_EQ(names(rows), "Alice+key;");
    const std::string kept = store.dir() + "/CurrentUser/MY/" + rows[0].thumbprint + ".p12";
    EXPECT_EQ(zvtest::slurp(kept), zvtest::slurp(p12));
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto cert = model_.certificate(ManagerTab::kPersonal, rows[0].thumbprint);
    std::string given = c.passphrase;
    EVP_PKEY *key = zv::capi::load_private_key(
        cert, store.dir() + "/CurrentUser/MY",
        [](char *buffer, int size, const char *, void *user) {
          const auto *pass = static_cast<const std::string *>(user);
          if (pass->size() >= static_cast<size_t>(size)) return -1;
          std::memcpy(buffer, pass->c_str(), pass->size() + 1);
          return static_cast<int>(pass->size());
        },
        &given);
    EXPECT_NE(key, nullptr);
    EVP_PKEY_free(key);
    // bob's certificate is not alice's key: a file with bob's key matches nothing.
    const std::string bob = scratch.path() + "/bob.p12";
    ASSERT_EQ(Pki::get().shell("openssl pkcs12 -export -nocerts -inkey " + key_path("bob") +
                               " -passout pass: -keypbe aes-256-cbc -macalg sha256 -out " + bob +
                               " >/dev/null 2>&1"),
              0);
    EXPECT_EQ(model_.import_key(bob, "", &code_), ManagerResult::kNoMatchingCertificate);
  }
}

TEST_F(CertManager, RefusedFiles) {
  zvtest::ScratchDir scratch;
  const std::string big = scratch.path() + "/big.pem";
  {
    std::string text = zvtest::slurp(Pki::get().pem_path("alice"));
    text.append(tmrui::kMaxCertificateFile, '\n');
    FILE *f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const std::string der = scratch.path() + "/alice.der";
  ASSERT_EQ(Pki::get().shell("openssl x509 -outform DER -in " + Pki::get().pem_path("alice") +
                             " -out " + der),
            0);
  struct Case {
    const char *what;
    std::string path;
    bool key;
    ManagerResult expected;
  } cases[] = {
      {"missing file", scratch.path() + "/none.pem", false, ManagerResult::kFileUnreadable},
      {"folder", scratch.path(), true, ManagerResult::kFileUnreadable},
      {"too large", big, false, ManagerResult::kFileTooLarge},
      {"key as certificate", key_path("alice"), false, ManagerResult::kNotCertificate},
      {"certificate as key", Pki::get().pem_path("alice"), true, ManagerResult::kNotKey},
      {"DER certificate as key", der, true, ManagerResult::kNotKey},
  };
  for (const Case &c : cases) {
    const ManagerResult got =
        c.key ? model_.import_key(c.path, "", &code_)
              : model_.import_certificate(ManagerTab::kPersonal, c.path, &code_);
    EXPECT_EQ(got, c.expected) << c.what;
  }
  EXPECT_EQ(names(model_.rows(ManagerTab::kPersonal)), "");
  EXPECT_EQ(model_.result_text(ManagerResult::kFileUnreadable, 0x80070002u),
            "The file cannot be read. [0x80070002]");
  EXPECT_EQ(CertManagerModel(true).result_text(ManagerResult::kNotForEmail, 0),
            "Сертификат не предназначен для защиты электронной почты.");
}

}  // namespace
