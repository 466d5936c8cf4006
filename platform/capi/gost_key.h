// Symmetric GOST 28147-89 keys as the CryptoAPI-style layer hands them out: the 32 key bytes,
// the 8-byte IV (KP_IV) and the algorithm (KP_ALGID), with what the provider does with them:
// generation, derivation from a GOST R 34.11-94 hash, CFB encryption with the key's IV, the
// imitation value (gost-mac) and the wrapped form of a key under a key-encryption key. All
// through the GOST engine with the CryptoPro-A parameter set. Failures set the layer's last
// error. Key bytes are cleansed when a key is destroyed.
#pragma once
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zv::capi {

constexpr uint32_t kCalgG28147 = 0x661E;      // CALG_G28147: data key
constexpr uint32_t kCalgProExport = 0x661F;   // CALG_PRO_EXPORT: key-encryption key
constexpr uint32_t kCalgGr3411 = 0x801E;      // CALG_GR3411
constexpr uint32_t kCalgG28147Imit = 0x801F;  // CALG_G28147_IMIT

constexpr uint32_t kNteBadKey = 0x80090003;    // NTE_BAD_KEY
constexpr uint32_t kNteBadData = 0x80090005;   // NTE_BAD_DATA
constexpr uint32_t kNteBadAlgid = 0x80090008;  // NTE_BAD_ALGID

constexpr size_t kGostKeySize = 32;
constexpr size_t kGostIvSize = 8;
constexpr size_t kGostImitSize = 4;
// The wrapped form of a key (see wrap_gost_key).
constexpr size_t kWrappedKeySize = 4 + 8 + kGostKeySize + 4;

struct GostKey {
  uint8_t key[kGostKeySize] = {};
  uint8_t iv[kGostIvSize] = {};
  uint32_t alg = kCalgG28147;

  GostKey() = default;
  GostKey(const GostKey &) = delete;
  GostKey &operator=(const GostKey &) = delete;
  ~GostKey();
};
using GostKeyPtr = std::unique_ptr<GostKey>;

// A fresh random key and IV of the algorithm (only kCalgG28147). Null on failure.
GostKeyPtr generate_gost_key(uint32_t alg);
// A copy of the key with its IV and algorithm.
GostKeyPtr duplicate_gost_key(const GostKey &key);

// KP_IV: exactly kGostIvSize bytes, else NTE_BAD_DATA. KP_ALGID: kCalgG28147 or
// kCalgProExport, else NTE_BAD_ALGID.
bool set_gost_key_iv(GostKey &key, const uint8_t *iv, size_t length);
bool set_gost_key_alg(GostKey &key, uint32_t alg);

// A GOST R 34.11-94 hash object (hash algorithm kCalgGr3411 only) over data and key bytes.
class KeyHash {
 public:
  // Null with NTE_BAD_ALGID for another algorithm, NTE_FAIL without the engine.
  static std::unique_ptr<KeyHash> create(uint32_t alg);
  ~KeyHash();
  bool add(const uint8_t *data, size_t length);
  // CryptHashSessionKey: the key bytes of a session key.
  bool add_key(const GostKey &key);
  // CryptDeriveKey: a key of alg whose bytes are the hash value, with a random IV. The hash
  // object is finished by it.
  GostKeyPtr derive(uint32_t alg);

 private:
  explicit KeyHash(EVP_MD_CTX *ctx) : ctx_(ctx) {}
  EVP_MD_CTX *ctx_;
};

// CFB encryption or decryption of length bytes from in to out (they may be the same) with the
// key and its IV, as one final block.
bool gost_crypt(const GostKey &key, bool encrypt, const uint8_t *in, uint8_t *out, size_t length);

// The imitation value (gost-mac, kGostImitSize bytes) of the data under the key.
bool gost_imitation(const GostKey &key, const uint8_t *data, size_t length,
                    uint8_t out[kGostImitSize]);

// The wrapped form of key under kek, whose algorithm must be kCalgProExport (else
// NTE_BAD_KEY). kWrappedKeySize bytes:
//   0..3    algorithm of the wrapped key (KP_ALGID), u32 little-endian
//   4..11   UKM, 8 random bytes
//   12..43  the 32 key bytes encrypted in ECB mode under KEK(UKM)
//   44..47  GOST 28147-89 MAC of the 32 key bytes under KEK(UKM) with UKM as its IV
// where KEK(UKM) is kek diversified by the UKM: the CryptoPro key wrap of RFC 4357, 6.3 and
// 6.5. The wrapped key's IV does not travel in it.
bool wrap_gost_key(const GostKey &kek, const GostKey &key, uint8_t out[kWrappedKeySize]);
// The key from its wrapped form, with its algorithm and a zero IV: null with NTE_BAD_KEY for a
// kek of another algorithm, NTE_BAD_DATA for another length, an algorithm other than
// kCalgG28147 or kCalgProExport or a MAC that does not match.
GostKeyPtr unwrap_gost_key(const GostKey &kek, const uint8_t *wrapped, size_t length);

}  // namespace zv::capi
