// The crypto layer's certificate views, name texts and stores, on certificates made in place.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <string>

#include "capi/capi_error.h"
#include "capi/cert_store.h"
#include "capi/certificate.h"
#include "capi/name_text.h"

namespace {

using zv::capi::Certificate;

// A self-signed certificate with the given subject entries (field, UTF-8 value, set) and
// extensions (nid, text).
Certificate make_cert(const std::vector<std::tuple<const char *, const char *, int>> &subject,
                      const std::vector<std::pair<int, const char *>> &exts, long serial = 1) {
  // Made on the first call and shared by every certificate here, so certificates differ by
  // subject, serial and extensions but never by key.
  static EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *x = X509_new();
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_NAME *name = X509_get_subject_name(x);
  // A field may be a short name or a dotted OID. The first -1 lets the length be taken from the
  // NUL, the second appends the entry, so the order of the list is the order in the name.
  for (auto &[field, value, set] : subject)
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(value), -1, -1, set);
  // Copies the name as it stands, so it must follow the loop; before it, the issuer would be
  // empty.
  X509_set_issuer_name(x, name);
  // Valid from an hour before now to an hour after, which the time checks with 7200 seconds rely
  // on.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto &[nid, text] : exts) {
    X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, text);
    EXPECT_NE(e, nullptr) << text;
    // The certificate gets its own copy, so the extension is freed here.
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  // Signing comes last, since the signature covers all the fields set above and a later change
  // would no longer match it.
  X509_sign(x, key, EVP_sha256());
  return Certificate(x);
}

// The last RDN comes first, while entries inside one RDN keep their order, joined by " + ". The
// dotted field gets an OID. prefix, and the value with a comma is quoted so that the comma does
// not read as a separator.
TEST(CapiNames, ReversedX500TextWithLabels) {
  // Set 0 starts an RDN, -1 joins the previous one.
  auto cert = make_cert({{"C", "RU", 0},
                         {"O", "Org, Ltd", 0},
                         {"1.2.643.100.1", "1027700000000", 0},
                         {"CN", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", 0},  // "Иван"
                         {"emailAddress", "ivan@test.local", -1}},       // same RDN as CN
                        {});
  std::string text = zv::capi::x500_name_text_reversed(X509_get_subject_name(cert.get()));
  // "Иван" in windows-1251.
  EXPECT_EQ(text,
            "CN=\xC8\xE2\xE0\xED + E=ivan@test.local, OID.1.2.643.100.1=1027700000000, "
            "O=\"Org, Ltd\", C=RU");
}

TEST(CapiNames, TextConversions) {
  // The two-byte letter becomes 0xDF and the euro sign 0x88. The four-byte emoji has no place in
  // windows-1251 and gives one question mark, not four; the lead byte cut off at the end gives
  // another.
  EXPECT_EQ(zv::capi::utf8_to_ansi("a\xD0\xAF\xE2\x82\xAC\xF0\x9F\x98\x80z\xC3"), "a\xDF\x88?z?");
  const uint8_t bmp[] = {0x04, 0x2F, 0x00, 0x41};
  // High byte first: 04 2F is U+042F, 0xDF in windows-1251. The expected text is split in two
  // because "\xDFA" would be read as a single hex escape.
  EXPECT_EQ(zv::capi::ucs2be_to_ansi(bmp, sizeof bmp),
            "\xDF"
            "A");
}

TEST(CapiCertificate, EmailNamesAlternativeNameFirst) {
  auto cert = make_cert({{"CN", "Both", 0}, {"emailAddress", "subject@test.local", 0}},
                        {{NID_subject_alt_name, "email:san1@test.local,email:san2@test.local"}});
  // Alternative names come in their own order, then the subject's address is added. email_name
  // gives the first of this list, so the subject's is used only when there is no alternative one,
  // as below.
  EXPECT_EQ(cert.email_names(),
            (std::vector<std::string>{"san1@test.local", "san2@test.local", "subject@test.local"}));
  EXPECT_EQ(cert.email_name(), "san1@test.local");
  auto subject_only = make_cert({{"CN", "S", 0}, {"emailAddress", "s@test.local", 0}}, {});
  EXPECT_EQ(subject_only.email_name(), "s@test.local");
  // Without the extension there is no value at all, which differs from a usage of zero.
  EXPECT_FALSE(subject_only.key_usage().has_value());
}

TEST(CapiCertificate, KeyUsageSerialAndOtherNames) {
  auto cert = make_cert({{"CN", "K", 0}},
                        {{NID_key_usage, "critical,digitalSignature,keyAgreement"},
                         {NID_subject_alt_name,
                          "otherName:1.3.6.1.4.1.3670.4.21;UTF8:\xD0\xAF@corp,"
                          "otherName:1.3.6.1.4.1.3670.4.28;IA5:notes/name"}},
                        0x1234);
  ASSERT_TRUE(cert.key_usage().has_value());
  // Bits count from the top of the byte: digitalSignature is bit 0 (0x80) and keyAgreement bit 4
  // (0x08), together 0x88.
  EXPECT_EQ(*cert.key_usage(), 0x88);
  EXPECT_EQ(cert.serial_le(), (std::vector<uint8_t>{0x34, 0x12}));
  // In little-endian order the trailing 0x00 is the highest byte and adds nothing to the number,
  // so 34 12 00 equals 34 12.
  EXPECT_TRUE(cert.same_issuer_serial(cert.issuer_der(), {0x34, 0x12, 0x00}));
  EXPECT_FALSE(cert.same_issuer_serial(cert.issuer_der(), {0x34, 0x13}));
  std::vector<zv::capi::OtherName> names;
  ASSERT_TRUE(zv::capi::alt_name_other_names(cert, names));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].oid, "1.3.6.1.4.1.3670.4.21");
  EXPECT_EQ(names[0].value_type, V_ASN1_UTF8STRING);
  // The value holds the bare characters, without the ASN.1 tag and length.
  EXPECT_EQ(std::string(names[1].value.begin(), names[1].value.end()), "notes/name");
  EXPECT_EQ(cert.time_validity(time(nullptr)), 0);
  // Two hours ahead is past the end, giving 1; two hours back is before the start, giving -1;
  // inside the period the answer is 0.
  EXPECT_EQ(cert.time_validity(time(nullptr) + 7200), 1);
  EXPECT_EQ(cert.time_validity(time(nullptr) - 7200), -1);
  auto der = cert.encoded();
  EXPECT_TRUE(Certificate::decode(der.data(), der.size()).same_encoding(cert));
  const uint8_t junk[] = {1, 2, 3};
  // A certificate starts with a SEQUENCE tag, 0x30, and this input with 1. The failure shows as an
  // empty Certificate, with the cause in last_error.
  EXPECT_FALSE(Certificate::decode(junk, sizeof junk));
  EXPECT_EQ(zv::capi::last_error(), zv::capi::kCryptAsn1BadTag);
}

TEST(CapiStores, MemoryStoreAddModes) {
  zv::capi::CertStore mem;
  auto a = make_cert({{"CN", "A", 0}}, {}, 1);
  auto b = make_cert({{"CN", "B", 0}}, {}, 2);
  bool was_new = false;
  EXPECT_EQ(mem.add(a, zv::capi::AddMode::kNewOnly, &was_new), 0u);
  EXPECT_TRUE(was_new);
  // The duplicate must also set was_new back to false, since it still holds true from the first
  // add.
  EXPECT_EQ(mem.add(a, zv::capi::AddMode::kNewOnly, &was_new), zv::capi::kCryptExists);
  EXPECT_FALSE(was_new);
  // Keeping the existing entry counts as success, unlike kNewOnly for the same certificate.
  EXPECT_EQ(mem.add(a, zv::capi::AddMode::kKeepExisting), 0u);
  // Replacing works with nothing to replace: the first call adds b, the second puts it in place of
  // itself, and the count stays at 2.
  EXPECT_EQ(mem.add(b, zv::capi::AddMode::kReplaceExisting), 0u);
  EXPECT_EQ(mem.add(b, zv::capi::AddMode::kReplaceExisting), 0u);
  EXPECT_EQ(mem.certificates().size(), 2u);
  EXPECT_TRUE(mem.find_by_issuer_serial(b.issuer_der(), b.serial_le()).same_encoding(b));
  EXPECT_EQ(mem.remove(a), 0u);
  EXPECT_EQ(mem.remove(a), zv::capi::kCryptNotFound);
  EXPECT_EQ(mem.certificates().size(), 1u);
}

TEST(CapiStores, FolderStoresUnderTheRoot) {
  // A writable array, because mkdtemp puts the real name over the X's.
  char tmpl[] = "/tmp/zv_capi_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  // The slash at the end is given on purpose: store_root must return the path without it.
  setenv("ZOLTAVEN_CERTSTORE", (root + "/").c_str(), 1);
  EXPECT_EQ(zv::capi::store_root(), root);
  // Without the create flag a missing folder gives null and an error code. This must run before
  // the next open, which makes the folder.
  EXPECT_EQ(zv::capi::CertStore::open_system("CurrentUser", "MY", false), nullptr);
  EXPECT_EQ(zv::capi::last_error(), zv::capi::kErrPathNotFound);
  auto my = zv::capi::CertStore::open_system("CurrentUser", "MY", true);
  ASSERT_NE(my, nullptr);
  auto ab = zv::capi::CertStore::open_system("LocalMachine", "AddressBook", true);
  ASSERT_NE(ab, nullptr);
  auto a = make_cert({{"CN", "A", 0}}, {}, 7);
  ASSERT_EQ(my->add(a, zv::capi::AddMode::kKeepExisting), 0u);
  struct stat st;
  EXPECT_EQ(stat((root + "/CurrentUser/MY/" + a.thumbprint() + ".cer").c_str(), &st), 0);
  // A second object on the same folder finds the certificate, so add has already written it to
  // disk.
  auto again = zv::capi::CertStore::open_system("CurrentUser", "MY", false);
  ASSERT_EQ(again->certificates().size(), 1u);
  EXPECT_TRUE(again->certificates()[0].same_encoding(a));
  auto names = zv::capi::list_system_stores();
  // AddressBook is listed although nothing was added to it: the folder alone makes a store.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].location + "/" + names[0].store, "CurrentUser/MY");
  EXPECT_EQ(names[1].location + "/" + names[1].store, "LocalMachine/AddressBook");
  // Removed through one object and gone from the other, so my does not answer from a list kept
  // since its own add.
  EXPECT_EQ(again->remove(a), 0u);
  EXPECT_TRUE(my->certificates().empty());
  // The environment belongs to the whole process, so the variable is cleared for tests that run
  // later.
  unsetenv("ZOLTAVEN_CERTSTORE");
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
