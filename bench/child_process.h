// Timing a child process from start to end, for benchmarks that compare whole programs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// Seconds on the steady clock.
inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct run_figures {
  double seconds = 0;
  long peak = 0;  // KiB
};

// One child process from start to end (its output discarded): wall time and its peak
// resident memory. A failed child is reported on standard error.
inline run_figures run_process(const std::vector<std::string> &argv) {
  run_figures f;
  const double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  f.seconds = now() - t0;
  f.peak = ru.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "%s failed (status 0x%x)\n", argv[0].c_str(), status);
  return f;
}
