// "TMRP" blocks: the writer's exact output for small inputs, round trips, and the reader's
// answers to damaged and hostile blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "compress_block.h"

using namespace smime;
using Bytes = std::vector<uint8_t>;

namespace {

// 64 MiB, far above the sizes used here, so the limit matters only in cases that set their own.
constexpr size_t kLimit = 64u << 20;

// The block is allocated by tmr_compress and belongs to the caller, who releases it with free.
Bytes compress(const Bytes &in) {
  uint8_t *block = nullptr;
  size_t n = 0;
  EXPECT_EQ(tmr_compress(in.data(), &block, in.size(), &n), 0u);
  Bytes out(block, block + n);
  std::free(block);
  return out;
}

// The output is replaced on success only. On failure the callee must leave a null pointer, so a
// caller has nothing to release; free accepts null either way.
uint32_t decompress(const Bytes &block, Bytes &out, size_t limit = kLimit) {
  uint8_t *data = nullptr;
  size_t n = 0;
  uint32_t rc = tmr_decompress(block.data(), &data, block.size(), &n, limit);
  if (rc == 0) out.assign(data, data + n);
  else EXPECT_EQ(data, nullptr);
  std::free(data);
  return rc;
}

// Least significant byte first: 1, 2, 0, 0 gives 513. The top byte is cast before the shift
// because shifting it as an int could reach the sign bit.
uint32_t u32(const Bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Rewrites the CRC so a hand-changed block passes the check and reaches the token reader.
void reseal(Bytes &b) {
  // The CRC covers the whole block with its own four bytes, 16 to 19, taken as zero, so they must
  // be cleared before it is computed.
  for (int i = 16; i < 20; ++i) b[i] = 0;
  uint32_t crc = tmr_crc32(b.data(), b.size());
  for (int i = 0; i < 4; ++i) b[16 + i] = uint8_t(crc >> (8 * i));
}

// A block with the given escapes, lengths and body (three verbatim bytes + tokens).
Bytes make_block(uint8_t r, uint8_t z, uint32_t plain, uint32_t rle, const Bytes &body) {
  // The header is 20 bytes: magic, run-length escape at 4, LZ escape at 5, two zero bytes, plain
  // size at 8, run-length size at 12 and the CRC at 16. The zero pushed as the third value only
  // holds the CRC's place until reseal fills it.
  Bytes b = {'T', 'M', 'R', 'P', r, z, 0, 0};
  for (uint32_t v : {plain, rle, 0u})
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  b.insert(b.end(), body.begin(), body.end());
  reseal(b);
  return b;
}

}  // namespace

TEST(CompressBlock, CrcCheckValue) {
  const char *digits = "123456789";
  // The common CRC-32 gives 0xCBF43926 for these nine digits, so a library routine such as zlib's
  // crc32 can't replace this one.
  EXPECT_EQ(tmr_crc32(reinterpret_cast<const uint8_t *>(digits), 9), 0x89A1897Fu);
}

TEST(CompressBlock, WriterExactBlocks) {
  // Eight 'A': run-length R=0 -> 00 08 41; the LZ escape is 0x01; 23 bytes in all.
  Bytes eight(8, 0x41);
  Bytes b = compress(eight);
  ASSERT_EQ(b.size(), 23u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "TMRP");
  EXPECT_EQ(b[4], 0x00);
  // The LZ escape is chosen from the run-length text 00 08 41, where 0 already occurs and 1 does
  // not.
  EXPECT_EQ(b[5], 0x01);
  EXPECT_EQ(u32(b, 8), 8u);
  EXPECT_EQ(u32(b, 12), 3u);
  EXPECT_EQ(Bytes(b.begin() + 20, b.end()), (Bytes{0x00, 0x08, 0x41}));

  // ABC four times: A B C verbatim, literals A B C, then Z 6 6.
  std::string abc = "ABCABCABCABC";
  b = compress(Bytes(abc.begin(), abc.end()));
  ASSERT_EQ(b.size(), 29u);
  uint8_t z = b[5];
  EXPECT_EQ(z, 0x00);
  // The token is escape, length, distance. A copy may not be longer than its distance, so three
  // literals come first: 3 verbatim + 3 literals + 6 copied from 6 back make the 12 bytes.
  EXPECT_EQ(Bytes(b.begin() + 20, b.end()), (Bytes{'A', 'B', 'C', 'A', 'B', 'C', z, 6, 6}));
}

TEST(CompressBlock, RunLengthPass) {
  struct Case {
    Bytes in;
    Bytes out;
  } cases[] = {
      {Bytes(3, 7), Bytes{7, 7, 7}},
      {Bytes(4, 7), Bytes{0, 4, 7}},
      {Bytes{7, 0, 7}, Bytes{7, 0, 0, 7}},  // the escape doubled
  };
  for (const Case &c : cases) {
    // Room for the worst case, in which every byte equals the escape and is doubled.
    Bytes out(c.in.size() * 2 + 3);
    size_t n = 0;
    rle_pack(0, c.in.data(), out.data(), c.in.size(), &n);
    out.resize(n);
    EXPECT_EQ(out, c.out);
  }
  // 300 equal bytes: one run of 255 and one of 45.
  Bytes many(300, 9), out(300);
  size_t n = 0;
  rle_pack(0, many.data(), out.data(), many.size(), &n);
  out.resize(n);
  // The count is a single byte, so a run is split at 255: 255 + 45 = 300.
  EXPECT_EQ(out, (Bytes{0, 255, 9, 0, 45, 9}));
}

TEST(CompressBlock, EscapeIsLeastFrequentWhenAllValuesOccur) {
  Bytes all;
  for (int round = 0; round < 3; ++round)
    for (int v = 0; v < 256; ++v)
      if (!(round == 2 && (v == 0x33 || v == 0x90))) all.push_back(uint8_t(v));
  size_t count = 0;
  // The last round leaves out 0x33 and 0x90, so these occur twice and the other values three
  // times. The lower of the two wins the tie, and the round trip below then has to carry real data
  // bytes equal to the escape.
  EXPECT_EQ(choose_escape(all.data(), all.size(), &count), 0x33);
  EXPECT_EQ(count, 2u);
  Bytes back;
  ASSERT_EQ(decompress(compress(all), back), 0u);
  EXPECT_EQ(back, all);
}

TEST(CompressBlock, RoundTrips) {
  // The fixed seed makes the random inputs repeat from run to run, so a failure can be reproduced.
  std::mt19937 rng(5);
  std::vector<Bytes> inputs;
  inputs.push_back(Bytes{1, 2, 3});
  inputs.push_back(Bytes(100000, 0));
  Bytes text;
  for (int i = 0; i < 5000; ++i) {
    std::string line = "Line " + std::to_string(i % 37) + " of the message body\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  inputs.push_back(text);
  Bytes noise(70000);
  for (auto &b : noise) b = uint8_t(rng());
  inputs.push_back(noise);
  Bytes runs;
  // Lengths run from 1 to 600, so some runs are too short to pack and others exceed the 255 a
  // single count can hold.
  for (int i = 0; i < 2000; ++i) runs.insert(runs.end(), 1 + rng() % 600, uint8_t(rng() % 4));
  inputs.push_back(runs);
  for (const Bytes &in : inputs) {
    Bytes block = compress(in), back;
    ASSERT_EQ(decompress(block, back), 0u) << in.size();
    EXPECT_EQ(back, in);
  }
  EXPECT_LT(compress(text).size(), text.size() / 4);
}

TEST(CompressBlock, TooShortToCompress) {
  uint8_t two[2] = {1, 2};
  // Neither start value is what the call should leave, so the checks show that it writes null and
  // 0 itself when it refuses.
  uint8_t *block = reinterpret_cast<uint8_t *>(1);
  size_t n = 7;
  EXPECT_EQ(tmr_compress(two, &block, 2, &n), kNotPacked);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(CompressBlock, DamagedBlocks) {
  std::string abc = "ABCABCABCABC-some more text-some more text";
  Bytes good = compress(Bytes(abc.begin(), abc.end()));
  Bytes out;
  for (size_t i = 0; i < 4; ++i) {
    Bytes b = good;
    b[i] ^= 0x20;
    EXPECT_EQ(decompress(b, out), kNotPacked) << i;
  }
  // These blocks are not resealed, so the CRC no longer matches, whether the changed bit lies in
  // the sizes, the body or the CRC field itself.
  for (size_t i = 4; i < good.size(); ++i) {
    Bytes b = good;
    b[i] ^= 0x01;
    EXPECT_EQ(decompress(b, out), kCorrupted) << i;
  }
  // Truncated anywhere (including inside the header), and too short to hold a magic.
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes b(good.begin(), good.begin() + n);
    uint32_t rc = decompress(b, out);
    EXPECT_TRUE(rc == kCorrupted || (n < 4 && rc == kNotPacked)) << n;
  }
}

TEST(CompressBlock, HostileTokensAndSizes) {
  // make_block gives each block a correct CRC, so a refusal must come from the rule named in the
  // case and not from the checksum.
  struct Case {
    const char *what;
    Bytes block;
    size_t limit;
    uint32_t rc;
  } cases[] = {
      {"declared size above the limit", make_block(0, 1, 1000, 3, {0, 200, 5}), 999, kCorrupted},
      {"run-length size no block this short can give", make_block(0, 1, 3, 0x7FFFFFFF, {1, 2, 3}),
       kLimit, kCorrupted},
      {"plain size beyond what the run-length text can give",
       make_block(0, 1, 0xFFFFFFFF, 3, {1, 2, 3}), SIZE_MAX, kCorrupted},
      {"run-length size under three", make_block(0, 1, 3, 2, {1, 2, 3}), kLimit, kCorrupted},
      {"copy from before the start", make_block(9, 1, 10, 10, {1, 2, 3, 1, 4, 4}), kLimit,
       kCorrupted},
      {"copy longer than its distance", make_block(9, 1, 10, 10, {1, 2, 3, 1, 5, 3}), kLimit,
       kCorrupted},
      {"zero distance", make_block(9, 1, 10, 10, {1, 2, 3, 1, 4, 0}), kLimit, kCorrupted},
      {"LZ escape at the end", make_block(9, 1, 10, 10, {1, 2, 3, 1}), kLimit, kCorrupted},
      {"LZ output past its declared size", make_block(9, 1, 3, 3, {1, 2, 3, 4}), kLimit,
       kCorrupted},
      {"run past the declared size", make_block(0, 1, 5, 3, {0, 9, 7}), kLimit, kCorrupted},
      {"run escape with no count", make_block(0, 1, 5, 4, {5, 6, 7, 0}), kLimit, kCorrupted},
      {"run with no byte", make_block(0, 1, 5, 5, {5, 6, 7, 0, 4}), kLimit, kCorrupted},
      {"valid hand-made block", make_block(0, 1, 8, 7, {'x', 'y', 'z', 0, 4, 'q', 'w'}), kLimit,
       0},
  };
  for (const Case &c : cases) {
    Bytes out;
    // The last case is the control. With run escape 0, the 7 bytes x y z 0 4 q w expand to 3 + 4 +
    // 1 = 8, the declared plain size, which shows that hand-made blocks can pass.
    EXPECT_EQ(decompress(c.block, out, c.limit), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(out.begin(), out.end()), "xyzqqqqw");
    }
  }
}
