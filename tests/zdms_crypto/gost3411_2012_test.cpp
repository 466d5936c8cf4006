// GOST R 34.11-2012 of our own (config/gost) against the known answers of the standard and
// against the engine's md_gost12_256 / md_gost12_512 on a table of lengths.
#include "gost3411_2012.h"

#include <openssl/evp.h>

#include <random>

#include "capi/gost_engine.h"
#include "crypto_fixture.h"

namespace crypto_test {
namespace {

std::string ours_hex(unsigned size, const Bytes &data) {
  uint8_t out[64];
  Gost3411_2012Digest(size, data.data(), data.size(), out);
  return hex(out, size);
}

Bytes reversed(const std::string &hex_text) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex_text.size(); i += 2)
    b.push_back(uint8_t(std::stoul(hex_text.substr(i, 2), nullptr, 16)));
  return Bytes(b.rbegin(), b.rend());
}

TEST(Gost3411_2012, KnownAnswers) {
  // The two messages of the standard: 63 digits, and 72 bytes of Cyrillic text in code page
  // 1251 (written there as a number, most significant byte first).
  const Bytes m1 = to_bytes("012345678901234567890123456789012345678901234567890123456789012");
  const Bytes m2 = reversed(
      "fbe2e5f0eee3c820fbeafaebef20fffbf0e1e0f0f520e0ed20e8ece0ebe5f0f2f120fff0eeec20f120faf2fe"
      "e5e2202ce8f6f3ede220e8e6eee1e8f0f2d1202ce8f0f2e5e220e5d1");
  struct Case {
    const Bytes &message;
    unsigned size;
    const char *digest;
  } cases[] = {
      {m1, 64,
       "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa00ad30f8767b3a82384c6574"
       "f024c311e2a481332b08ef7f41797891c1646f48"},
      {m1, 32, "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
      {m2, 64,
       "1e88e62226bfca6f9994f1f2d51569e0daf8475a3b0fe61a5300eee46d961376035fe83549ada2b8620fcd7c"
       "496ce5b33f0cb9dddc2b6460143b03dabac9fb28"},
      {m2, 32, "9dd2fe4e90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ours_hex(c.size, c.message), c.digest) << c.size << " " << c.message.size();
}

TEST(Gost3411_2012, AgreesWithTheEngineOnEveryLength) {
  ASSERT_TRUE(zv::capi::ensure_gost_engine());
  std::mt19937 rng(2012);
  Bytes data((1u << 20) + 7);
  for (uint8_t &b : data) b = uint8_t(rng());
  // 0xff bytes make the block sum carry across all its words.
  Bytes ones(1000, 0xff);
  for (unsigned size : {32u, 64u}) {
    const EVP_MD *md = EVP_get_digestbyname(size == 32 ? "md_gost12_256" : "md_gost12_512");
    ASSERT_NE(md, nullptr);
    for (const Bytes *source : {&data, &ones}) {
      for (size_t n : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 1000u, (1u << 20) + 7}) {
        if (n > source->size()) continue;
        Bytes part(source->begin(), source->begin() + n);
        uint8_t engine[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        ASSERT_EQ(EVP_Digest(part.data(), n, engine, &len, md, nullptr), 1);
        ASSERT_EQ(len, size);
        EXPECT_EQ(ours_hex(size, part), hex(engine, len)) << size << " " << n;
      }
    }
  }
}

TEST(Gost3411_2012, PiecewiseEqualsOneShot) {
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 73 + 5);
  for (unsigned size : {32u, 64u}) {
    const std::string whole = ours_hex(size, data);
    // Pieces of every length from 1 to 70, so pending bytes meet every block boundary.
    for (size_t piece = 1; piece <= 70; ++piece) {
      Gost3411_2012Ctx ctx;
      Gost3411_2012Init(ctx, size);
      for (size_t at = 0; at < data.size(); at += piece)
        Gost3411_2012Update(ctx, data.data() + at, std::min(piece, data.size() - at));
      uint8_t out[64];
      Gost3411_2012Final(ctx, out);
      EXPECT_EQ(hex(out, size), whole) << size << " " << piece;
    }
  }
}

}  // namespace
}  // namespace crypto_test
