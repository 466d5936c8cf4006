// Messages per second of UID FETCH (IMAPCLI) and RETR (POP3CLI) from Dovecot for 1,000
// messages of 4 KB, plain and over TLS, beside python's imaplib and poplib doing the same
// download in the same run. Rates are wall-clock (the server's work counts for both). Needs root (a private network namespace for the standard ports).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "backends/imapcli.h"
#include "backends/pop3cli.h"
#include "peers.h"

using namespace zvcli;

namespace {

// The mailbox is filled with this many messages and the same number drives the fetch loops, the
// python script's argument and the item counts. The loops address messages as 1 to kMessages, so
// changing how the mailbox is filled would break them.
constexpr int kMessages = 1000;
const char kPassword[] = "bench-pw";
peers::Dovecot *g_dovecot = nullptr;
// Filled by RateReporter while the benchmarks run and read by main afterwards. The keys are full
// benchmark names, with the suffix the library adds for the kind of time used.
std::map<std::string, double> g_rates;  // name -> messages per second

// Lines are added until head and body reach 4016 bytes. A line is at most 60 bytes for i up to
// 1000, so the result stays below 4096: the last line starts at 4015 at the latest and ends by
// 4075.
std::string message(int i) {
  std::string head = "From: bob@test.local\r\nTo: alice@test.local\r\nSubject: bench " +
                     std::to_string(i) + "\r\n\r\n";
  std::string body;
  while (head.size() + body.size() < 4096 - 80)
    body += "The quick brown fox jumps over the lazy dog, message " + std::to_string(i) + ".\r\n";
  return head + body;
}

// One iteration is a whole session: login, SELECT, a FETCH for each UID and logout, all inside the
// timing. Mode 0 is registered as plain and 2 as TLS, both on port 143.
void imap_fetch(benchmark::State &state, int mode) {
  for (auto _ : state) {
    IMAPCLI cli("localhost", peers::kUser, kPassword, 143, 30, 20 << 20, mode, nullptr);
    if (cli.start() != 0) {
      state.SkipWithError("login failed");
      return;
    }
    std::vector<std::string> sel;
    cli.select("INBOX", sel);
    for (int uid = 1; uid <= kMessages; ++uid) {
      std::vector<std::string> out;
      // BODY.PEEK reads the message without setting its \Seen flag, so later iterations and the
      // other clients find the mailbox in the same state.
      if (cli.uid("FETCH", std::to_string(uid) + " (BODY.PEEK[])", 4096, out) != 0) {
        state.SkipWithError("fetch failed");
        return;
      }
      std::string body;
      parse_fetch_response(out[0], "BODY[]", body);
      benchmark::DoNotOptimize(body.size());
    }
    cli.quit();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// The POP3 counterpart of imap_fetch. No deletion is requested, so each iteration downloads the
// same messages again.
void pop3_retr(benchmark::State &state, int mode) {
  for (auto _ : state) {
    POP3CLI cli("localhost", peers::kUser, kPassword, 110, 30, 20 << 20, mode, nullptr);
    if (cli.start() != 0) {
      state.SkipWithError("login failed");
      return;
    }
    for (std::uint32_t n = 1; n <= kMessages; ++n) {
      std::uint64_t size = 0;
      const char *data = nullptr;
      std::uint32_t len = 0;
      // The size from LIST is handed to the client before RETR, so each message costs two commands
      // here, and both are timed.
      if (cli.list(n, size) != 0) {
        state.SkipWithError("list failed");
        return;
      }
      cli.set_message_size(size);
      if (cli.retr(n, data, len) != 0) {
        state.SkipWithError("retr failed");
        return;
      }
      benchmark::DoNotOptimize(len);
    }
    cli.quit();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// The script prints its own measured seconds, and that figure is what counts, not the time around
// the process start.
void python_client(benchmark::State &state, const std::string &proto, const std::string &mode) {
  for (auto _ : state) {
    std::string out = peers::run("/usr/bin/python3 " + std::string(ZV_SOURCE_DIR) +
                                 "/bench/clients/py_clients.py " + proto + " " + mode + " " +
                                 std::to_string(kMessages) + " " + peers::kUser + " " +
                                 kPassword);
    double seconds = std::atof(out.c_str());
    // atof gives 0 for output that does not begin with a number, so an error text or no output at
    // all ends here as a failure.
    if (seconds <= 0) {
      state.SkipWithError("python client failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Records the rate of each run for the ratio lines printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Takes the rate before handing the runs on for normal printing. A run without the counter
  // leaves no entry, and a repeated name keeps its latest rate.
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) g_rates[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  std::string why;
  // Without the private namespace the program ends with status 0, so it counts as skipped and not
  // as failed.
  if (!peers::enter_private_netns(why)) {
    std::printf("bench_clients skipped: %s\n", why.c_str());
    return 0;
  }
  peers::ca_dir();
  g_dovecot = new peers::Dovecot(kPassword);
  if (!g_dovecot->ok()) {
    std::printf("Dovecot did not start\n");
    return 1;
  }
  // Names rise with i: message 1 is 1700000001.M1.bench and message 1000 is
  // 1700001000.M1000.bench.
  for (int i = 1; i <= kMessages; ++i)
    g_dovecot->put_message(std::to_string(1700000000 + i) + ".M" + std::to_string(i) + ".bench",
                           message(i));
  // Dovecot indexes new mail on first access: let that happen before anything is timed.
  for (const char *proto : {"imap", "pop3"})
    peers::run("/usr/bin/python3 " + std::string(ZV_SOURCE_DIR) + "/bench/clients/py_clients.py " +
               proto + " plain " + std::to_string(kMessages) + " " + peers::kUser + " " +
               kPassword);
  // Real time is needed because the server works in another process, whose effort this process's
  // CPU time would leave out.
  benchmark::RegisterBenchmark("imap_uid_fetch/plain", imap_fetch, 0)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_uid_fetch/tls", imap_fetch, 2)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imaplib_uid_fetch/plain", python_client, "imap", "plain")
      ->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imaplib_uid_fetch/tls", python_client, "imap", "tls")
      ->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pop3_retr/plain", pop3_retr, 0)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("pop3_retr/tls", pop3_retr, 2)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("poplib_retr/plain", python_client, "pop3", "plain")
      ->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("poplib_retr/tls", python_client, "pop3", "tls")
      ->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char *pairs[][2] = {{"imap_uid_fetch/plain", "imaplib_uid_fetch/plain"},
                            {"imap_uid_fetch/tls", "imaplib_uid_fetch/tls"},
                            {"pop3_retr/plain", "poplib_retr/plain"},
                            {"pop3_retr/tls", "poplib_retr/tls"}};
  // UseRealTime and UseManualTime add "/real_time" and "/manual_time" to the names, so the lookups
  // must add them too. A pair with a side missing, for example through a benchmark filter, prints
  // nothing. With 5000 msg/s against 2500 the ratio is 2.00: above 1 our client is faster.
  for (auto &p : pairs) {
    auto a = g_rates.find(std::string(p[0]) + "/real_time");
    auto b = g_rates.find(std::string(p[1]) + "/manual_time");
    if (a != g_rates.end() && b != g_rates.end() && b->second > 0)
      std::printf("%-22s %8.0f msg/s   python %8.0f msg/s   ratio %.2f\n", p[0], a->second,
                  b->second, a->second / b->second);
  }
  benchmark::Shutdown();
  delete g_dovecot;
  return 0;
}
