#include "gost28147_meshed.h"

#include <string.h>

#include <cstring>

namespace {

// The meshing constant C of the CryptoPro key meshing algorithm.
constexpr uint8_t kMeshConstant[32] = {
    0x69, 0x00, 0x72, 0x22, 0x64, 0xC9, 0x04, 0x23, 0x8D, 0x3A, 0xDB, 0x96, 0x46, 0xE9, 0x2A, 0xC4,
    0x18, 0xFE, 0xAC, 0x94, 0x00, 0xED, 0x07, 0x12, 0xC0, 0x86, 0xDC, 0xC2, 0xEF, 0x4C, 0xA9, 0x2B};

constexpr size_t kMeshBytes = 1024;

inline uint32_t round_f(const GostSbox &s, uint32_t x) {
  return s.t[0][x & 0xFF] | s.t[1][(x >> 8) & 0xFF] | s.t[2][(x >> 16) & 0xFF] | s.t[3][x >> 24];
}

inline uint32_t load_le32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // the target is little-endian, as the cipher's byte order
  return v;
}

inline void store_le32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// Two rounds of four independent encryptions side by side: each round's look-ups of one block
// wait on the previous round, so interleaving keeps the load units busy. Always inlined, so
// that the eight halves stay in registers.
[[gnu::always_inline]] inline void two_rounds4(const GostSbox &s, uint32_t ka, uint32_t kb,
                                               uint32_t &a0, uint32_t &a1, uint32_t &a2,
                                               uint32_t &a3, uint32_t &b0, uint32_t &b1,
                                               uint32_t &b2, uint32_t &b3) {
  b0 ^= round_f(s, a0 + ka);
  b1 ^= round_f(s, a1 + ka);
  b2 ^= round_f(s, a2 + ka);
  b3 ^= round_f(s, a3 + ka);
  a0 ^= round_f(s, b0 + kb);
  a1 ^= round_f(s, b1 + kb);
  a2 ^= round_f(s, b2 + kb);
  a3 ^= round_f(s, b3 + kb);
}

// Four independent encryptions.
void encrypt4(const uint32_t k[8], const GostSbox &s, uint32_t a[4], uint32_t b[4]) {
  uint32_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  uint32_t b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
  for (int rep = 0; rep < 3; ++rep)
    for (int i = 0; i < 8; i += 2) two_rounds4(s, k[i], k[i + 1], a0, a1, a2, a3, b0, b1, b2, b3);
  for (int i = 7; i > 0; i -= 2) two_rounds4(s, k[i], k[i - 1], a0, a1, a2, a3, b0, b1, b2, b3);
  // The last round does not swap the halves.
  a[0] = b0, a[1] = b1, a[2] = b2, a[3] = b3;
  b[0] = a0, b[1] = a1, b[2] = a2, b[3] = a3;
}

// Decrypts the whole blocks of one stretch under one key. prev is the feedback register for
// the first block; on return it holds the last ciphertext block.
void stretch_blocks(const uint32_t k[8], const GostSbox &s, uint32_t prev[2], const uint8_t *in,
                    uint8_t *out, size_t blocks) {
  size_t i = 0;
  for (; i + 4 <= blocks; i += 4) {
    const uint8_t *c = in + 8 * i;
    uint32_t a[4] = {prev[0], load_le32(c), load_le32(c + 8), load_le32(c + 16)};
    uint32_t b[4] = {prev[1], load_le32(c + 4), load_le32(c + 12), load_le32(c + 20)};
    prev[0] = load_le32(c + 24);
    prev[1] = load_le32(c + 28);  // read before out may overwrite it
    encrypt4(k, s, a, b);
    uint8_t *p = out + 8 * i;
    for (int j = 0; j < 4; ++j) {
      uint32_t x0 = load_le32(c + 8 * j) ^ a[j], x1 = load_le32(c + 8 * j + 4) ^ b[j];
      store_le32(p + 8 * j, x0);
      store_le32(p + 8 * j + 4, x1);
    }
  }
  for (; i < blocks; ++i) {
    const uint8_t *c = in + 8 * i;
    uint32_t g0 = prev[0], g1 = prev[1];
    Gost28147EncryptBlock(k, g0, g1, s);
    prev[0] = load_le32(c);
    prev[1] = load_le32(c + 4);
    store_le32(out + 8 * i, prev[0] ^ g0);
    store_le32(out + 8 * i + 4, prev[1] ^ g1);
  }
}

}  // namespace

void Gost28147DecryptBlock(const uint32_t k[8], uint32_t &n1, uint32_t &n2, const GostSbox &s) {
  uint32_t a = n1, b = n2;
  for (int i = 0; i < 8; i += 2) {
    b ^= round_f(s, a + k[i]);
    a ^= round_f(s, b + k[i + 1]);
  }
  for (int rep = 0; rep < 3; ++rep) {
    for (int i = 7; i > 0; i -= 2) {
      b ^= round_f(s, a + k[i]);
      a ^= round_f(s, b + k[i - 1]);
    }
  }
  n1 = b;
  n2 = a;
}

void Gost28147MeshKey(uint32_t key[8], const GostSbox &sbox) {
  uint32_t fresh[8];
  for (int i = 0; i < 8; i += 2) {
    uint32_t n1 = load_le32(kMeshConstant + 4 * i), n2 = load_le32(kMeshConstant + 4 * i + 4);
    Gost28147DecryptBlock(key, n1, n2, sbox);
    fresh[i] = n1;
    fresh[i + 1] = n2;
  }
  std::memcpy(key, fresh, sizeof fresh);
  // explicit_bzero: a memset of a local not read again is dropped by the optimiser.
  explicit_bzero(fresh, sizeof fresh);
}

void Gost28147CfbDecryptMeshed(const uint8_t key[32], const uint8_t iv[8], const uint8_t *in,
                               uint8_t *out, size_t n, const GostSbox &sbox) {
  uint32_t k[8];
  GostKeyWords(key, k);
  uint32_t reg[2] = {load_le32(iv), load_le32(iv + 4)};
  for (size_t pos = 0; pos < n; pos += kMeshBytes) {
    if (pos > 0) {
      Gost28147MeshKey(k, sbox);
      Gost28147EncryptBlock(k, reg[0], reg[1], sbox);
    }
    const size_t len = n - pos < kMeshBytes ? n - pos : kMeshBytes;
    stretch_blocks(k, sbox, reg, in + pos, out + pos, len / 8);
    if (len % 8 != 0) {
      // The last partial block: gamma from the register, only its own bytes written.
      uint8_t gamma[8];
      uint32_t g0 = reg[0], g1 = reg[1];
      Gost28147EncryptBlock(k, g0, g1, sbox);
      store_le32(gamma, g0);
      store_le32(gamma + 4, g1);
      const size_t tail = pos + len - len % 8;
      for (size_t i = 0; i < len % 8; ++i) out[tail + i] = in[tail + i] ^ gamma[i];
      explicit_bzero(gamma, sizeof gamma);
    }
  }
  explicit_bzero(k, sizeof k);  // not memset, which the optimiser drops here
}
