// Events per second of the event log under 8 threads, and loopback TCP throughput of
// ZSOCK_safewrite / ZSOCK_saferead.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "zcom_log.h"
#include "zcom_sock.h"

namespace {

// The function-local static runs its initialiser once per process, and C++ makes that safe under
// concurrent first calls. The 1-thread and 8-thread runs therefore log into the same temporary
// folder.
std::string &log_folder() {
  static std::string folder = [] {
    char tmpl[] = "/tmp/zv_bench_log_XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return folder;
}

void BM_LogEvent(benchmark::State &state) {
  // Only thread 0 sets up the logger. The library holds the threads at the start of the timed loop
  // until all have arrived, so none logs before this is done.
  if (state.thread_index() == 0) {
    std::string prefix = log_folder() + "/bench";
    const char *headers[] = {"Date,Time,Host,Module,Severity,Code,Text"};
    ZLOG_SetLogParam(prefix.c_str(), 4, 0, 1, headers, "bench", 100, 1, 1, ',');
  }
  int i = 0;
  for (auto _ : state) {
    ResultCode rc = ZLOG_Event(nullptr, 2, 0xE0640009, "event %d of thread %d, with a comma", i++,
                               state.thread_index());
    if (rc != 0) state.SkipWithError("ZLOG_Event failed");
  }
  // Each thread reports its own count and the library adds them up. With UseRealTime the rate is
  // total events per wall-clock second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEvent)->Threads(1)->Threads(8)->UseRealTime();

// A connected loopback TCP pair.
bool tcp_pair(int &a, int &b) {
  int srv = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname below
  // reads it back for the connect.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(srv, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return false;
  socklen_t len = sizeof sa;
  getsockname(srv, reinterpret_cast<sockaddr *>(&sa), &len);
  listen(srv, 1);
  // Connecting before accept works on one thread because the kernel completes the handshake into
  // the listen backlog.
  if (ZSOCK_Connect(&a, "127.0.0.1", ntohs(sa.sin_port), 1) != ZS_SOCK_OK) return false;
  b = accept(srv, nullptr, nullptr);
  close(srv);
  return b >= 0;
}

// The writer sends chunks with ZSOCK_safewrite while a reader thread takes them with
// ZSOCK_saferead, so the figure is the streaming rate through both calls.
void BM_SafeWriteRead(benchmark::State &state) {
  const int chunk = static_cast<int>(state.range(0));
  int a = -1, b = -1;
  if (!tcp_pair(a, b)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  std::vector<char> out(chunk, 'x');
  int64_t received = 0;
  // Only the reader writes the received count, and it stops at the first read that is not a full
  // chunk.
  std::thread reader([&] {
    std::vector<char> in(chunk);
    while (ZSOCK_saferead(b, in.data(), chunk, 5) == chunk) received += chunk;
  });
  for (auto _ : state) {
    if (ZSOCK_safewrite(a, out.data(), chunk, 5) != chunk) {
      state.SkipWithError("write failed");
      break;
    }
  }
  // The half-close ends the stream after the queued data, which lets the reader's loop finish. The
  // join must come before the count is read below.
  shutdown(a, SHUT_WR);
  reader.join();
  if (received != state.iterations() * static_cast<int64_t>(chunk))
    state.SkipWithError("reader lost bytes");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk));
  ZMSTACK_Clear(3);
  close(a);
  close(b);
}
BENCHMARK(BM_SafeWriteRead)->Arg(4 << 10)->Arg(256 << 10)->Arg(8 << 20)->UseRealTime();

}  // namespace
