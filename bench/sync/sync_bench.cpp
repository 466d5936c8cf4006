// First and idle synchronisation passes of one IMAP folder from Dovecot (messages per
// second, peak memory), beside mbsync (isync) copying the same folder to a Maildir, with the
// ratio. Both sides run as processes timed from start to end, in interleaved rounds; the
// figures are medians. Usage: bench_sync [messages [rounds]]  (default 1,000 and 5 rounds;
// 10,000 takes 3). Needs root (a private network namespace for the standard ports). Rates
// are wall-clock: the server's work counts for both.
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

#include "backends/sess/smtp_sess.h"
#include "child_process.h"
#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/text/mailbox_names.h"
#include "peers.h"
#include "store/imap_store.h"
#include "zcom_base.h"

namespace {

const char kPassword[] = "bench-pw";

std::string message(int i) {
  std::string head = "From: bob@test.local\r\nTo: alice@test.local\r\nSubject: bench " +
                     std::to_string(i) + "\r\nMessage-ID: <b" + std::to_string(i) +
                     "@test>\r\nDate: Mon, 4 Mar 2024 10:00:00 +0300\r\n\r\n";
  std::string body;
  while (head.size() + body.size() < 4096 - 80)
    body += "The quick brown fox jumps over the lazy dog, message " + std::to_string(i) + ".\r\n";
  return head + body;
}

void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The gateway's side, run as its own process, as the program starts: the start-up
// synchronisation (the folder mirror, with the store loading beside it), the users'
// preparation's store load (what is left of it), and one synchronisation of INBOX.
int gateway_pass(const std::string &dir) {
  std::strcpy(gw::g_confpath, (dir + "/tmrdrq.cfg").c_str());
  auto cfg = std::make_unique<CfgParams>();
  if (cfg->status != 0 || cfg->users.empty()) return 2;
  UserParams &user = cfg->users.front();
  user.password = kPassword;
  set_store_root(cfg->users_folder);
  SMTPSess sess(cfg.get());
  const std::string root = cfg->users_folder + user.email;
  std::filesystem::create_directories(root);
  const double t0 = now();
  if (sess.SyncFolders() != 0) return 3;
  const double t1 = now();
  if (ZV_FAILED(sess.PrepareUser(root))) return 5;
  const double t2 = now();
  const uint32_t rc = sess.SyncFolderImap(user, root + "/INBOX");
  const double t3 = now();
  clear_glelist();
  // Where a pass's time goes, when asked for (BENCH_SYNC_PHASES names a file to append to).
  if (const char *phases = std::getenv("BENCH_SYNC_PHASES")) {
    std::ofstream out(phases, std::ios::app);
    out << "mirror and store load " << t1 - t0 << " s, rest of the load " << t2 - t1
        << " s, folder pass " << t3 - t2 << " s\n";
  }
  // Where its memory is, when asked for (BENCH_SYNC_SMAPS names a file to append the
  // process's mappings to at the end of the pass, for a per-library count of resident pages).
  if (const char *smaps = std::getenv("BENCH_SYNC_SMAPS")) {
    std::ifstream in("/proc/self/smaps");
    std::ofstream out(smaps, std::ios::app);
    out << "== pass " << getpid() << "\n" << in.rdbuf();
  }
  return rc == 0 ? 0 : 4;
}

void gateway_config(const std::string &dir) {
  std::filesystem::create_directories(dir);
  write_text(dir + "/tmrdrq.cfg", "[Log]\nFileName=" + dir +
                                      "/log/\ndbglvl=0\n[Init]\nprofile=work\n"
                                      "profile_type=SMTP\nroot_dir=" +
                                      dir + "/store\n[TmrSmime]\nInputMessageFlags|U=0\n");
  write_text(dir + "/work.cfg",
             "[Users]\nnum=1\n[user0]\nconntype=IMAP\nserver=127.0.0.1\n"
             "email=alice@test.local\npassword=x\nport=143\nusetlsin=0\n");
}

void mbsync_config(const std::string &dir) {
  const std::string md = dir + "/maildir";
  std::filesystem::create_directories(md);
  write_text(dir + "/mbsyncrc",
             "IMAPAccount bench\nHost 127.0.0.1\nPort 143\nUser alice@test.local\nPass " +
                 std::string(kPassword) +
                 "\nSSLType None\nAuthMechs LOGIN\n\n"
                 "IMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " +
                 md + "/\nInbox " + md +
                 "/INBOX\n\nChannel bench\nFar :remote:\nNear :local:\n"
                 "Patterns INBOX\nCreate Near\nSyncState *\n");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct side {
  std::vector<double> first, idle, peak_first, peak_idle;
};

// A command line split at spaces (for the profiling prefix).
std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The median's row of one side.
void print_row(const char *name, int n, const std::vector<double> &t, const std::vector<double> &p) {
  std::printf("%-22s %10.3f %12.0f %10.0f\n", name, median(t), n / median(t), median(p));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--pass") == 0) return gateway_pass(argv[2]);
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : (n >= 10000 ? 3 : 5);
  std::string why;
  if (!peers::enter_private_netns(why)) {
    std::fprintf(stderr, "skipped: %s\n", why.c_str());
    return 0;
  }
  peers::ca_dir();
  peers::Dovecot dv(kPassword);
  if (!dv.ok()) return 1;
  for (int i = 1; i <= n; ++i) dv.put_message("b" + std::to_string(i), message(i));
  const std::string self = std::filesystem::canonical("/proc/self/exe");

  // BENCH_SYNC_BASELINE names another build of this benchmark: its gateway pass runs in the
  // same rounds (first and idle, on its own store) for a before/after comparison.
  // BENCH_SYNC_PROFILE is a command prefix (full path first, e.g. "/usr/bin/perf record -g
  // -o f"): after the last round the gateway's idle pass runs once more under it, untimed.
  // BENCH_SYNC_PROFILE_MBSYNC does the same for mbsync's idle run, so both can be put side
  // by side.
  const char *baseline = std::getenv("BENCH_SYNC_BASELINE");
  const char *profile = std::getenv("BENCH_SYNC_PROFILE");
  const char *profile_mbsync = std::getenv("BENCH_SYNC_PROFILE_MBSYNC");
  side gwy, mbs, base;
  for (int r = 0; r < rounds; ++r) {
    peers::TempDir scratch;
    const std::string gdir = scratch.path() + "/gateway", mdir = scratch.path() + "/mbsync";
    gateway_config(gdir);
    mbsync_config(mdir);
    const std::vector<std::string> gcmd = {self, "--pass", gdir};
    const std::vector<std::string> mcmd = {"/usr/bin/mbsync", "-q", "-c", mdir + "/mbsyncrc", "-a"};
    // Interleaved, each side first in every other round; a pause before each idle run keeps
    // mbsync from waiting out its Maildir timestamp second (and is the same for both).
    auto one = [&](side &s, const std::vector<std::string> &cmd) {
      run_figures f = run_process(cmd);
      s.first.push_back(f.seconds);
      s.peak_first.push_back(f.peak);
      usleep(1100 * 1000);
      f = run_process(cmd);
      s.idle.push_back(f.seconds);
      s.peak_idle.push_back(f.peak);
    };
    const std::string bdir = scratch.path() + "/baseline";
    if (baseline) gateway_config(bdir);
    const std::vector<std::string> bcmd = {baseline ? baseline : "", "--pass", bdir};
    if (r % 2 == 0) {
      one(gwy, gcmd);
      if (baseline) one(base, bcmd);
      one(mbs, mcmd);
    } else {
      one(mbs, mcmd);
      if (baseline) one(base, bcmd);
      one(gwy, gcmd);
    }
    std::fprintf(stderr, "round %d: gateway %.3f/%.3f s, mbsync %.3f/%.3f s\n", r + 1,
                 gwy.first.back(), gwy.idle.back(), mbs.first.back(), mbs.idle.back());
    if (baseline)
      std::fprintf(stderr, "round %d: baseline %.3f/%.3f s\n", r + 1, base.first.back(),
                   base.idle.back());
    if (profile && r + 1 == rounds) {
      std::vector<std::string> cmd = words(profile);
      cmd.insert(cmd.end(), gcmd.begin(), gcmd.end());
      run_process(cmd);
    }
    if (profile_mbsync && r + 1 == rounds) {
      std::vector<std::string> cmd = words(profile_mbsync);
      cmd.insert(cmd.end(), mcmd.begin(), mcmd.end());
      run_process(cmd);
    }
  }

  std::printf(
      "%d messages of 4 KB, plain IMAP on loopback; medians of %d interleaved rounds,\n"
      "each run a process from start to end\n",
      n, rounds);
  std::printf("%-22s %10s %12s %10s\n", "", "seconds", "messages/s", "peak KiB");
  auto row = [&](const char *name, const std::vector<double> &t, const std::vector<double> &p) {
    print_row(name, n, t, p);
  };
  row("gateway first pass", gwy.first, gwy.peak_first);
  row("gateway idle pass", gwy.idle, gwy.peak_idle);
  row("mbsync first run", mbs.first, mbs.peak_first);
  row("mbsync idle run", mbs.idle, mbs.peak_idle);
  if (baseline) {
    row("baseline first pass", base.first, base.peak_first);
    row("baseline idle pass", base.idle, base.peak_idle);
  }
  std::printf("ratio gateway/mbsync (messages/s): first %.2f, idle %.2f; peak memory %.2f\n",
              median(mbs.first) / median(gwy.first), median(mbs.idle) / median(gwy.idle),
              median(gwy.peak_first) / median(mbs.peak_first));
  return 0;
}
