// First and idle MAPI folder synchronisation passes (profile type "EX") of one store folder
// of N messages of 4 KB (messages per second, peak memory). Each run is a process from start
// to end doing what the program does at each start for the profile (logon, association,
// folder set-up, users prepared) and one SyncFolder of INBOX; the figures are medians of
// the rounds. Usage: bench_mapisess [messages [rounds]]  (default 1,000 and 5 rounds).
// The SMTP session's passes over the same messages from Dovecot: bench/sync (bench_sync).
// For profiling one pass: bench_mapisess --fill HOME N, then MAPIX_HOME=HOME
// bench_mapisess --pass DIR (DIR holding tmrdrq.cfg and Main.cfg as main() writes them).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backends/mapi/mpinit.h"
#include "backends/mapisess/mapi_sess.h"
#include "child_process.h"
#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/text/mailbox_names.h"
#include "helper/mapi_fixture_home.h"
#include "mapi/mapi_tags.h"
#include "store/imap_store.h"
#include "zcom_base.h"

namespace {

void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string body_of(int i) {
  std::string body;
  while (body.size() < 4096 - 200)
    body += "The quick brown fox jumps over the lazy dog, message " + std::to_string(i) + ".\r\n";
  return body;
}

// N messages of about 4 KB in Alice's receive folder.
bool fill(const std::string &home, int n) {
  FixtureHome fx;
  if (fx.make(home) != S_OK) return false;
  ::setenv("MAPIX_HOME", home.c_str(), 1);
  mapiwrap::mpinit init(MAPI_MULTITHREAD_NOTIFICATIONS);
  IMAPISession *session = nullptr;
  if (MAPILogonEx(0, const_cast<char *>("Main"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION,
                  &session) != S_OK)
    return false;
  IMsgStore *store = nullptr;
  IMAPIFolder *inbox = nullptr;
  bool ok = open_store_by_name(session, "Mailbox - Alice", &store) == S_OK &&
            open_receive_folder(store, &inbox) == S_OK;
  for (int i = 1; ok && i <= n; ++i) {
    IMessage *m = nullptr;
    if (inbox->CreateMessage(nullptr, 0, &m) != S_OK) return false;
    const std::string subject = "bench " + std::to_string(i), body = body_of(i);
    SPropValue v[5]{};
    const char *texts[] = {subject.c_str(), body.c_str(), "Bob Jones", "bob@test.local", "SMTP"};
    const ULONG tags[] = {PR_SUBJECT_A, PR_BODY_A, PR_SENDER_NAME_A, PR_SENDER_EMAIL_ADDRESS_A,
                          PR_SENDER_ADDRTYPE_A};
    for (int k = 0; k < 5; ++k) {
      v[k].ulPropTag = tags[k];
      v[k].Value.lpszA = const_cast<char *>(texts[k]);
    }
    ok = m->SetProps(5, v, nullptr) == S_OK && m->SaveChanges(0) == S_OK;
    m->Release();
  }
  if (inbox) inbox->Release();
  if (store) store->Release();
  session->Logoff(0, 0, 0);
  session->Release();
  return ok;
}

// The gateway's side, run as its own process.
int gateway_pass(const std::string &dir) {
  std::strcpy(gw::g_confpath, (dir + "/tmrdrq.cfg").c_str());
  mapiwrap::mpinit init(MAPI_MULTITHREAD_NOTIFICATIONS);
  auto cfg = std::make_unique<CfgParams>();
  if (cfg->status != 0) return 2;
  set_store_root(cfg->users_folder);
  uint32_t rc = 0;
  {
    MAPISess sess(cfg.get());
    if (sess.status != 0 || sess.AssociateUsersWithStores() != 0 || sess.SyncFolders() != 0 ||
        sess.PrepareUsers() != 0)
      return 3;
    rc = sess.SyncFolder(cfg->users_folder + "alice@test.local/INBOX");
  }
  clear_glelist();
  return rc == 0 ? 0 : 4;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--pass") == 0) return gateway_pass(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--fill") == 0)
    return fill(argv[2], std::atoi(argv[3])) ? 0 : 1;
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char tmpl[] = "/tmp/bench_mapisessXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string base = tmpl, home = base + "/mapix";
  if (!fill(home, n)) {
    std::fprintf(stderr, "could not fill the store\n");
    return 1;
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  std::vector<double> first, idle, peak_first, peak_idle;
  for (int r = 0; r < rounds; ++r) {
    const std::string dir = base + "/gw" + std::to_string(r);
    std::filesystem::create_directories(dir);
    write_text(dir + "/tmrdrq.cfg", "[Log]\nFileName=" + dir +
                                        "/log/\ndbglvl=0\n[Init]\n"
                                        "profile=Main\nprofile_type=EX\nroot_dir=" +
                                        dir +
                                        "/store\n"
                                        "[TmrSmime]\nInputMessageFlags|U=0\n");
    write_text(dir + "/Main.cfg", "");
    run_figures f = run_process({self, "--pass", dir});
    first.push_back(f.seconds);
    peak_first.push_back(f.peak);
    f = run_process({self, "--pass", dir});
    idle.push_back(f.seconds);
    peak_idle.push_back(f.peak);
    std::fprintf(stderr, "round %d: first %.3f s, idle %.3f s\n", r + 1, first.back(), idle.back());
  }
  std::printf(
      "%d store messages of 4 KB; medians of %d rounds, each run a process from start "
      "to end\n",
      n, rounds);
  std::printf("%-22s %10s %12s %10s\n", "", "seconds", "messages/s", "peak KiB");
  auto row = [&](const char *name, const std::vector<double> &t, const std::vector<double> &p) {
    std::printf("%-22s %10.3f %12.0f %10.0f\n", name, median(t), n / median(t), median(p));
  };
  row("MAPI first pass", first, peak_first);
  row("MAPI idle pass", idle, peak_idle);
  std::filesystem::remove_all(base);
  return 0;
}
