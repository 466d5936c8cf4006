// Digests of large blocks computed side by side before the checks that need them. A decode
// hashes the same bytes several times with different digests (the signature checks, the hash
// lines of the report); each of these is a pass of its own over the bytes, so they run on
// worker threads at once, and the checks that follow take the remembered values.
//
// The values are kept per calling thread between digest_ahead and forget_digests, keyed by the
// block's address, length and digest. The caller must not change a block in between.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::capi {

struct Block {
  const uint8_t *data = nullptr;
  size_t length = 0;
};

// Digests every block with GOST R 34.11-94 (CryptoPro) and with each digest of digest_nids
// (OpenSSL NIDs of engine digests), on up to max_threads threads, and remembers the values
// for this thread. Blocks smaller than min_length are left out (for them a thread costs more
// than it saves). Replaces what was remembered.
void digest_ahead(const std::vector<Block> &blocks, const std::vector<int> &digest_nids,
                  size_t min_length, unsigned max_threads);

// The remembered digest of the block for nid (NID_id_GostR3411_94 for GOST R 34.11-94);
// false when none is kept.
bool remembered_digest(const uint8_t *data, size_t length, int nid, std::vector<uint8_t> &out);

// Drops what this thread remembered.
void forget_digests();

}  // namespace zv::capi
