// Local IMAP server figures: SELECT of a 10,000-message mailbox and LIST over 1,000 folders,
// through the real listener on loopback, plus the load of that mailbox into the registry.
// Peak memory (VmHWM) is reported as a counter. Run: build/bench/imap/bench_imap
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "loopback_lines.h"
#include "peak_memory.h"
#include "servers/imap/imap_server.h"
#include "store/imap_store.h"
#include "zcom_base.h"

namespace fs = std::filesystem;

namespace {

// INBOX gets UIDs 1 to kMessages, and write_attr derives the next UID from the same number.
constexpr int kMessages = 10000;
constexpr int kFolders = 1000;
const char *const kUser = "bench@test.local";

// Creates the folder with its parents and writes its attr file. The nuid value is 10001, one past
// the highest UID in INBOX; the empty folders get the same value.
void write_attr(const fs::path &folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "attr") << "[status]\ndeleted|U=0\n[uids]\nnuid|U=" << kMessages + 1
                                 << "\nuidv|U=1\n";
}

struct Fixture {
  fs::path root;
  std::string users;
  uint16_t port = 0;
  CfgParams *cfg = nullptr;

  // The listener stops first, then open sessions get up to 5 seconds (50 waits of 100 ms) to end.
  // The files go last, so that a session still finishing does not lose them.
  ~Fixture() {
    ZSOCK_SetStop();
    ZSOCK_StopServer(&gw::g_imap_listen);
    for (int i = 0; i < 50 && gw::g_imap_sessions.load() > 0; ++i) ::usleep(100000);
    fs::remove_all(root);
  }

  // All mail is on disk before load_user_store reads the user's folder, and the listener starts
  // last, so no client can meet a half-loaded mailbox.
  Fixture() {
    root = fs::temp_directory_path() / ("imapbench" + std::to_string(getpid()));
    users = (root / "users").string() + "/";
    const fs::path user = root / "users" / kUser;
    const fs::path inbox = user / "INBOX";
    write_attr(inbox);
    for (int i = 1; i <= kMessages; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "m%06d.eml", i);
      const std::string eml = (inbox / name).string();
      std::ofstream(eml) << "Subject: " << i << "\r\n\r\nbody\r\n";
      // Each message has a .hdr file beside it with its UID and flags. Every third message gets
      // flags 0 and the others 2: messages 1 and 2 have 2, message 3 has 0.
      std::ofstream(eml + ".hdr") << "[Message]\npathname|S=" << eml
                                  << "\nInternalDate|S=17-Dec-2026 02:00:00 -0000\nsize|U=20\nuid|U="
                                  << i << "\nflags|U=" << (i % 3 ? 2 : 0) << "\n";
    }
    for (const char *s : {"Sent", "Drafts", "Deleted", "Junk"}) write_attr(user / s);
    // Spreads the folders 50 to a parent, f0 to f19: number 123 becomes f2/g123. LIST therefore
    // has to walk a tree and not one flat level.
    for (int i = 0; i < kFolders; ++i)
      write_attr(user / ("f" + std::to_string(i / 50)) / ("g" + std::to_string(i)));
    cfg = new CfgParams;
    ZMSTACK_Clear(3);
    cfg->users_folder = users;
    cfg->timeout = 15;
    g_pCfg = cfg;
    load_user_store(user.string());
    // Tries up to 100 ports and keeps the first on which the listener starts; port stays 0 if none
    // does.
    for (uint16_t p = 20143; p < 20243; ++p) {
      if (!ZV_FAILED(ZSOCK_StartServer(&gw::g_imap_listen, p, 1, "127.0.0.1", RQIMAP_OnAccept))) {
        port = p;
        break;
      }
    }
  }
};

// Built on the first call, which the benchmarks make before their loop, so creating the files is
// not timed.
Fixture &fixture() {
  static Fixture f;
  return f;
}

class Client {
 public:
  // Reads the server's greeting first; otherwise run() would count it in the reply to the first
  // command.
  explicit Client(uint16_t port) : conn_(port) { conn_.line(); }
  // Sends a command and reads up to its tagged reply; returns the bytes received.
  size_t run(const std::string &tag, const std::string &command) {
    conn_.send(tag + " " + command + "\r\n");
    size_t total = 0;
    for (;;) {
      const std::string l = conn_.line();
      total += l.size();
      // line() returns an empty string when the connection closes, so this test keeps the loop
      // from running forever. The total leaves out the CRLFs, which line() has already removed.
      if (l.empty() || l.rfind(tag + " ", 0) == 0) return total;
    }
  }

 private:
  LoopbackLines conn_;
};

void BM_FillMailbox10000(benchmark::State &state) {
  const std::string inbox = fixture().users + kUser + "/INBOX";
  for (auto _ : state) {
    // A new box each time makes every iteration load the mailbox from nothing.
    imapbox box;
    benchmark::DoNotOptimize(box.fill(inbox));
  }
  // The peak belongs to the whole process and never falls, so it includes the fixture and any
  // benchmark that ran earlier.
  state.counters["peak_KiB"] = peak_kib();
}

void BM_Select10000(benchmark::State &state) {
  Client c(fixture().port);
  // Login happens once, outside the timing; the loop then repeats SELECT on the same connection.
  c.run("l", std::string("LOGIN ") + kUser + " pw");
  for (auto _ : state) benchmark::DoNotOptimize(c.run("s", "SELECT INBOX"));
  state.counters["peak_KiB"] = peak_kib();
}

void BM_List1000(benchmark::State &state) {
  Client c(fixture().port);
  c.run("l", std::string("LOGIN ") + kUser + " pw");
  size_t bytes = 0;
  // Holds the size of the latest reply only, not a sum over the iterations.
  for (auto _ : state) bytes = c.run("s", "LIST \"\" *");
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["peak_KiB"] = peak_kib();
}

BENCHMARK(BM_FillMailbox10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Select10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_List1000)->Unit(benchmark::kMillisecond);

}  // namespace
