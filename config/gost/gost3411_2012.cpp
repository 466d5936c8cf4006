/*
 * Hashes a message in 64-byte blocks, each taken as eight 64-bit words. Init sets the start value,
 * Update passes full blocks to absorb and keeps the remainder in the context, and Final pads that
 * remainder, mixes in the bit count and the block sum and copies out the result. absorb runs the
 * compression, which rests on lps_xor and the kLps tables, then advances the count and the sum.
 * The context holds all the state between calls, and they must come in the order Init, Update as
 * often as needed, Final.
 */
#include "gost3411_2012.h"

#include <array>
#include <cstring>

namespace {

// memcpy moves bytes straight into words and back, so byte i of word j has to be byte 8j + i of
// the block; another byte order would give another hash.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are loaded as stored");

// The byte substitution pi.
constexpr uint8_t kPi[256] = {
    252, 238, 221, 17,  207, 110, 49,  22,  251, 196, 250, 218, 35,  197, 4,   77,  233, 119, 240,
    219, 147, 46,  153, 186, 23,  54,  241, 187, 20,  205, 95,  193, 249, 24,  101, 90,  226, 92,
    239, 33,  129, 28,  60,  66,  139, 1,   142, 79,  5,   132, 2,   174, 227, 106, 143, 160, 6,
    11,  237, 152, 127, 212, 211, 31,  235, 52,  44,  81,  234, 200, 72,  171, 242, 42,  104, 162,
    253, 58,  206, 204, 181, 112, 14,  86,  8,   12,  118, 18,  191, 114, 19,  71,  156, 183, 93,
    135, 21,  161, 150, 41,  16,  123, 154, 199, 243, 145, 120, 111, 157, 158, 178, 177, 50,  117,
    25,  61,  255, 53,  138, 126, 109, 84,  198, 128, 195, 189, 13,  87,  223, 245, 36,  169, 62,
    168, 67,  201, 215, 121, 214, 246, 124, 34,  185, 3,   224, 15,  236, 222, 122, 148, 176, 188,
    220, 232, 40,  80,  78,  51,  10,  74,  167, 151, 96,  115, 30,  0,   98,  68,  26,  184, 56,
    130, 100, 159, 38,  65,  173, 69,  70,  146, 39,  94,  85,  47,  140, 163, 165, 125, 105, 213,
    149, 59,  7,   88,  179, 64,  134, 172, 29,  247, 48,  55,  107, 228, 136, 217, 231, 137, 225,
    27,  131, 73,  76,  63,  248, 254, 141, 83,  170, 144, 202, 216, 133, 97,  32,  113, 103, 164,
    45,  43,  9,   91,  203, 155, 37,  208, 190, 229, 108, 82,  89,  166, 116, 210, 230, 244, 180,
    192, 209, 102, 175, 194, 57,  75,  99,  182};

// The rows of the linear map's matrix; row 0 belongs to the highest bit of a word.
constexpr uint64_t kA[64] = {
    0x8e20faa72ba0b470ULL, 0x47107ddd9b505a38ULL, 0xad08b0e0c3282d1cULL, 0xd8045870ef14980eULL,
    0x6c022c38f90a4c07ULL, 0x3601161cf205268dULL, 0x1b8e0b0e798c13c8ULL, 0x83478b07b2468764ULL,
    0xa011d380818e8f40ULL, 0x5086e740ce47c920ULL, 0x2843fd2067adea10ULL, 0x14aff010bdd87508ULL,
    0x0ad97808d06cb404ULL, 0x05e23c0468365a02ULL, 0x8c711e02341b2d01ULL, 0x46b60f011a83988eULL,
    0x90dab52a387ae76fULL, 0x486dd4151c3dfdb9ULL, 0x24b86a840e90f0d2ULL, 0x125c354207487869ULL,
    0x092e94218d243cbaULL, 0x8a174a9ec8121e5dULL, 0x4585254f64090fa0ULL, 0xaccc9ca9328a8950ULL,
    0x9d4df05d5f661451ULL, 0xc0a878a0a1330aa6ULL, 0x60543c50de970553ULL, 0x302a1e286fc58ca7ULL,
    0x18150f14b9ec46ddULL, 0x0c84890ad27623e0ULL, 0x0642ca05693b9f70ULL, 0x0321658cba93c138ULL,
    0x86275df09ce8aaa8ULL, 0x439da0784e745554ULL, 0xafc0503c273aa42aULL, 0xd960281e9d1d5215ULL,
    0xe230140fc0802984ULL, 0x71180a8960409a42ULL, 0xb60c05ca30204d21ULL, 0x5b068c651810a89eULL,
    0x456c34887a3805b9ULL, 0xac361a443d1c8cd2ULL, 0x561b0d22900e4669ULL, 0x2b838811480723baULL,
    0x9bcf4486248d9f5dULL, 0xc3e9224312c8c1a0ULL, 0xeffa11af0964ee50ULL, 0xf97d86d98a327728ULL,
    0xe4fa2054a80b329cULL, 0x727d102a548b194eULL, 0x39b008152acb8227ULL, 0x9258048415eb419dULL,
    0x492c024284fbaec0ULL, 0xaa16012142f35760ULL, 0x550b8e9e21f7a530ULL, 0xa48b474f9ef5dc18ULL,
    0x70a6a56e2440598eULL, 0x3853dc371220a247ULL, 0x1ca76e95091051adULL, 0x0edd37c48a08a6d8ULL,
    0x07e095624504536cULL, 0x8d70c431ac02a736ULL, 0xc83862965601dd1bULL, 0x641c314b2b8ee083ULL};

// The twelve round constants of the key schedule, little-endian words.
constexpr uint64_t kC[12][8] = {
    {0xdd806559f2a64507ULL, 0x05767436cc744d23ULL, 0xa2422a08a460d315ULL, 0x4b7ce09192676901ULL,
     0x714eb88d7585c4fcULL, 0x2f6a76432e45d016ULL, 0xebcb2f81c0657c1fULL, 0xb1085bda1ecadae9ULL},
    {0xe679047021b19bb7ULL, 0x55dda21bd7cbcd56ULL, 0x5cb561c2db0aa7caULL, 0x9ab5176b12d69958ULL,
     0x61d55e0f16b50131ULL, 0xf3feea720a232b98ULL, 0x4fe39d460f70b5d7ULL, 0x6fa3b58aa99d2f1aULL},
    {0x991e96f50aba0ab2ULL, 0xc2b6f443867adb31ULL, 0xc1c93a376062db09ULL, 0xd3e20fe490359eb1ULL,
     0xf2ea7514b1297b7bULL, 0x06f15e5f529c1f8bULL, 0x0a39fc286a3d8435ULL, 0xf574dcac2bce2fc7ULL},
    {0x220cbebc84e3d12eULL, 0x3453eaa193e837f1ULL, 0xd8b71333935203beULL, 0xa9d72c82ed03d675ULL,
     0x9d721cad685e353fULL, 0x488e857e335c3c7dULL, 0xf948e1a05d71e4ddULL, 0xef1fdfb3e81566d2ULL},
    {0x601758fd7c6cfe57ULL, 0x7a56a27ea9ea63f5ULL, 0xdfff00b723271a16ULL, 0xbfcd1747253af5a3ULL,
     0x359e35d7800fffbdULL, 0x7f151c1f1686104aULL, 0x9a3f410c6ca92363ULL, 0x4bea6bacad474799ULL},
    {0xfa68407a46647d6eULL, 0xbf71c57236904f35ULL, 0x0af21f66c2bec6b6ULL, 0xcffaa6b71c9ab7b4ULL,
     0x187f9ab49af08ec6ULL, 0x2d66c4f95142a46cULL, 0x6fa4c33b7a3039c0ULL, 0xae4faeae1d3ad3d9ULL},
    {0x8886564d3a14d493ULL, 0x3517454ca23c4af3ULL, 0x06476983284a0504ULL, 0x0992abc52d822c37ULL,
     0xd3473e33197a93c9ULL, 0x399ec6c7e6bf87c9ULL, 0x51ac86febf240954ULL, 0xf4c70e16eeaac5ecULL},
    {0xa47f0dd4bf02e71eULL, 0x36acc2355951a8d9ULL, 0x69d18d2bd1a5c42fULL, 0xf4892bcb929b0690ULL,
     0x89b4443b4ddbc49aULL, 0x4eb7f8719c36de1eULL, 0x03e7aa020c6e4141ULL, 0x9b1f5b424d93c9a7ULL},
    {0x7261445183235adbULL, 0x0e38dc92cb1f2a60ULL, 0x7b2b8a9aa6079c54ULL, 0x800a440bdbb2ceb1ULL,
     0x3cd955b7e00d0984ULL, 0x3a7d3a1b25894224ULL, 0x944c9ad8ec165fdeULL, 0x378f5a541631229bULL},
    {0x74b4c7fb98459cedULL, 0x3698fad1153bb6c3ULL, 0x7a1e6c303b7652f4ULL, 0x9fe76702af69334bULL,
     0x1fffe18a1b336103ULL, 0x8941e71cff8a78dbULL, 0x382ae548b2e4f3f3ULL, 0xabbedea680056f52ULL},
    {0x6bcaa4cd81f32d1bULL, 0xdea2594ac06fd85dULL, 0xefbacd1d7d476e98ULL, 0x8a1d71efea48b9caULL,
     0x2001802114846679ULL, 0xd8fa6bbbebab0761ULL, 0x3002c6cd635afe94ULL, 0x7bcd9ed0efc889fbULL},
    {0x48bc924af11bd720ULL, 0xfaf417d5d9b21b99ULL, 0xe71da4aa88e12852ULL, 0x5d80ef9d1891cc86ULL,
     0xf82012d430219f9bULL, 0xcda43c32bcdf1d77ULL, 0xd21380b00449b17aULL, 0x378ee767f11631baULL},
};

using Tables = std::array<std::array<uint64_t, 256>, 8>;

// kLps[j][b]: the linear map of a word whose byte j is pi(b) and whose other bytes are zero.
// After the transposition, byte i of word j lands in byte j of word i, so word i of LPS(x)
// is the xor over j of kLps[j][byte i of x[j]].
constexpr Tables make_tables() {
  Tables t{};
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned b = 0; b < 256; ++b) {
      uint64_t v = 0;
      // Bit k of byte j is bit 8j + k of the word, while kA starts at bit 63, hence row 63 - 8j -
      // k: j = 0, k = 0 picks row 63 and j = 7, k = 7 picks row 0. For j = 0, b = 0 the
      // substitution gives 252, whose bits 2 to 7 xor rows 61 down to 56.
      for (unsigned k = 0; k < 8; ++k)
        if ((kPi[b] >> k) & 1) v ^= kA[63 - 8 * j - k];
      t[j][b] = v;
    }
  }
  return t;
}

// Being constexpr, the tables are computed at compile time, so no call has to set them up first.
// They take 8 * 256 * 8 = 16384 bytes.
constexpr Tables kLps = make_tables();

// One word of LPS: the low bytes of the eight input words, each then shifted down a byte for
// the next word. The words stay in registers across the eight calls.
[[gnu::always_inline]] inline uint64_t lps_row(uint64_t &x0, uint64_t &x1, uint64_t &x2,
                                               uint64_t &x3, uint64_t &x4, uint64_t &x5,
                                               uint64_t &x6, uint64_t &x7) {
  const uint64_t r = kLps[0][x0 & 0xff] ^ kLps[1][x1 & 0xff] ^ kLps[2][x2 & 0xff] ^
                     kLps[3][x3 & 0xff] ^ kLps[4][x4 & 0xff] ^ kLps[5][x5 & 0xff] ^
                     kLps[6][x6 & 0xff] ^ kLps[7][x7 & 0xff];
  x0 >>= 8;
  x1 >>= 8;
  x2 >>= 8;
  x3 >>= 8;
  x4 >>= 8;
  x5 >>= 8;
  x6 >>= 8;
  x7 >>= 8;
  return r;
}

// out = LPS(a ^ b); out may be a or b.
[[gnu::always_inline]] inline void lps_xor(const uint64_t *a, const uint64_t *b, uint64_t *out) {
  // Both inputs are read completely here, before anything is written to out; that is what allows
  // out to be one of them.
  uint64_t x0 = a[0] ^ b[0], x1 = a[1] ^ b[1], x2 = a[2] ^ b[2], x3 = a[3] ^ b[3];
  uint64_t x4 = a[4] ^ b[4], x5 = a[5] ^ b[5], x6 = a[6] ^ b[6], x7 = a[7] ^ b[7];
  uint64_t y[8];
#pragma GCC unroll 8
  // The calls must run in order on the same eight variables, since each call shifts them: call i
  // finds byte i of every input word at the bottom.
  for (unsigned i = 0; i < 8; ++i) y[i] = lps_row(x0, x1, x2, x3, x4, x5, x6, x7);
  std::memcpy(out, y, sizeof y);
}

// The compression g_N(h, m) = E(LPS(h ^ N), m) ^ h ^ m.
void compress(uint64_t h[8], const uint64_t n[8], const uint64_t m[8]) {
  uint64_t k[8], state[8];
  // The first round key. Here n is the bit count for message blocks and zero for the two closing
  // compressions.
  lps_xor(h, n, k);
  std::memcpy(state, m, sizeof state);
  // The state takes the current key before the key moves on; the other order would skip the first
  // key. After twelve turns k is a thirteenth key, which enters only through the xor below, with
  // no LPS after it.
  for (unsigned r = 0; r < 12; ++r) {
    lps_xor(state, k, state);
    lps_xor(k, kC[r], k);
  }
  // h has kept its old value until here because the rounds work on k and state alone.
  for (unsigned i = 0; i < 8; ++i) h[i] ^= state[i] ^ k[i] ^ m[i];
}

// a += b modulo 2^512.
void add512(uint64_t a[8], const uint64_t b[8]) {
  uint64_t carry = 0;
  for (unsigned i = 0; i < 8; ++i) {
    const uint64_t s = a[i] + b[i];
    // A sum that wrapped is smaller than its operand: a[i] = 2^64 - 1 and b[i] = 1 give s = 0 and
    // c1 = 1. The test must come before a[i] is overwritten. After a wrap s is at most 2^64 - 2,
    // so adding the carry cannot wrap again, and the two carries are never both set. The carry out
    // of word 7 is dropped, which is the reduction modulo 2^512.
    const uint64_t c1 = s < a[i];
    a[i] = s + carry;
    carry = c1 | (a[i] < s);
  }
}

void add_bits(uint64_t n[8], uint64_t bits) {
  const uint64_t v[8] = {bits, 0, 0, 0, 0, 0, 0, 0};
  add512(n, v);
}

// The compression takes the number of bits before this block, so n grows only afterwards: the
// first block sees 0, the second 512. Copying into m also lets p have any alignment.
void absorb(Gost3411_2012Ctx &ctx, const uint8_t *p) {
  uint64_t m[8];
  std::memcpy(m, p, 64);
  compress(ctx.h, ctx.n, m);
  add_bits(ctx.n, 512);
  add512(ctx.sigma, m);
}

}  // namespace

void Gost3411_2012Init(Gost3411_2012Ctx &ctx, unsigned digest_size) {
  std::memset(&ctx, 0, sizeof ctx);
  // This has to follow the memset, which would clear it.
  ctx.digest_size = digest_size == 32 ? 32 : 64;
  // The start value is all zero bytes for 512 bits and all 0x01 bytes for 256.
  if (ctx.digest_size == 32) std::memset(ctx.h, 0x01, sizeof ctx.h);
}

// Between calls fill stays below 64. With fill = 60 and n = 100, 4 bytes complete the pending
// block, the next 64 are absorbed straight from data, and the last 32 wait in block.
void Gost3411_2012Update(Gost3411_2012Ctx &ctx, const void *data, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (ctx.fill > 0) {
    const size_t take = n < 64 - ctx.fill ? n : 64 - ctx.fill;
    std::memcpy(ctx.block + ctx.fill, p, take);
    ctx.fill += take;
    p += take;
    n -= take;
    // The input ran out before the block was full; going on would reach the end of the function
    // and reset fill to 0, losing the pending bytes.
    if (ctx.fill < 64) return;
    absorb(ctx, ctx.block);
    ctx.fill = 0;
  }
  for (; n >= 64; p += 64, n -= 64) absorb(ctx, p);
  if (n > 0) std::memcpy(ctx.block, p, n);
  ctx.fill = n;
}

void Gost3411_2012Final(Gost3411_2012Ctx &ctx, uint8_t *out) {
  // The last, possibly empty, stretch is padded with one 0x01 byte and zeros.
  uint8_t last[64] = {};
  std::memcpy(last, ctx.block, ctx.fill);
  // There is always room for this byte, as fill is at most 63. A message of 64 bytes was already
  // absorbed, so its last stretch is 0x01 and 63 zeros.
  last[ctx.fill] = 0x01;
  uint64_t m[8];
  std::memcpy(m, last, 64);
  compress(ctx.h, ctx.n, m);
  // Only message bits count, not the padding: a message of 3 bytes adds 24. The sum, in contrast,
  // takes the padded block.
  add_bits(ctx.n, uint64_t(ctx.fill) * 8);
  add512(ctx.sigma, m);
  const uint64_t zero[8] = {};
  // The two closing compressions run with a zero count, the total length first and then the sum;
  // both totals must be complete by now.
  compress(ctx.h, zero, ctx.n);
  compress(ctx.h, zero, ctx.sigma);
  // The 256-bit hash is the high half of the 512-bit value.
  const uint8_t *h = reinterpret_cast<const uint8_t *>(ctx.h);
  std::memcpy(out, h + (64 - ctx.digest_size), ctx.digest_size);
  // This also clears digest_size, so the context needs Init before it can hash again.
  std::memset(&ctx, 0, sizeof ctx);
}

void Gost3411_2012Digest(unsigned digest_size, const void *data, size_t n, uint8_t *out) {
  Gost3411_2012Ctx ctx;
  Gost3411_2012Init(ctx, digest_size);
  Gost3411_2012Update(ctx, data, n);
  Gost3411_2012Final(ctx, out);
}
