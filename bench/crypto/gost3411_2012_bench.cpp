// GOST R 34.11-2012 (256 bits) of 1 MB: our own table-driven code beside the engine's
// md_gost12_256 through EVP_Digest. Counter: MB per second.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "capi/gost_engine.h"
#include "gost3411_2012.h"

namespace {

constexpr size_t kSize = size_t(1) << 20;

// The choice is a template argument, so it is settled at compile time and adds no branch to the
// timed loop.
template <bool own>
void digest_loop(benchmark::State &state) {
  std::vector<uint8_t> in(kSize);
  uint32_t x = 1;
  // A fixed seed gives both variants the same input. The top byte is taken because the low bits of
  // such a generator repeat quickly; the first x is 1103527590, which gives byte 65.
  for (auto &b : in) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  const EVP_MD *md = nullptr;
  if (!own) {
    // The engine has to be loaded before the name lookup, which finds its digest only once it is
    // registered. Both happen before the timing.
    if (!zv::capi::ensure_gost_engine() || !(md = EVP_get_digestbyname("md_gost12_256"))) {
      state.SkipWithError("no engine digest");
      return;
    }
  }
  uint8_t out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned n = 0;
    if (own)
      Gost3411_2012Digest(32, in.data(), in.size(), out);
    else if (EVP_Digest(in.data(), in.size(), out, &n, md, nullptr) != 1)
      state.SkipWithError("digest failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Gost3411_2012_Own(benchmark::State &state) { digest_loop<true>(state); }
void BM_Gost3411_2012_Engine(benchmark::State &state) { digest_loop<false>(state); }

BENCHMARK(BM_Gost3411_2012_Own)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gost3411_2012_Engine)->Unit(benchmark::kMillisecond);

}  // namespace
