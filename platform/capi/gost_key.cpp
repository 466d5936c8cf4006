/*
 * Makes, copies, uses and wraps GOST keys by driving the engine's ciphers and digests through two
 * helpers, run_cipher and mac. Wrapping and unwrapping share one path: diversify turns the
 * key-encryption key and the UKM into a one-time key, ecb converts the key bytes under it, and
 * wrap_mac computes the check value. KeyHash collects data until derive turns the digest into a
 * key. Helpers set the last error where the failure happens, so callers further up just pass on
 * false or null.
 */
#include "capi/gost_key.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <new>

#include "capi/capi_error.h"
#include "capi/cms.h"
#include "capi/gost_engine.h"

namespace zv::capi {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Cleanses a buffer of key material when it goes out of scope.
template <size_t N>
struct Secret {
  // The destructor runs on early returns too, so a failing step leaves no key bytes on the stack.
  uint8_t bytes[N] = {};
  ~Secret() { OPENSSL_cleanse(bytes, N); }
};

// The GOST engine's digest control that keys its MACs (gost_lcl.h of the engine).
constexpr int kMdCtrlSetKey = EVP_MD_CTRL_ALG_CTRL + 4;

// Empties OpenSSL's error queue before recording the layer's own code. It returns false so that a
// caller can fail in one statement.
bool fail(uint32_t code) {
  ERR_clear_error();
  set_last_error(code);
  return false;
}

GostKeyPtr fail_key(uint32_t code) {
  fail(code);
  return nullptr;
}

// The only failure here is lack of memory, and its code is already set when the null pointer comes
// back.
GostKeyPtr new_key() {
  auto *k = new (std::nothrow) GostKey();
  if (!k) set_last_error(kErrNotEnoughMemory);
  return GostKeyPtr(k);
}

uint32_t get_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One pass of the named engine cipher over the bytes, without padding.
bool run_cipher(const char *name, const uint8_t key[kGostKeySize], const uint8_t iv[kGostIvSize],
                bool encrypt, const uint8_t *in, uint8_t *out, size_t length) {
  const EVP_CIPHER *cipher = gost_engine_ready() ? EVP_get_cipherbyname(name) : nullptr;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    return fail(kNteFail);
  // The cipher takes int lengths; CFB state carries over from one piece to the next.
  constexpr size_t kPiece = size_t(1) << 30;
  // Pieces of 2^30 bytes fit an int and are a multiple of the 8-byte block. Each update must yield
  // as many bytes as it took, so out + done stays in step with in + done.
  for (size_t done = 0; done < length;) {
    size_t n = length - done < kPiece ? length - done : kPiece;
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out + done, &written, in + done, int(n)) != 1 ||
        size_t(written) != n)
      return fail(kNteFail);
    done += n;
  }
  // With padding off nothing may be left over at the end; a nonzero tail means the output is
  // incomplete and counts as failure.
  int tail = 0;
  uint8_t rest[16];
  if (EVP_CipherFinal_ex(ctx.get(), rest, &tail) != 1 || tail != 0) return fail(kNteFail);
  return true;
}

// gost-mac of the data under the key bytes, with a zero IV.
bool mac(const uint8_t key[kGostKeySize], const uint8_t *data, size_t length,
         uint8_t out[kGostImitSize]) {
  const EVP_MD *md = gost_engine_ready() ? EVP_get_digestbyname("gost-mac") : nullptr;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // The order matters: the digest is initialised, then keyed, then fed. The size check comes first
  // because out has room for just kGostImitSize bytes.
  if (!md || !ctx || EVP_MD_get_size(md) != int(kGostImitSize) ||
      EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_MD_CTX_ctrl(ctx.get(), kMdCtrlSetKey, int(kGostKeySize), const_cast<uint8_t *>(key)) !=
          1 ||
      (length && EVP_DigestUpdate(ctx.get(), data, length) != 1))
    return fail(kNteFail);
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &n) != 1 || n != kGostImitSize) return fail(kNteFail);
  return true;
}

// KEK(UKM) of RFC 4357, 6.5: eight CFB encryptions of the key by itself, each with an IV made
// of the sums of the key words selected and not selected by one UKM byte's bits.
bool diversify(const uint8_t kek[kGostKeySize], const uint8_t ukm[8], uint8_t out[kGostKeySize]) {
  // out is the running key: each round takes its word sums from the previous round's result, so
  // the UKM bytes must be used in order.
  std::memcpy(out, kek, kGostKeySize);
  for (int i = 0; i < 8; ++i) {
    uint32_t s1 = 0, s2 = 0;
    for (int j = 0; j < 8; ++j) {
      uint32_t k = get_le32(out + 4 * j);
      // Bit j selects key word j. A UKM byte of 0x05 puts words 0 and 2 into s1 and the other six
      // into s2; both sums wrap modulo 2^32.
      if (ukm[i] & (1u << j))
        s1 += k;
      else
        s2 += k;
    }
    uint8_t iv[kGostIvSize];
    put_le32(iv, s1);
    put_le32(iv + 4, s2);
    // The round's key is also its input, so it is copied aside before out is overwritten.
    Secret<kGostKeySize> step;
    std::memcpy(step.bytes, out, kGostKeySize);
    if (!run_cipher("gost89", step.bytes, iv, true, step.bytes, out, kGostKeySize)) return false;
  }
  return true;
}

// gost28147IMIT(UKM, KEK(UKM), CEK): the MAC state starts at UKM, which equals a MAC with a
// zero start over the data whose first block is XORed with UKM.
bool wrap_mac(const uint8_t kek_ukm[kGostKeySize], const uint8_t ukm[8],
              const uint8_t cek[kGostKeySize], uint8_t out[kGostImitSize]) {
  Secret<kGostKeySize> data;
  std::memcpy(data.bytes, cek, kGostKeySize);
  // Only the first 8 of the 32 bytes change; the copy keeps the caller's key intact.
  for (int i = 0; i < 8; ++i) data.bytes[i] ^= ukm[i];
  return mac(kek_ukm, data.bytes, kGostKeySize, out);
}

// ECB over whole 8-byte blocks: each block alone through CBC with a zero IV.
bool ecb(const uint8_t key[kGostKeySize], bool encrypt, const uint8_t *in, uint8_t *out,
         size_t length) {
  static const uint8_t kZeroIv[kGostIvSize] = {};
  // length must be a multiple of 8. With a zero IV and a single block, CBC's XOR changes nothing,
  // which leaves the bare block cipher; the 32 key bytes take four calls.
  for (size_t off = 0; off < length; off += 8)
    if (!run_cipher("gost89-cbc", key, kZeroIv, encrypt, in + off, out + off, 8)) return false;
  return true;
}

}  // namespace

GostKey::~GostKey() { OPENSSL_cleanse(key, sizeof key); }

GostKeyPtr generate_gost_key(uint32_t alg) {
  if (alg != kCalgG28147) return fail_key(kNteBadAlgid);
  GostKeyPtr k = new_key();
  if (!k) return nullptr;
  // The key comes from OpenSSL's private generator and the IV from the public one, since the IV
  // need not be secret.
  if (RAND_priv_bytes(k->key, int(kGostKeySize)) != 1 || RAND_bytes(k->iv, int(kGostIvSize)) != 1)
    return fail_key(kNteFail);
  k->alg = alg;
  return k;
}

GostKeyPtr duplicate_gost_key(const GostKey &key) {
  GostKeyPtr k = new_key();
  if (!k) return nullptr;
  std::memcpy(k->key, key.key, kGostKeySize);
  std::memcpy(k->iv, key.iv, kGostIvSize);
  k->alg = key.alg;
  return k;
}

bool set_gost_key_iv(GostKey &key, const uint8_t *iv, size_t length) {
  if (!iv || length != kGostIvSize) return fail(kNteBadData);
  std::memcpy(key.iv, iv, kGostIvSize);
  return true;
}

// Only the label changes, not the key bytes. Generated and derived keys start as kCalgG28147, so
// one meant to wrap others must be switched to kCalgProExport first.
bool set_gost_key_alg(GostKey &key, uint32_t alg) {
  if (alg != kCalgG28147 && alg != kCalgProExport) return fail(kNteBadAlgid);
  key.alg = alg;
  return true;
}

std::unique_ptr<KeyHash> KeyHash::create(uint32_t alg) {
  if (alg != kCalgGr3411) {
    fail(kNteBadAlgid);
    return nullptr;
  }
  const EVP_MD *md = gost_engine_ready() ? EVP_get_digestbyname("md_gost94") : nullptr;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    fail(kNteFail);
    return nullptr;
  }
  // The context is only lent here. ctx lets go of it after the object exists, so a failed
  // allocation still frees it, and a successful one leaves KeyHash as sole owner.
  auto *h = new (std::nothrow) KeyHash(ctx.get());
  if (!h) {
    set_last_error(kErrNotEnoughMemory);
    return nullptr;
  }
  ctx.release();
  return std::unique_ptr<KeyHash>(h);
}

KeyHash::~KeyHash() { EVP_MD_CTX_free(ctx_); }

bool KeyHash::add(const uint8_t *data, size_t length) {
  // Adding zero bytes succeeds even with a null pointer; null with a nonzero length fails.
  if (length && (!data || EVP_DigestUpdate(ctx_, data, length) != 1)) return fail(kNteFail);
  return true;
}

bool KeyHash::add_key(const GostKey &key) { return add(key.key, kGostKeySize); }

// An unsupported algorithm is refused before the digest is finished, so the hash can still be used
// after that error. Once the digest is final, more data or a second key needs a new KeyHash.
GostKeyPtr KeyHash::derive(uint32_t alg) {
  if (alg != kCalgG28147) return fail_key(kNteBadAlgid);
  Secret<EVP_MAX_MD_SIZE> value;
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_, value.bytes, &n) != 1 || n != kGostKeySize)
    return fail_key(kNteFail);
  GostKeyPtr k = new_key();
  if (!k) return nullptr;
  std::memcpy(k->key, value.bytes, kGostKeySize);
  if (RAND_bytes(k->iv, int(kGostIvSize)) != 1) return fail_key(kNteFail);
  k->alg = alg;
  return k;
}

// The key is not modified, so each call starts again from its stored IV. Data encrypted in one
// call must be decrypted in one call, not in pieces. Zero length succeeds without touching the
// engine.
bool gost_crypt(const GostKey &key, bool encrypt, const uint8_t *in, uint8_t *out, size_t length) {
  if (length == 0) return true;
  return run_cipher("gost89", key.key, key.iv, encrypt, in, out, length);
}

bool gost_imitation(const GostKey &key, const uint8_t *data, size_t length,
                    uint8_t out[kGostImitSize]) {
  return mac(key.key, data, length, out);
}

bool wrap_gost_key(const GostKey &kek, const GostKey &key, uint8_t out[kWrappedKeySize]) {
  if (kek.alg != kCalgProExport) return fail(kNteBadKey);
  // The UKM is generated directly in its place in the output, bytes 4 to 11, and read from there
  // by the later steps. After a failure out may be partly filled and must not be used.
  uint8_t *ukm = out + 4;
  if (RAND_bytes(ukm, 8) != 1) return fail(kNteFail);
  Secret<kGostKeySize> kek_ukm;
  if (!diversify(kek.key, ukm, kek_ukm.bytes)) return false;
  put_le32(out, key.alg);
  if (!ecb(kek_ukm.bytes, true, key.key, out + 12, kGostKeySize)) return false;
  return wrap_mac(kek_ukm.bytes, ukm, key.key, out + 12 + kGostKeySize);
}

GostKeyPtr unwrap_gost_key(const GostKey &kek, const uint8_t *wrapped, size_t length) {
  if (kek.alg != kCalgProExport) return fail_key(kNteBadKey);
  if (!wrapped || length != kWrappedKeySize) return fail_key(kNteBadData);
  const uint32_t alg = get_le32(wrapped);
  if (alg != kCalgG28147 && alg != kCalgProExport) return fail_key(kNteBadData);
  const uint8_t *ukm = wrapped + 4;
  Secret<kGostKeySize> kek_ukm;
  if (!diversify(kek.key, ukm, kek_ukm.bytes)) return nullptr;
  GostKeyPtr k = new_key();
  if (!k) return nullptr;
  // The key is decrypted straight into the new object. If a later check fails, its destructor
  // wipes the bytes before the caller could see them.
  if (!ecb(kek_ukm.bytes, false, wrapped + 12, k->key, kGostKeySize)) return nullptr;
  uint8_t check[kGostImitSize];
  if (!wrap_mac(kek_ukm.bytes, ukm, k->key, check)) return nullptr;
  // The MAC is recomputed from the decrypted key and compared in constant time. A wrong kek ends
  // here with kNteBadData, because it yields other key bytes.
  if (CRYPTO_memcmp(check, wrapped + 12 + kGostKeySize, kGostImitSize) != 0)
    return fail_key(kNteBadData);
  // The IV stays zero, so the caller must set the right one before using gost_crypt on data made
  // under another IV.
  k->alg = alg;
  return k;
}

}  // namespace zv::capi
