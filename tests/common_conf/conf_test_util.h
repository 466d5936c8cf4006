// Helpers of the configuration tests: parsed heads that free themselves, the entries of
// the error stacks, temporary folders.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zcom_conf.h"

// Owns the nodes hanging from head and frees them on destruction. A failed parse leaves its code
// in rc and the lines read before the error in the list.
struct Parsed {
  ConfigNode head{};
  Parsed() = default;
  explicit Parsed(const std::string &text) { rc = ZCONF_Parse(text.c_str(), text.size(), &head); }
  ~Parsed() { ZCONF_FreeParsed(&head); }
  // Asks for the size first, then assembles. Any answer but ZE_CONF_BUFFER to the size query, such
  // as for an empty list, gives an empty string. The second call lowers len to the bytes written
  // with the terminator: [AB] with k|S=v asks for 12, reports 11 and ends as 10 characters.
  std::string text() const {
    uint32_t len = 0;
    if (ZCONF_Assemble(&head, nullptr, &len) != ZE_CONF_BUFFER) return std::string();
    std::string out(len, '\0');
    EXPECT_EQ(ZCONF_Assemble(&head, out.data(), &len), ZI_GENERAL_OK);
    out.resize(len - 1);
    return out;
  }
  uint32_t rc = 0;
};

// Pass 1 or 2. ZMSTACK_Read fills only the outputs of the chosen stack, so the other pair keeps
// its zero and null.
inline std::vector<ErrorEntry> stack_entries(int which) {
  int32_t n1 = 0, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  ZMSTACK_Read(which, &n1, &e1, &n2, &e2);
  int32_t n = which == 1 ? n1 : n2;
  ErrorEntry *e = which == 1 ? e1 : e2;
  return std::vector<ErrorEntry>(e, e + n);
}

inline std::vector<uint32_t> stack_codes(int which) {
  std::vector<uint32_t> codes;
  for (const ErrorEntry &e : stack_entries(which)) codes.push_back(e.code);
  return codes;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zvconfXXXXXX").string();
    // mkdtemp creates the folder and replaces the XXXXXX inside tmpl, so the buffer has to be
    // writable.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

inline void write_text(const std::string &path, const std::string &text) {
  // Truncating rewrites the same file in place, and binary mode keeps CR LF as given.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline std::string read_text(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
