// GOST 28147-89 cipher feedback decryption with CryptoPro key meshing: after every 1024 bytes
// the key is replaced by the decryption of a fixed constant under the old key, and the feedback
// register is encrypted once with the new key before it is used. Blocks within one 1 KB stretch
// do not depend on each other when decrypting, so they are computed four at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gost28147.h"

// One 32-round decryption: K0..K7 once, then K7..K0 three times. N1 and N2 are replaced.
void Gost28147DecryptBlock(const uint32_t key[8], uint32_t &n1, uint32_t &n2, const GostSbox &sbox);

// The CryptoPro key meshing step: key becomes the decryption of the meshing constant under key.
void Gost28147MeshKey(uint32_t key[8], const GostSbox &sbox);

// Decrypts n bytes in cipher feedback mode from the start value iv with the 32 key bytes; the
// key is meshed before each 1024-byte stretch after the first. A final partial block writes
// only its own bytes. Input and output may be the same buffer.
void Gost28147CfbDecryptMeshed(const uint8_t key[32], const uint8_t iv[8], const uint8_t *in,
                               uint8_t *out, size_t n, const GostSbox &sbox);
