// GOST 28147-89 block cipher: one-block encryption, cipher feedback and the MAC mode.
// Blocks are two little-endian 32-bit words (N1 = first four bytes, N2 = next four); a 256-bit
// key is eight little-endian words K0..K7 in byte order.
#pragma once
#include <cstddef>
#include <cstdint>

// The eight 4-bit S-boxes folded into four byte tables with the 11-bit rotation applied, so
// that one round is four look-ups and three ors.
struct GostSbox {
  uint32_t t[4][256];
};

// Builds the tables from eight plain S-boxes; boxes[0] substitutes the lowest four bits.
GostSbox MakeGostSbox(const uint8_t boxes[8][16]);

// The S-boxes of the GOST R 34.11-94 test parameter set (id-GostR3411-94-TestParamSet), used
// by the hash and by the protected configuration strings.
const GostSbox &GostTestParamSbox();

// Loads eight key words from 32 key bytes.
void GostKeyWords(const uint8_t key[32], uint32_t words[8]);

// One 32-round encryption: K0..K7 three times, then K7..K0. N1 and N2 are replaced.
void Gost28147EncryptBlock(const uint32_t key[8], uint32_t &n1, uint32_t &n2,
                           const GostSbox &sbox = GostTestParamSbox());

// Cipher feedback over n bytes; the register starts as the 8-byte start value. A final partial
// block writes only its own bytes. Input and output may be the same buffer.
void Gost28147CfbEncrypt(const uint8_t iv[8], const uint8_t *in, uint8_t *out, size_t n,
                         const uint32_t key[8], const GostSbox &sbox = GostTestParamSbox());
void Gost28147CfbDecrypt(const uint8_t iv[8], const uint8_t *in, uint8_t *out, size_t n,
                         const uint32_t key[8], const GostSbox &sbox = GostTestParamSbox());

// MAC mode: for each of `blocks` 8-byte blocks, state ^= block, then 16 rounds (K0..K7 twice).
void Gost28147Mac(uint8_t state[8], const uint8_t *data, size_t blocks, const uint32_t key[8],
                  const GostSbox &sbox = GostTestParamSbox());

// MAC of n bytes from a zero state, the last partial block padded with zeros; the first four
// bytes of the final state (N1, little-endian) go to out.
void Gost28147Mac4(const uint8_t *data, size_t n, const uint32_t key[8], uint8_t out[4],
                   const GostSbox &sbox = GostTestParamSbox());
