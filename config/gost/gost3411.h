// GOST R 34.11-94 hash with the start value H = 0; the S-boxes are those of its test parameter
// set unless another set is given (the CryptoPro set for the CMS layer).
#pragma once
#include <cstddef>
#include <cstdint>

#include "gost28147.h"

struct Gost3411Ctx {
  uint8_t h[32];      // running value H
  uint8_t sigma[32];  // control sum, little-endian 256-bit number
  uint64_t bytes;     // bytes hashed so far
  uint8_t block[32];  // pending bytes of the current block
  size_t fill;        // how many of them are set
  const GostSbox *sbox;  // S-boxes of the step function's encryption
};

void Gost3411Init(Gost3411Ctx &ctx);
// The same with the S-boxes of another parameter set; sbox must outlive the context.
void Gost3411InitWith(Gost3411Ctx &ctx, const GostSbox &sbox);
void Gost3411Update(Gost3411Ctx &ctx, const void *data, size_t n);
// Finishes the hash; the 32 bytes of H in memory order go to out. The context is spent.
void Gost3411Final(Gost3411Ctx &ctx, uint8_t out[32]);
void Gost3411Digest(const void *data, size_t n, uint8_t out[32]);
void Gost3411DigestWith(const GostSbox &sbox, const void *data, size_t n, uint8_t out[32]);
