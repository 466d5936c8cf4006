// For a forked child of a test: from here on the process may start no thread (a process limit
// of 0, as "nobody" when root, whom the limit spares). A child where that cannot be had ends
// with status 3: it has nothing to show.
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <thread>

inline void become_threadless() {
  if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
  const struct rlimit none = {0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(3);
  try {
    std::thread([] {}).join();
    ::_exit(3);  // the limit does not hold here
  } catch (const std::system_error &) {
  }
}
