// The peak resident size of this process, for benchmarks that report memory beside time.
#pragma once

#include <fstream>
#include <string>

// The kernel's high-water mark of resident memory (VmHWM) in KiB; 0 when it cannot be read.
inline double peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      double v = 0;
      in >> v;
      return v;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}
