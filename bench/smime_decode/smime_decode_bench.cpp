// Opening a signed and encrypted package of about 1 KB, 1 MB and 20 MB: latency of
// MHA_decode_init + extract + final, and beside it `openssl cms -decrypt` on the same package
// in the same run (the ratio is reported as a counter). Peak resident memory of the process
// is reported too; run one size at a time for a meaningful peak:
//   bench_smime_decode --benchmark_filter=Decode/1024$
//   bench_smime_decode --benchmark_filter=Decode/20971520
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "smime_fixture.h"
#include "tmrsmime.h"

namespace {

using smime_test::Items;
using smime_test::SmimeUser;

SmimeUser &user() {
  static std::unique_ptr<SmimeUser> u = std::make_unique<SmimeUser>();
  return *u;
}

std::string package_of(size_t size) {
  std::string data(size, '\0');
  uint32_t state = 7;
  for (char &c : data) c = char((state = state * 1103515245u + 12345u) >> 24);
  Items items;
  items.begin();
  smime_test::standard_headers(items);
  items.attachment("data.bin", data, 1).body("bench").end();
  int rc = -1;
  std::string pkg = user().encode(items, MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA, &rc);
  return rc == 0 ? pkg : std::string();
}

int decode_once(std::string &pkg) {
  MHA_SMIME m{};
  m.Data = reinterpret_cast<BYTE *>(pkg.data());
  m.Length = DWORD(pkg.size());
  int flags = 0;
  MHA_RESULT *r = nullptr;
  int rc = MHA_decode_init(user().ctx, &m, &flags, &r, nullptr);
  MHA_OBJECT *o = nullptr;
  while (MHA_decode_extract(user().ctx, &o) == 0 && o != nullptr) MHA_object_free(user().ctx, o);
  MHA_decode_final(user().ctx);
  if (rc == 0 || rc == 1) MHA_result_free(user().ctx, r);
  return rc;
}

double openssl_seconds(const std::string &path) {
  auto &pki = crypto_test::Pki::get();
  std::string cmd = "openssl cms -decrypt -engine gost -in " + path + " -recip " +
                    pki.pem("alice") + " -inkey " + pki.key("alice") + " -out " + path +
                    ".plain 2>/dev/null >/dev/null";
  auto t0 = std::chrono::steady_clock::now();
  int rc = pki.sh(cmd);
  auto t1 = std::chrono::steady_clock::now();
  return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

void Decode(benchmark::State &state) {
  std::string pkg = package_of(size_t(state.range(0)));
  if (pkg.empty()) {
    state.SkipWithError("encode failed");
    return;
  }
  double ours = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (decode_once(pkg) != 0) {
      state.SkipWithError("decode failed");
      return;
    }
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
  }
  std::string path = user().ws.file("bench.p7m");
  std::ofstream(path, std::ios::binary).write(pkg.data(), std::streamsize(pkg.size()));
  double theirs = openssl_seconds(path);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(int64_t(pkg.size()) * runs);
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
  state.counters["openssl_decrypt_s"] = theirs;
  if (theirs > 0 && runs > 0) state.counters["ours_over_openssl"] = (ours / runs) / theirs;
}

BENCHMARK(Decode)->Arg(1024)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
