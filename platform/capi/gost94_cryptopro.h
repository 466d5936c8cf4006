// GOST R 34.11-94 with the CryptoPro parameter set (S-boxes and start value 0), written out
// here because the engine's digest of an empty input is not the standard's value.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zv::capi {

// The 32 bytes of H in memory order, as the engine's md_gost94 writes them.
void gost94_cryptopro_digest(const uint8_t *data, size_t length, uint8_t out[32]);

}  // namespace zv::capi
