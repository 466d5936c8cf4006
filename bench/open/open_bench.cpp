// The cost of opening: serving 100 protected messages of about 100 KB (signed and encrypted
// with GOST keys) the way FETCH reads them (folder lock, whole file, InProc on the read pass)
// beside serving the same messages stored in clear through the same path.
//   build/bench/open/bench_open
// The "ratio" counter of BM_OpenVersusClear is protected time / clear time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <random>
#include <vector>

#include "core/open/openctx.h"
#include "open_fixture.h"
#include "support/scratch.h"

using namespace open_test;

namespace {

constexpr int kMessages = 100;

struct Corpus {
  Gateway gw;
  std::vector<imapmes> protected_messages, clear_messages;
  std::string protected_folder, clear_folder;

  Corpus() {
    protected_folder = gw.folder(kBob, "INBOX");
    clear_folder = gw.folder(kBob, "Drafts");
    std::mt19937 random(7);
    for (int i = 0; i < kMessages; ++i) {
      Plain plain;
      plain.body = "Message " + std::to_string(i) + "\r\n" + std::string(2000, 'x') + "\r\n";
      std::string data(72 * 1024, '\0');
      for (char &c : data) c = char(random());
      plain.files = {{"data" + std::to_string(i) + ".bin", data, ""}};
      const std::string name = "m" + std::to_string(i);
      protected_messages.push_back(gw.store(
          protected_folder, name, gw.protected_mime(kAlice, kBob, plain, 3), 0, uint32_t(i + 1)));
      clear_messages.push_back(
          gw.store(clear_folder, name, gw.plain_mime(kAlice, kBob, plain), 0, uint32_t(i + 1)));
    }
    load_mailbox(protected_folder);
    load_mailbox(clear_folder);
  }
};

Corpus &corpus() {
  static Corpus c;
  return c;
}

// One FETCH BODY[] of each message: the text served (cleartext or stored text) in bytes.
size_t serve_all(const std::string &folder, std::vector<imapmes> &records) {
  size_t served = 0;
  for (imapmes &r : records) {
    syncmbox lock(folder);
    std::string text = zvtest::slurp(r.pathname()), decoded;
    InProc(text, decoded, &r, 0);
    served += decoded.empty() ? text.size() : decoded.size();
  }
  return served;
}

void BM_OpenProtected(benchmark::State &state) {
  Corpus &c = corpus();
  for (auto _ : state)
    benchmark::DoNotOptimize(serve_all(c.protected_folder, c.protected_messages));
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_OpenProtected)->Unit(benchmark::kMillisecond);

void BM_ReadClear(benchmark::State &state) {
  Corpus &c = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(serve_all(c.clear_folder, c.clear_messages));
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadClear)->Unit(benchmark::kMillisecond);

double thread_cpu_s() {
  struct timespec t {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Wall and CPU time: on a shared machine the CPU time is the steadier figure.
void BM_OpenVersusClear(benchmark::State &state) {
  Corpus &c = corpus();
  double protected_s = 0, clear_s = 0, protected_cpu = 0, clear_cpu = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = thread_cpu_s();
    benchmark::DoNotOptimize(serve_all(c.protected_folder, c.protected_messages));
    double c1 = thread_cpu_s();
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(serve_all(c.clear_folder, c.clear_messages));
    double c2 = thread_cpu_s();
    auto t2 = std::chrono::steady_clock::now();
    protected_s += std::chrono::duration<double>(t1 - t0).count();
    clear_s += std::chrono::duration<double>(t2 - t1).count();
    protected_cpu += c1 - c0;
    clear_cpu += c2 - c1;
  }
  const double per_msg = 1000.0 / double(state.iterations() * kMessages);
  state.counters["protected_ms_per_msg"] = protected_s * per_msg;
  state.counters["clear_ms_per_msg"] = clear_s * per_msg;
  state.counters["protected_cpu_ms_per_msg"] = protected_cpu * per_msg;
  state.counters["clear_cpu_ms_per_msg"] = clear_cpu * per_msg;
  state.counters["ratio"] = clear_s > 0 ? protected_s / clear_s : 0;
  state.counters["ratio_cpu"] = clear_cpu > 0 ? protected_cpu / clear_cpu : 0;
}
BENCHMARK(BM_OpenVersusClear)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
