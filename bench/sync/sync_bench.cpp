// First and idle synchronisation passes of one IMAP folder from Dovecot (messages per
// second, peak memory), beside mbsync (isync) copying the same folder to a Maildir in one
// run, with the ratio. Usage: bench_sync [messages]  (default 1,000; 10,000 as an option).
// Needs root (a private network namespace for the standard ports). Rates are wall-clock:
// the server's work counts for both.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "backends/sess/smtp_sess.h"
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

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Peak resident memory of this process in KiB since the last reset.
long peak_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
void reset_peak() { write_text("/proc/self/clear_refs", "5"); }

struct run_figures {
  double seconds = 0;
  long peak = 0;
};

// One mbsync run: wall time and its peak memory.
run_figures run_mbsync(const std::string &conf) {
  run_figures f;
  const double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl("/usr/bin/mbsync", "mbsync", "-q", "-c", conf.c_str(), "-a",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  f.seconds = now() - t0;
  f.peak = ru.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "mbsync failed\n");
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::string why;
  if (!peers::enter_private_netns(why)) {
    std::fprintf(stderr, "skipped: %s\n", why.c_str());
    return 0;
  }
  peers::ca_dir();
  peers::Dovecot dv(kPassword);
  if (!dv.ok()) return 1;
  for (int i = 1; i <= n; ++i) dv.put_message("b" + std::to_string(i), message(i));

  peers::TempDir scratch;
  const std::string dir = scratch.path();
  std::strcpy(gw::g_confpath, (dir + "/tmrdrq.cfg").c_str());
  write_text(dir + "/tmrdrq.cfg", "[Log]\nFileName=" + dir +
                                      "/log/\ndbglvl=0\n[Init]\nprofile=work\n"
                                      "profile_type=SMTP\nroot_dir=" +
                                      dir + "/store\n[TmrSmime]\nInputMessageFlags|U=0\n");
  write_text(dir + "/work.cfg",
             "[Users]\nnum=1\n[user0]\nconntype=IMAP\nserver=127.0.0.1\n"
             "email=alice@test.local\npassword=x\nport=143\nusetlsin=0\n");
  auto cfg = std::make_unique<CfgParams>();
  if (cfg->status != 0 || cfg->users.empty()) return 1;
  UserParams &user = cfg->users.front();
  user.password = kPassword;
  set_store_root(cfg->users_folder);
  SMTPSess sess(cfg.get());
  const std::string root = cfg->users_folder + user.email;
  std::filesystem::create_directories(root);
  if (sess.SyncFoldersImap(root, user) != 0) return 1;
  load_user_store(root);

  run_figures first, idle;
  reset_peak();
  double t0 = now();
  uint32_t rc = sess.SyncFolderImap(user, root + "/INBOX");
  first.seconds = now() - t0;
  first.peak = peak_kib();
  reset_peak();
  t0 = now();
  rc |= sess.SyncFolderImap(user, root + "/INBOX");
  idle.seconds = now() - t0;
  idle.peak = peak_kib();
  if (rc != 0) std::fprintf(stderr, "synchronisation failed: 0x%X\n", rc);

  const std::string md = dir + "/maildir";
  std::filesystem::create_directories(md);
  const std::string conf = dir + "/mbsyncrc";
  write_text(conf, "IMAPAccount bench\nHost 127.0.0.1\nPort 143\nUser alice@test.local\nPass " +
                       std::string(kPassword) +
                       "\nSSLType None\nAuthMechs LOGIN\n\n"
                       "IMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " +
                       md + "/\nInbox " + md +
                       "/INBOX\n\nChannel bench\nFar :remote:\nNear :local:\n"
                       "Patterns INBOX\nCreate Near\nSyncState *\n");
  const run_figures mfirst = run_mbsync(conf);
  const run_figures midle = run_mbsync(conf);

  std::printf("%d messages of 4 KB, plain IMAP on loopback\n", n);
  std::printf("%-28s %12s %14s %12s\n", "", "seconds", "messages/s", "peak KiB");
  auto row = [&](const char *name, const run_figures &f) {
    std::printf("%-28s %12.3f %14.0f %12ld\n", name, f.seconds, n / f.seconds, f.peak);
  };
  row("gateway first pass", first);
  row("gateway idle pass", idle);
  row("mbsync first run", mfirst);
  row("mbsync idle run", midle);
  std::printf("ratio gateway/mbsync (messages/s): first %.2f, idle %.2f\n",
              mfirst.seconds / first.seconds, midle.seconds / idle.seconds);
  clear_glelist();
  return rc == 0 ? 0 : 1;
}
