// CMS (PKCS #7) signed and enveloped data with GOST keys through OpenSSL and the GOST engine:
// detached and attached signatures with a signing time, verification against a certificate
// the caller names, envelopes for several recipients and their opening, and reading the
// signer and recipient identities. Failures set the crypto layer's last error.
#pragma once
#include <openssl/evp.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "capi/certificate.h"

namespace zv::capi {

constexpr uint32_t kNteFail = 0x80090020;             // NTE_FAIL
constexpr uint32_t kCryptNoDecryptCert = 0x8009200C;  // CRYPT_E_NO_DECRYPT_CERT
constexpr uint32_t kCryptUnexpectedMsg = 0x8009200A;  // CRYPT_E_UNEXPECTED_MSG_TYPE
constexpr uint32_t kCryptNoSigner = 0x8009200E;       // CRYPT_E_SIGNER_NOT_FOUND

using Bytes = std::vector<uint8_t>;

// The digest a GOST key signs with: GOST R 34.11-2012 of the key's size for 2012 keys,
// GOST R 34.11-94 for every other key. Null when the engine lacks it.
const EVP_MD *signing_digest(const Certificate &signer);

// A DER-encoded signed message over data with one signer and a signingTime attribute of
// signing_time. detached leaves the content out; include_cert embeds the signer's certificate.
bool cms_sign(const Certificate &signer, EVP_PKEY *key, const uint8_t *data, size_t length,
              time_t signing_time, bool detached, bool include_cert, Bytes &out);

// What a signed message says about itself.
struct SignedInfo {
  int signer_count = 0;
  Bytes issuer;     // signer 0: encoded issuer name
  Bytes serial_le;  // signer 0: serial, least significant byte first
  bool has_time = false;
  time_t sign_time = 0;            // signer 0's first signingTime attribute
  std::vector<Certificate> certs;  // embedded certificates
  Bytes content;                   // the content of an attached message
};
bool cms_parse_signed(const uint8_t *der, size_t length, SignedInfo &info);

// The NID of signer 0's digest algorithm; 0 when the bytes are no signed message.
int cms_signer_digest_nid(const uint8_t *der, size_t length);

// Verifies signer 0 with the given certificate only (embedded certificates are not used and
// no chain is built: the caller checks the certificate). data/length is the content of a
// detached message; for an attached one pass null and get the content in content_out. A digest
// of the detached content remembered by digest_ahead is taken instead of hashing it again.
bool cms_verify(const uint8_t *der, size_t length, const uint8_t *data, size_t data_length,
                const Certificate &signer, Bytes *content_out);

// A DER-encoded enveloped message for the recipients, content encrypted with GOST 28147-89
// (CryptoPro-A parameter set).
bool cms_envelope(const uint8_t *data, size_t length, const std::vector<Certificate> &recipients,
                  Bytes &out);
// Opens an envelope with the recipient's certificate and key and hands the content to take,
// whose answer is the result; the content is wiped and freed after.
bool cms_open_envelope(const uint8_t *der, size_t length, const Certificate &cert, EVP_PKEY *key,
                       const std::function<bool(const uint8_t *, size_t)> &take);

struct RecipientId {
  Bytes issuer;
  Bytes serial_le;
};
// The issuer and serial of every key-transport recipient; false when the bytes are no
// enveloped message.
bool cms_recipients(const uint8_t *der, size_t length, std::vector<RecipientId> &out);

// GOST R 34.11-94 (CryptoPro parameters), 32 bytes in the provider's byte order.
bool gost94_hash(const uint8_t *data, size_t length, uint8_t out[32]);

bool random_bytes(uint8_t *out, size_t length);

}  // namespace zv::capi
