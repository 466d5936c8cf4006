// GOST 28147-89 cipher feedback decryption with key meshing (CryptoPro-A parameter set) of 1 MB:
// our own table-driven code beside the engine's cipher, both through the interface the
// envelope opening uses. Counter: MB per second.
#include <benchmark/benchmark.h>
#include <openssl/objects.h>

#include <cstdint>
#include <vector>

#include "capi/gost89_decrypt.h"

namespace {

constexpr size_t kSize = size_t(1) << 20;

template <bool own>
void decrypt_loop(benchmark::State &state) {
  std::vector<uint8_t> in(kSize), out(kSize);
  uint32_t x = 1;
  for (auto &b : in) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  const uint8_t key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const uint8_t iv[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  const int set = NID_id_Gost28147_89_CryptoPro_A_ParamSet;
  for (auto _ : state) {
    bool ok = own ? zv::capi::gost89_cfb_decrypt(set, key, iv, in.data(), out.data(), kSize)
                  : zv::capi::gost89_cfb_decrypt_engine(set, key, iv, in.data(), out.data(), kSize);
    if (!ok) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Gost89Cfb_Own(benchmark::State &state) { decrypt_loop<true>(state); }
void BM_Gost89Cfb_Engine(benchmark::State &state) { decrypt_loop<false>(state); }

BENCHMARK(BM_Gost89Cfb_Own)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gost89Cfb_Engine)->Unit(benchmark::kMillisecond);

}  // namespace
