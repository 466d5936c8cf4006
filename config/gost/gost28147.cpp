/*
 * Implements the cipher on lookup tables that merge substitution and rotation. Cipher feedback
 * encrypts its register through the block function and XORs the result onto the data, while the
 * MAC runs its own 16-round loop over a running state. The only shared state is the default table
 * set, built on first use and constant afterwards.
 */
#include "gost28147.h"

#include <cstring>

namespace {

// id-GostR3411-94-TestParamSet, S1 (lowest four bits) first.
constexpr uint8_t kTestParamBoxes[8][16] = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},
};

inline uint32_t rol11(uint32_t x) { return (x << 11) | (x >> 21); }

// Each table fills its own eight bits of the result, so OR joins the four parts without carries.
inline uint32_t round_f(const GostSbox &s, uint32_t x) {
  return s.t[0][x & 0xFF] | s.t[1][(x >> 8) & 0xFF] | s.t[2][(x >> 16) & 0xFF] | s.t[3][x >> 24];
}

inline uint32_t load_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Encrypts the register into the gamma block.
void encrypt_bytes(const uint32_t key[8], const GostSbox &sbox, const uint8_t in[8],
                   uint8_t out[8]) {
  uint32_t n1 = load_le32(in), n2 = load_le32(in + 4);
  Gost28147EncryptBlock(key, n1, n2, sbox);
  store_le32(out, n1);
  store_le32(out + 4, n2);
}

// Both directions encrypt the register; they differ only in which byte is fed back.
void cfb(const uint8_t iv[8], const uint8_t *in, uint8_t *out, size_t n, const uint32_t key[8],
         const GostSbox &sbox, bool decrypt) {
  uint8_t reg[8], gamma[8];
  std::memcpy(reg, iv, 8);
  for (size_t pos = 0; pos < n; pos += 8) {
    encrypt_bytes(key, sbox, reg, gamma);
    size_t len = n - pos < 8 ? n - pos : 8;
    for (size_t i = 0; i < len; ++i) {
      uint8_t c_in = in[pos + i];
      uint8_t c_out = c_in ^ gamma[i];
      out[pos + i] = c_out;
      // The register takes the cipher text byte in either direction: the output when encrypting,
      // the input when decrypting. Since c_in was read before out was written, in and out may be
      // the same buffer.
      reg[i] = decrypt ? c_in : c_out;
    }
  }
}

}  // namespace

GostSbox MakeGostSbox(const uint8_t boxes[8][16]) {
  GostSbox s{};
  for (int pair = 0; pair < 4; ++pair) {
    for (int b = 0; b < 256; ++b) {
      // For pair 0 and b = 0x21, boxes[0][1] = 10 and boxes[1][2] = 4 give v = 0x4A, which rol11
      // turns into 0x25000.
      uint32_t v = uint32_t(boxes[2 * pair][b & 15]) | uint32_t(boxes[2 * pair + 1][b >> 4]) << 4;
      s.t[pair][b] = rol11(v << (8 * pair));
    }
  }
  return s;
}

const GostSbox &GostTestParamSbox() {
  static const GostSbox sbox = MakeGostSbox(kTestParamBoxes);
  return sbox;
}

void GostKeyWords(const uint8_t key[32], uint32_t words[8]) {
  for (int i = 0; i < 8; ++i) words[i] = load_le32(key + 4 * i);
}

void Gost28147EncryptBlock(const uint32_t k[8], uint32_t &n1, uint32_t &n2, const GostSbox &s) {
  uint32_t a = n1, b = n2;
  // Updating b and a in turn replaces the swap after each round. These loops make 24 rounds and
  // the descending one 8.
  for (int rep = 0; rep < 3; ++rep) {
    for (int i = 0; i < 8; i += 2) {
      b ^= round_f(s, a + k[i]);
      a ^= round_f(s, b + k[i + 1]);
    }
  }
  for (int i = 7; i > 0; i -= 2) {
    b ^= round_f(s, a + k[i]);
    a ^= round_f(s, b + k[i - 1]);
  }
  // The last round does not swap the halves.
  n1 = b;
  n2 = a;
}

void Gost28147CfbEncrypt(const uint8_t iv[8], const uint8_t *in, uint8_t *out, size_t n,
                         const uint32_t key[8], const GostSbox &sbox) {
  cfb(iv, in, out, n, key, sbox, false);
}

void Gost28147CfbDecrypt(const uint8_t iv[8], const uint8_t *in, uint8_t *out, size_t n,
                         const uint32_t key[8], const GostSbox &sbox) {
  cfb(iv, in, out, n, key, sbox, true);
}

// The state carries over between calls, so a message can be fed in several runs of whole blocks.
void Gost28147Mac(uint8_t state[8], const uint8_t *data, size_t blocks, const uint32_t k[8],
                  const GostSbox &s) {
  for (size_t blk = 0; blk < blocks; ++blk) {
    uint32_t a = load_le32(state) ^ load_le32(data + 8 * blk);
    uint32_t b = load_le32(state + 4) ^ load_le32(data + 8 * blk + 4);
    for (int rep = 0; rep < 2; ++rep) {
      for (int i = 0; i < 8; i += 2) {
        b ^= round_f(s, a + k[i]);
        a ^= round_f(s, b + k[i + 1]);
      }
    }
    // The halves return to their own places here, whereas the block encryption crosses them over.
    store_le32(state, a);
    store_le32(state + 4, b);
  }
}

void Gost28147Mac4(const uint8_t *data, size_t n, const uint32_t key[8], uint8_t out[4],
                   const GostSbox &sbox) {
  uint8_t state[8] = {0};
  // With n = 13, one whole block is processed, then 5 bytes padded with 3 zeros. With n = 0 no
  // block runs and out receives four zero bytes.
  size_t whole = n / 8;
  Gost28147Mac(state, data, whole, key, sbox);
  if (n % 8 != 0) {
    uint8_t last[8] = {0};
    std::memcpy(last, data + whole * 8, n % 8);
    Gost28147Mac(state, last, 1, key, sbox);
  }
  std::memcpy(out, state, 4);
}
