// A temporary folder, a fixed clock and file helpers for the event-log tests.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "log_clock.h"

namespace zvtest {

// Gives the log tests a folder that disappears with its object, whole-file reading and writing,
// and a clock that stands still. FixedClock stores its time in one shared variable and installs a
// function that returns it, so only one should be alive at a time.
class TempFolder {
 public:
  TempFolder() {
    // A writable array, because mkdtemp puts the chosen name in place of the X letters.
    char tmpl[] = "/tmp/zv_log_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::string cmd = "rm -rf '" + path_ + "'";
    (void)system(cmd.c_str());
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_all(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline bool exists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// A fixed clock: 5 March 2024 12:34:56 UTC unless set otherwise.
inline time_t &fixed_time() {
  static time_t t = 1709642096;
  return t;
}
inline time_t fixed_now() { return fixed_time(); }
struct FixedClock {
  explicit FixedClock(time_t t = 1709642096) {
    fixed_time() = t;
    zv::log::set_now_source(fixed_now);
  }
  ~FixedClock() { zv::log::set_now_source(nullptr); }
};

}  // namespace zvtest
