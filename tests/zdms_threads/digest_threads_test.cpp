// Digests computed ahead on worker threads, by two callers at once: each caller keeps the
// values of its own blocks only, and they are the blocks' digests.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "capi/digest_ahead.h"
#include "capi/gost94_cryptopro.h"
#include "capi/gost_engine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The index shift adds one more every 1024 bytes, since i * 29 alone repeats with a period of 256:
// at i = 1024 the product is 0 modulo 256 and the byte is seed + 1.
Bytes block_of(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 29 + seed + (i >> 10));
  return b;
}

TEST(DigestAheadThreads, EachCallerKeepsTheDigestsOfItsOwnBlocks) {
  ASSERT_TRUE(zv::capi::ensure_gost_engine());
  const int nid = NID_id_GostR3411_2012_256;
  const EVP_MD *md = EVP_get_digestbynid(nid);
  ASSERT_NE(md, nullptr);
  const Bytes big[2] = {block_of(300000, 1), block_of(200000, 2)};
  const Bytes small = block_of(1000, 3);
  std::atomic<int> wrong{0};
  auto caller = [&](int me) {
    const Bytes &mine = big[me], &theirs = big[1 - me];
    uint8_t gost94[32];
    zv::capi::gost94_cryptopro_digest(mine.data(), mine.size(), gost94);
    unsigned char streebog[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(mine.data(), mine.size(), streebog, &n, md, nullptr) != 1) ++wrong;
    for (int round = 0; round < 10; ++round) {
      // The 1000-byte block is below the 64 * 1024 passed here and the two big ones are above it,
      // so a value is expected for mine and none for small.
      zv::capi::digest_ahead({{mine.data(), mine.size()}, {small.data(), small.size()}}, {nid},
                             64 * 1024, 4);
      Bytes value;
      // The list passed above names nid alone, yet the GOST R 34.11-94 value is expected as well.
      if (!zv::capi::remembered_digest(mine.data(), mine.size(), NID_id_GostR3411_94, value) ||
          value != Bytes(gost94, gost94 + 32))
        ++wrong;
      if (!zv::capi::remembered_digest(mine.data(), mine.size(), nid, value) ||
          value != Bytes(streebog, streebog + n))
        ++wrong;
      if (zv::capi::remembered_digest(small.data(), small.size(), nid, value)) ++wrong;
      // The other thread may be digesting this block at the same moment, so a hit here would mean
      // that the callers share their values.
      if (zv::capi::remembered_digest(theirs.data(), theirs.size(), nid, value)) ++wrong;
      zv::capi::forget_digests();
      if (zv::capi::remembered_digest(mine.data(), mine.size(), nid, value)) ++wrong;
    }
  };
  std::thread a(caller, 0), b(caller, 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
