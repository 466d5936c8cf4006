#include "gost3411.h"

#include <cstring>

namespace {

// The running values are four little-endian 64-bit words (word 0 holds bytes 0..7).
struct Words {
  uint64_t w[4];
};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are loaded as stored");

Words load(const uint8_t b[32]) {
  Words y;
  std::memcpy(y.w, b, 32);  // the byte order of the platform is little-endian
  return y;
}

void store(const Words &y, uint8_t b[32]) { std::memcpy(b, y.w, 32); }

// The constant C3 of the key generation as a little-endian byte string (C2 = C4 = 0).
constexpr uint8_t kC3[32] = {0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0xff,
                             0x00, 0xff, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00,
                             0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff};

// A(y4|y3|y2|y1) = (y1^y2)|y4|y3|y2 over 64-bit parts, y1 the lowest.
Words transform_a(const Words &y) { return Words{{y.w[1], y.w[2], y.w[3], y.w[0] ^ y.w[1]}}; }

// P followed by the key's word split: key word k is byte k of the four input words, word 0
// in the lowest byte (byte i + 4k of P(y) is byte 8i + k of y).
void key_of(const Words &y, uint32_t key[8]) {
  for (int k = 0; k < 8; ++k) {
    const int shift = 8 * k;
    key[k] = uint32_t((y.w[0] >> shift) & 0xFF) | uint32_t((y.w[1] >> shift) & 0xFF) << 8 |
             uint32_t((y.w[2] >> shift) & 0xFF) << 16 | uint32_t((y.w[3] >> shift) & 0xFF) << 24;
  }
}

// psi over sixteen 16-bit words y1..y16 (y1 the lowest of word 0): shift right by one word
// and put y1^y2^y3^y4^y13^y16 on top. Four turns at once on the 64-bit words: the four new
// words are the xor of four shifted windows and y13..y16, each also taking the one made before
// it (y16 for the first), which is a running xor within the word.
void psi4(Words &y) {
  const uint64_t a = y.w[0], b = y.w[1], d = y.w[3];
  uint64_t x = a ^ ((a >> 16) | (b << 48)) ^ ((a >> 32) | (b << 32)) ^ ((a >> 48) | (b << 16)) ^ d ^
               (d >> 48);
  x ^= x << 16;
  x ^= x << 32;
  y = Words{{b, y.w[2], d, x}};
}

void psi1(Words &y) {
  const uint64_t a = y.w[0], d = y.w[3];
  const uint64_t top = (a ^ (a >> 16) ^ (a >> 32) ^ (a >> 48) ^ d ^ (d >> 48)) & 0xFFFF;
  y = Words{{(a >> 16) | (y.w[1] << 48), (y.w[1] >> 16) | (y.w[2] << 48),
             (y.w[2] >> 16) | (d << 48), (d >> 16) | (top << 48)}};
}

// psi^n with n = 4k + r.
Words psi_n(Words y, int n) {
  for (; n >= 4; n -= 4) psi4(y);
  for (; n > 0; --n) psi1(y);
  return y;
}

Words xor_of(const Words &a, const Words &b) {
  return Words{{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2], a.w[3] ^ b.w[3]}};
}

inline uint32_t round_f(const GostSbox &s, uint32_t x) {
  return s.t[0][x & 0xFF] | s.t[1][(x >> 8) & 0xFF] | s.t[2][(x >> 16) & 0xFF] | s.t[3][x >> 24];
}

// The four encryptions of a step, each 32 rounds (K0..K7 three times, then K7..K0), done side
// by side: they are independent, so the processor overlaps their look-ups.
void encrypt4(const GostSbox &s, const uint32_t key[4][8], const Words &h, Words &out) {
  uint32_t a[4], b[4];
  for (int j = 0; j < 4; ++j) {
    a[j] = uint32_t(h.w[j]);
    b[j] = uint32_t(h.w[j] >> 32);
  }
  for (int r = 0; r < 32; r += 2) {
    const int k0 = r < 24 ? r % 8 : 31 - r, k1 = r < 24 ? (r + 1) % 8 : 30 - r;
    for (int j = 0; j < 4; ++j) b[j] ^= round_f(s, a[j] + key[j][k0]);
    for (int j = 0; j < 4; ++j) a[j] ^= round_f(s, b[j] + key[j][k1]);
  }
  // The last round does not swap the halves: N1 = b, N2 = a.
  for (int j = 0; j < 4; ++j) out.w[j] = uint64_t(b[j]) | uint64_t(a[j]) << 32;
}

// The step function: H = psi^61(H ^ psi(M ^ psi^12(S))).
void step(const GostSbox &sbox, uint8_t hb[32], const uint8_t mb[32]) {
  static const Words c3 = load(kC3);
  const Words h = load(hb), m = load(mb);
  Words u = h, v = m, s;
  uint32_t keys[4][8];
  for (int j = 0; j < 4; ++j) {
    if (j > 0) {
      u = transform_a(u);
      if (j == 2) u = xor_of(u, c3);
      v = transform_a(transform_a(v));
    }
    key_of(xor_of(u, v), keys[j]);
  }
  encrypt4(sbox, keys, h, s);
  s = psi_n(xor_of(psi_n(s, 12), m), 1);
  store(psi_n(xor_of(s, h), 61), hb);
}

void add_to_sigma(uint8_t sigma[32], const uint8_t m[32]) {
  Words a = load(sigma), b = load(m);
  unsigned carry = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t sum = a.w[i] + b.w[i];
    unsigned c1 = sum < a.w[i];
    uint64_t with = sum + carry;
    unsigned c2 = with < sum;
    a.w[i] = with;
    carry = c1 | c2;
  }
  store(a, sigma);
}

void absorb(Gost3411Ctx &ctx, const uint8_t m[32]) {
  step(*ctx.sbox, ctx.h, m);
  add_to_sigma(ctx.sigma, m);
}

}  // namespace

void Gost3411Init(Gost3411Ctx &ctx) { Gost3411InitWith(ctx, GostTestParamSbox()); }

void Gost3411InitWith(Gost3411Ctx &ctx, const GostSbox &sbox) {
  std::memset(&ctx, 0, sizeof ctx);
  ctx.sbox = &sbox;
}

void Gost3411Update(Gost3411Ctx &ctx, const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  ctx.bytes += n;
  if (ctx.fill == 0) {
    for (; n >= 32; p += 32, n -= 32) absorb(ctx, p);
  }
  while (n > 0) {
    size_t take = 32 - ctx.fill < n ? 32 - ctx.fill : n;
    std::memcpy(ctx.block + ctx.fill, p, take);
    ctx.fill += take;
    p += take;
    n -= take;
    if (ctx.fill == 32) {
      absorb(ctx, ctx.block);
      ctx.fill = 0;
    }
  }
}

void Gost3411Final(Gost3411Ctx &ctx, uint8_t out[32]) {
  if (ctx.fill > 0) {
    std::memset(ctx.block + ctx.fill, 0, 32 - ctx.fill);
    absorb(ctx, ctx.block);
  }
  uint8_t length[32] = {0};
  uint64_t bits = ctx.bytes * 8;
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
  // The top bits of the byte count, above what a 64-bit bit count holds.
  length[8] = uint8_t(ctx.bytes >> 61);
  step(*ctx.sbox, ctx.h, length);
  step(*ctx.sbox, ctx.h, ctx.sigma);
  std::memcpy(out, ctx.h, 32);
}

void Gost3411Digest(const void *data, size_t n, uint8_t out[32]) {
  Gost3411DigestWith(GostTestParamSbox(), data, n, out);
}

void Gost3411DigestWith(const GostSbox &sbox, const void *data, size_t n, uint8_t out[32]) {
  Gost3411Ctx ctx;
  Gost3411InitWith(ctx, sbox);
  Gost3411Update(ctx, data, n);
  Gost3411Final(ctx, out);
}
