// GOST R 34.11-2012 hash (256 and 512 bits) of our own, with the byte substitution, the
// transposition and the linear map folded into eight tables of 256 64-bit words.
#pragma once
#include <cstddef>
#include <cstdint>

struct Gost3411_2012Ctx {
  uint64_t h[8];         // running value, little-endian words
  uint64_t n[8];         // bits hashed so far, a 512-bit number
  uint64_t sigma[8];     // sum of the blocks modulo 2^512
  uint8_t block[64];     // pending bytes of the current block
  size_t fill;           // how many of them are set
  unsigned digest_size;  // 32 or 64
};

// digest_size is 32 (the 256-bit hash) or 64 (the 512-bit one); any other value is taken as 64.
void Gost3411_2012Init(Gost3411_2012Ctx &ctx, unsigned digest_size);
void Gost3411_2012Update(Gost3411_2012Ctx &ctx, const void *data, size_t n);
// Finishes the hash: digest_size bytes in the order the engine's digest gives them. The
// context is spent.
void Gost3411_2012Final(Gost3411_2012Ctx &ctx, uint8_t *out);
void Gost3411_2012Digest(unsigned digest_size, const void *data, size_t n, uint8_t *out);
