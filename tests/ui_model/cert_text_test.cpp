// The certificate viewer's text from encoded certificates and revocation lists.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

#include "model/cert_text.h"

namespace {

// A self-signed EC certificate and an empty revocation list of the same issuer, DER.
struct Fixture {
  // Both hold DER bytes once the constructor has run. The OpenSSL objects behind them are freed
  // there, so the tests share plain byte arrays and no handles.
  std::vector<uint8_t> cert, crl;
  Fixture() {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *x = X509_new();
    // X.509 version numbers are stored from zero, so 2 means v3. The list below follows the same
    // scheme, where 1 means v2.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 4242);
    // The offsets count seconds from the current time: the certificate is valid from now for one
    // hour.
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    // This pointer belongs to x and is not a copy. It must not be freed on its own, and the
    // revocation list has to take its issuer from it before x is released.
    X509_NAME *name = X509_get_subject_name(x);
    // CN "Иванов Иван" in UTF-8
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(
                                   "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 "
                                   "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"),
                               -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    // Signing comes last because the signature covers the fields set above; a later change to one
    // of them would leave it invalid.
    X509_sign(x, key, EVP_sha256());
    cert = der(x, i2d_X509);
    X509_CRL *c = X509_CRL_new();
    X509_CRL_set_version(c, 1);
    X509_CRL_set_issuer_name(c, name);
    // Passing nullptr makes OpenSSL allocate the time. The set1 call below copies it, so the
    // constructor still owns this object and frees it.
    ASN1_TIME *now = ASN1_TIME_set(nullptr, 1797505200);
    X509_CRL_set1_lastUpdate(c, now);
    X509_CRL_sign(c, key, EVP_sha256());
    crl = der(c, i2d_X509_CRL);
    ASN1_TIME_free(now);
    X509_CRL_free(c);
    X509_free(x);
    EVP_PKEY_free(key);
  }
  // Encodes in two passes: with a null output the i2d function only returns the length, then the
  // second call writes into a buffer of that size.
  template <typename T, typename F>
  static std::vector<uint8_t> der(T *object, F encode) {
    std::vector<uint8_t> out(static_cast<size_t>(encode(object, nullptr)));
    // The i2d call moves the pointer it is given past the written bytes, so it gets a separate
    // variable and not the vector's own pointer.
    unsigned char *p = out.data();
    encode(object, &p);
    return out;
  }
};

// Built on the first call and shared by the tests from then on. It is handed out as const, so a
// test that damages bytes has to copy them first.
const Fixture &fixture() {
  static const Fixture f;
  return f;
}

TEST(CertText, CertificateFields) {
  const auto &c = fixture().cert;
  // The first argument selects the kind of object: 0 is a certificate and 1 a revocation list.
  const auto view = tmrui::describe_encoded(0, c.data(), c.size());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->title, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD");
  EXPECT_NE(view->text.find("4242"), std::string::npos) << view->text;
  EXPECT_NE(view->text.find("CN = \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2"), std::string::npos)
      << view->text;
  EXPECT_NE(view->text.find("Not After"), std::string::npos);
}

TEST(CertText, RevocationList) {
  const auto &c = fixture().crl;
  const auto view = tmrui::describe_encoded(1, c.data(), c.size());
  ASSERT_TRUE(view.has_value());
  EXPECT_NE(view->text.find("Certificate Revocation List"), std::string::npos) << view->text;
  // A list is not a certificate and the other way round.
  EXPECT_FALSE(tmrui::describe_encoded(0, c.data(), c.size()).has_value());
  EXPECT_FALSE(tmrui::describe_encoded(1, fixture().cert.data(), fixture().cert.size()));
}

TEST(CertText, DamagedBytesAreRefused) {
  // A copy, because the outer length is broken in place at the end of this test.
  std::vector<uint8_t> c = fixture().cert;
  EXPECT_FALSE(tmrui::describe_encoded(0, c.data(), c.size() - 1));   // cut
  std::vector<uint8_t> longer = c;
  longer.push_back(0);
  EXPECT_FALSE(tmrui::describe_encoded(0, longer.data(), longer.size()));  // trailing byte
  EXPECT_FALSE(tmrui::describe_encoded(0, nullptr, 10));
  EXPECT_FALSE(tmrui::describe_encoded(0, c.data(), 0));
  EXPECT_FALSE(tmrui::describe_encoded(2, c.data(), c.size()));  // unknown kind
  // Byte 1 is the first length octet of the outer SEQUENCE. In the long form its low seven bits
  // count the length octets that follow, so flipping 0x40 turns 0x82, two octets, into 0xC2, which
  // claims 66.
  c[1] ^= 0x40;  // broken outer length
  EXPECT_FALSE(tmrui::describe_encoded(0, c.data(), c.size()));
}

}  // namespace
