// Starts a peer program for a test (python scripts of the test folders) and stops it again.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zcom_base.h"

namespace zvtest {

class PeerProcess {
 public:
  // Runs argv; when wait_port is set, reads the line "PORT <n>" from the child's stdout.
  explicit PeerProcess(const std::vector<std::string> &argv, bool wait_port = true) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<char *> args;
      for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
    if (wait_port && out_) {
      unsigned p = 0;
      if (std::fscanf(out_, "PORT %u", &p) == 1) port_ = static_cast<uint16_t>(p);
    }
  }
  ~PeerProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  uint16_t port() const { return port_; }
  // Waits for the child to end; its exit status, or -1 when it did not exit normally.
  int wait() {
    int st = 0;
    if (::waitpid(pid_, &st, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE *out_ = nullptr;
  uint16_t port_ = 0;
  bool reaped_ = false;
};

inline std::string peers_script(const char *folder) {
  return std::string(ZV_SOURCE_DIR) + "/tests/" + folder + "/peers.py";
}

// The codes on a stack of the calling thread, oldest first.
inline std::vector<uint32_t> stack_codes(int which) {
  int32_t n1 = 0, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  ZMSTACK_Read(which, &n1, &e1, &n2, &e2);
  int32_t n = which == 1 ? n1 : n2;
  ErrorEntry *e = which == 1 ? e1 : e2;
  std::vector<uint32_t> codes;
  for (int32_t i = 0; i < n; ++i) codes.push_back(e[i].code);
  return codes;
}

inline std::string stack_text(int which) {
  int32_t n1 = 0, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  ZMSTACK_Read(which, &n1, &e1, &n2, &e2);
  int32_t n = which == 1 ? n1 : n2;
  ErrorEntry *e = which == 1 ? e1 : e2;
  std::string all;
  for (int32_t i = 0; i < n; ++i) all += std::string(e[i].text ? e[i].text : "") + "\n";
  return all;
}

// Runs fn in a forked child and returns its exit status: for tests that set the stop flag,
// which stays set for the rest of a process.
template <class Fn>
int in_child(Fn fn) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 255;
}

}  // namespace zvtest
