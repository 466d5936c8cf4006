// Points the debug log at a fresh file and reads back the texts of its lines (without the time
// and thread prefix the log puts in front).
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jlog/jlog.h"

class JlogFile {
 public:
  explicit JlogFile(unsigned mask) {
    char tmpl[] = "/tmp/zvtraceXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    set_jlog_name_ext((dir_ + "/tmrdrq").c_str(), "", "jlog.txt");
    set_jlvl(mask);
  }
  ~JlogFile() {
    set_jlvl(1);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Texts of the lines written so far.
  std::vector<std::string> lines() const {
    jlog_flush();
    std::ifstream in(dir_ + "/tmrdrq_jlog.txt", std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      // "YYYY-MM-DD hh:mm:ss.mmm [tid] text"
      const size_t close = line.find("] ");
      out.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return out;
  }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
};
