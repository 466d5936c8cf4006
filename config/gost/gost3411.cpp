#include "gost3411.h"

#include <cstring>

namespace {

using Block256 = uint8_t[32];

// The constant C3 of the key generation as a little-endian byte string (C2 = C4 = 0).
constexpr uint8_t kC3[32] = {0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0xff,
                             0x00, 0xff, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00,
                             0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff};

// A(y4|y3|y2|y1) = (y1^y2)|y4|y3|y2 over 64-bit parts, y1 the lowest.
void transform_a(uint8_t y[32]) {
  uint8_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = y[i] ^ y[8 + i];
  std::memmove(y, y + 8, 24);
  std::memcpy(y + 24, t, 8);
}

// P: byte i + 4k of the result is byte 8i + k of the input (i < 4, k < 8).
void transform_p(const uint8_t in[32], uint8_t out[32]) {
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 8; ++k) out[i + 4 * k] = in[8 * i + k];
}

// psi: shift right by one 16-bit word; the new top word is y1^y2^y3^y4^y13^y16.
void psi(uint8_t y[32]) {
  uint8_t lo = y[0] ^ y[2] ^ y[4] ^ y[6] ^ y[24] ^ y[30];
  uint8_t hi = y[1] ^ y[3] ^ y[5] ^ y[7] ^ y[25] ^ y[31];
  std::memmove(y, y + 2, 30);
  y[30] = lo;
  y[31] = hi;
}

void psi_n(uint8_t y[32], int n) {
  for (int i = 0; i < n; ++i) psi(y);
}

void encrypt_part(const GostSbox &sbox, const uint8_t key[32], const uint8_t in[8],
                  uint8_t out[8]) {
  uint32_t k[8];
  GostKeyWords(key, k);
  uint32_t n1 =
      uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
  uint32_t n2 =
      uint32_t(in[4]) | uint32_t(in[5]) << 8 | uint32_t(in[6]) << 16 | uint32_t(in[7]) << 24;
  Gost28147EncryptBlock(k, n1, n2, sbox);
  for (int i = 0; i < 4; ++i) {
    out[i] = uint8_t(n1 >> (8 * i));
    out[4 + i] = uint8_t(n2 >> (8 * i));
  }
}

// The step function: H = psi^61(H ^ psi(M ^ psi^12(S))).
void step(const GostSbox &sbox, uint8_t h[32], const uint8_t m[32]) {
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
  for (int j = 0; j < 4; ++j) encrypt_part(sbox, keys[j], h + 8 * j, s + 8 * j);
  psi_n(s, 12);
  for (int i = 0; i < 32; ++i) s[i] ^= m[i];
  psi(s);
  for (int i = 0; i < 32; ++i) s[i] ^= h[i];
  psi_n(s, 61);
  std::memcpy(h, s, 32);
}

void add_to_sigma(uint8_t sigma[32], const uint8_t m[32]) {
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = unsigned(sigma[i]) + m[i] + carry;
    sigma[i] = uint8_t(sum);
    carry = sum >> 8;
  }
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
