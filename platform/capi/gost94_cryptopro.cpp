/*
 * Hashes a buffer by running one compression, step, over each 32-byte block and then twice more,
 * over the bit length and over the sum of the blocks. The chaining value h and the sum sigma live
 * in the digest function's frame, so calls share no state. Inside step, four keys are mixed from h
 * and the block, key j encrypts quarter j of h, and psi blends the result with the block and the
 * old h. Numbers are held with their lowest byte first.
 */
#include "capi/gost94_cryptopro.h"

#include <cstring>

namespace zv::capi {

namespace {

// id-GostR3411-94-CryptoProParamSet; row 0 substitutes the lowest four bits.
constexpr uint8_t kSbox[8][16] = {
    {0xA, 0x4, 0x5, 0x6, 0x8, 0x1, 0x3, 0x7, 0xD, 0xC, 0xE, 0x0, 0x9, 0x2, 0xB, 0xF},
    {0x5, 0xF, 0x4, 0x0, 0x2, 0xD, 0xB, 0x9, 0x1, 0x7, 0x6, 0x3, 0xC, 0xE, 0xA, 0x8},
    {0x7, 0xF, 0xC, 0xE, 0x9, 0x4, 0x1, 0x0, 0x3, 0xB, 0x5, 0x2, 0x6, 0xA, 0x8, 0xD},
    {0x4, 0xA, 0x7, 0xC, 0x0, 0xF, 0x2, 0x8, 0xE, 0x1, 0x6, 0x5, 0xD, 0xB, 0x9, 0x3},
    {0x7, 0x6, 0x4, 0xB, 0x9, 0xC, 0x2, 0xA, 0x1, 0x8, 0x0, 0xE, 0xF, 0xD, 0x3, 0x5},
    {0x7, 0x6, 0x2, 0x4, 0xD, 0x9, 0xF, 0x0, 0xA, 0x1, 0x5, 0xB, 0x8, 0xE, 0xC, 0x3},
    {0xD, 0xE, 0x4, 0x1, 0x7, 0x0, 0x5, 0xA, 0x3, 0xC, 0x8, 0xF, 0x6, 0x2, 0x9, 0xB},
    {0x1, 0x3, 0xA, 0x9, 0x5, 0xB, 0x4, 0xF, 0x8, 0x6, 0x7, 0xE, 0xD, 0x0, 0x2, 0xC},
};

constexpr uint8_t kC3[32] = {0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0xff,
                             0x00, 0xff, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00,
                             0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff};

uint32_t round_f(uint32_t x) {
  uint32_t y = 0;
  for (int i = 0; i < 8; ++i) y |= uint32_t(kSbox[i][(x >> (4 * i)) & 0xF]) << (4 * i);
  return (y << 11) | (y >> 21);
}

uint32_t le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One GOST 28147-89 block under a 32-byte key.
void encrypt_block(const uint8_t key[32], const uint8_t in[8], uint8_t out[8]) {
  uint32_t k[8];
  for (int i = 0; i < 8; ++i) k[i] = le32(key + 4 * i);
  uint32_t n1 = le32(in), n2 = le32(in + 4);
  for (int r = 0; r < 32; ++r) {
    // The key words run forwards three times, then backwards once: rounds 23 and 24 both use k[7],
    // round 31 uses k[0].
    uint32_t kr = r < 24 ? k[r % 8] : k[7 - r % 8];
    uint32_t t = n2 ^ round_f(n1 + kr);
    n2 = n1;
    n1 = t;
  }
  // The loop swaps the halves in its last round too, so n2 goes out first to undo that swap.
  for (int i = 0; i < 4; ++i) {
    out[i] = uint8_t(n2 >> (8 * i));
    out[4 + i] = uint8_t(n1 >> (8 * i));
  }
}

// Drops the lowest 8 bytes and puts their XOR with the next 8 on top. t is computed first because
// the move overwrites y[0..7].
void transform_a(uint8_t y[32]) {
  uint8_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = y[i] ^ y[8 + i];
  std::memmove(y, y + 8, 24);
  std::memcpy(y + 24, t, 8);
}

// Transposes four rows of eight bytes: in[9] (i = 1, k = 1) lands in out[5]. in and out must not
// overlap.
void transform_p(const uint8_t in[32], uint8_t out[32]) {
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 8; ++k) out[i + 4 * k] = in[8 * i + k];
}

// One turn of a shift register of sixteen 16-bit words: the XOR of words 0, 1, 2, 3, 12 and 15
// enters at the top as the rest move down.
void psi(uint8_t y[32]) {
  uint8_t lo = y[0] ^ y[2] ^ y[4] ^ y[6] ^ y[24] ^ y[30];
  uint8_t hi = y[1] ^ y[3] ^ y[5] ^ y[7] ^ y[25] ^ y[31];
  std::memmove(y, y + 2, 30);
  y[30] = lo;
  y[31] = hi;
}

void step(uint8_t h[32], const uint8_t m[32]) {
  uint8_t u[32], v[32], w[32], keys[4][32], s[32];
  std::memcpy(u, h, 32);
  std::memcpy(v, m, 32);
  for (int j = 0; j < 4; ++j) {
    if (j > 0) {
      transform_a(u);
      if (j == 2)
        for (int i = 0; i < 32; ++i) u[i] ^= kC3[i];
      transform_a(v);
      transform_a(v);
    }
    for (int i = 0; i < 32; ++i) w[i] = u[i] ^ v[i];
    transform_p(w, keys[j]);
  }
  // From here on h must stay unchanged until the final copy, because its old value is mixed in
  // once more before the last 61 turns.
  for (int j = 0; j < 4; ++j) encrypt_block(keys[j], h + 8 * j, s + 8 * j);
  for (int i = 0; i < 12; ++i) psi(s);
  for (int i = 0; i < 32; ++i) s[i] ^= m[i];
  psi(s);
  for (int i = 0; i < 32; ++i) s[i] ^= h[i];
  for (int i = 0; i < 61; ++i) psi(s);
  std::memcpy(h, s, 32);
}

// The carry out of byte 31 is dropped, so the sum is kept modulo 2^256.
void add_to_sigma(uint8_t sigma[32], const uint8_t m[32]) {
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = unsigned(sigma[i]) + m[i] + carry;
    sigma[i] = uint8_t(sum);
    carry = sum >> 8;
  }
}

}  // namespace

void gost94_cryptopro_digest(const uint8_t *data, size_t length, uint8_t out[32]) {
  uint8_t h[32] = {}, sigma[32] = {}, block[32];
  size_t done = 0;
  while (done < length) {
    size_t take = length - done < 32 ? length - done : 32;
    std::memset(block, 0, 32);
    std::memcpy(block, data + done, take);
    step(h, block);
    add_to_sigma(sigma, block);
    done += take;
  }
  uint8_t bits[32] = {};
  // For 33 bytes n is 264 = 0x108, so bits[0] is 0x08 and bits[1] is 0x01. The product loses the
  // top three bits of a 64-bit length; bits[8] holds them.
  uint64_t n = uint64_t(length) * 8;
  for (int i = 0; i < 8; ++i) bits[i] = uint8_t(n >> (8 * i));
  bits[8] = uint8_t(uint64_t(length) >> 61);
  // Length first, then sum: swapping them changes the digest. An empty input skips the loop but
  // still takes both steps.
  step(h, bits);
  step(h, sigma);
  std::memcpy(out, h, 32);
}

}  // namespace zv::capi
