/*
 * Starts and stops the servers the client tests talk to and hands them temporary folders,
 * certificates and files. The network namespace belongs to the process, so children started once
 * enter_private_netns has succeeded share its loopback and its free ports. A Child is driven
 * through its pipes and ended by a signal. Dovecot is started by a shell script that runs to its
 * end, so its destructor has to find the server again through a pid file. Problems show up as a
 * flag, a status or an empty string rather than an exception, so callers check these before going
 * on.
 */
#include "peers.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace peers {

// The first outcome is kept in static variables, so later calls repeat the same answer and reason
// without trying again. unshare moves the calling thread, and only threads and processes it starts
// afterwards inherit the namespace: call this before starting any peer.
bool enter_private_netns(std::string &why) {
  static int state = 0;  // 0 not tried, 1 inside, 2 impossible
  static std::string reason;
  if (state == 0) {
    if (geteuid() != 0) {
      reason = "needs root for a private network namespace";
      state = 2;
    } else if (unshare(CLONE_NEWNET) != 0) {
      reason = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
      state = 2;
    } else if (std::system("ip link set lo up") != 0) {
      reason = "could not bring loopback up";
      state = 2;
    } else {
      state = 1;
    }
  }
  why = reason;
  return state == 1;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/zvcli.XXXXXX";
  char *p = mkdtemp(tmpl);
  path_ = p ? p : "/tmp";
  // mkdtemp makes the folder 0700; 0755 lets processes under another user id reach the files below
  // it.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ec;
  // "/tmp" is the fallback when mkdtemp failed, and that shared folder must not be deleted. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

std::string fixture(const std::string &name) {
  return std::string(ZV_SOURCE_DIR) + "/tests/fixtures/" + name;
}

std::string here(const std::string &name) {
  return std::string(ZV_SOURCE_DIR) + "/tests/backends_clients/" + name;
}

// The status is the raw one from pclose, not an exit code: exit 1 arrives as 256, and -1 means
// popen failed. The shell parses cmd, so callers do their own quoting; stderr is not captured.
std::string run(const std::string &cmd, int *status) {
  std::string out;
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int st = pclose(f);
  if (status) *status = st;
  return out;
}

const std::string &ca_dir() {
  static TempDir *dir = new TempDir();  // lives for the process
  static bool made = false;
  if (!made) {
    run("/usr/bin/python3 " + fixture("test_ca.py") + " " + dir->path());
    // Set in this process, so TLS clients here and children started later both see it; the 1
    // replaces a value already in the environment.
    setenv("SSL_CERT_FILE", (dir->path() + "/ca.pem").c_str(), 1);
    made = true;
  }
  return dir->path();
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

Child::Child(const std::vector<std::string> &argv) {
  int pin[2], pout[2];
  // The fields keep their -1 here, so wait_line returns false and stop does nothing.
  if (pipe(pin) != 0 || pipe(pout) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pin[0], 0);
    dup2(pout[1], 1);
    // If the child kept this write end, its own stdin would never reach end of file when the
    // parent closes in_.
    close(pin[1]);
    close(pout[0]);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path; the null pointer pushed above ends the
    // list.
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    _exit(127);
  }
  close(pin[0]);
  // While the parent held this write end, wait_line would block instead of seeing end of file
  // after the child is gone.
  close(pout[1]);
  in_ = pin[1];
  out_ = pout[0];
}

// Reads one byte at a time so that nothing after the matching line is taken from the pipe. Earlier
// lines are dropped, there is no time limit, and a last line without a line end doesn't match.
bool Child::wait_line(const std::string &line) {
  std::string cur;
  char c;
  while (read(out_, &c, 1) == 1) {
    if (c == '\n') {
      if (cur == line) return true;
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return false;
}

// Waits until the child is gone, so files it wrote can be read afterwards. Resetting each field to
// -1 makes a second call harmless, which the destructor needs after an explicit stop.
void Child::stop() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  if (out_ >= 0) close(out_);
  out_ = -1;
}

Child::~Child() { stop(); }

Dovecot::Dovecot(const std::string &password, const std::string &cert, int imaps_port,
                 const std::string &separator) {
  const std::string &ca = ca_dir();
  std::string q = password;
  std::string cmd = "DOVECOT_PASSWORD='";
  // A single quote closes the quoted string, adds an escaped quote and opens it again: it's is
  // sent as 'it'\''s', which the shell turns back into it's.
  for (char c : q) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
  cmd += "' " + fixture("dovecot_start.sh") + " " + dir_.path() + " " + ca + "/" + cert +
         ".pem " + ca + "/" + cert + ".key 143 " + std::to_string(imaps_port) +
         " 110 995 '" + separator + "'";
  int st = 0;
  run(cmd, &st);
  ok_ = st == 0;
}

Dovecot::~Dovecot() {
  if (!ok_) return;
  // The master runs in a session of its own: end all of it at once ("doveadm stop" waits
  // seconds for a graceful shutdown that a test does not need).
  pid_t pid = std::atoi(read_file(dir_.path() + "/run/master.pid").c_str());
  // A missing pid file gives 0, and kill(0) would hit the test's own process group; with 1,
  // kill(-1) would hit every process it may signal.
  if (pid > 1) {
    // A negative pid addresses the whole process group. The folder is removed only after this
    // body, when dir_ is destroyed.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
}

void Dovecot::put_message(const std::string &name, const std::string &text) const {
  // The ":2," ending is Maildir's flag field left empty, so the message counts as unread.
  std::string path = maildir() + "/cur/" + name + ":2,";
  write_file(path, text);
  if (chown(path.c_str(), 65534, 65534) != 0) std::perror("chown");
}

std::vector<std::string> Dovecot::stored_texts(const std::string &mailbox) const {
  // Other mailboxes are dot folders inside the Maildir: "Sent" is Maildir/.Sent.
  std::string base = mailbox == "INBOX" ? maildir() : maildir() + "/." + mailbox;
  std::vector<std::string> names;
  for (const char *sub : {"/cur", "/new"}) {
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(base + sub, ec))
      names.push_back(e.path().string());
  }
  // Whole paths are sorted, so everything in cur comes before everything in new.
  std::sort(names.begin(), names.end());
  std::vector<std::string> texts;
  for (const std::string &n : names) texts.push_back(read_file(n));
  return texts;
}

// The query is left unquoted so that the shell splits it into separate search words. A failing
// doveadm also counts as 0, because wc still prints a number.
int Dovecot::count(const std::string &mailbox, const std::string &query) const {
  std::string out = run("doveadm -c " + conf() + " search -u " + kUser + " mailbox '" +
                        mailbox + "' " + query + " | wc -l");
  return std::atoi(out.c_str());
}

}  // namespace peers
