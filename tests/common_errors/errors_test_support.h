// Helpers of the error-stack tests: expected Russian texts, the language, the stacks.
#pragma once
#include <iconv.h>
#include <stdlib.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "zcom_base.h"

namespace zcom_test {

// windows-1251 bytes of a UTF-8 text, converted by the C library as an independent oracle.
inline std::string cp1251(const std::string &utf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP1251 converter");
  std::string out(utf8.size(), '\0');
  char *in = const_cast<char *>(utf8.data());
  size_t in_left = utf8.size();
  char *o = out.data();
  size_t out_left = out.size();
  size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("not convertible: " + utf8);
  out.resize(out.size() - out_left);
  return out;
}

// Sets the user's language for the test's duration through the locale variables.
class Language {
 public:
  explicit Language(bool russian) {
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    setenv("LC_ALL", russian ? "ru_RU.UTF-8" : "en_US.UTF-8", 1);
  }
  ~Language() { unsetenv("LC_ALL"); }
};

struct Entry {
  uint32_t code;
  std::string text;
  bool operator==(const Entry &) const = default;
};

inline void PrintTo(const Entry &e, std::ostream *os) {
  *os << "{0x" << std::hex << std::uppercase << e.code << std::dec << ", \"" << e.text << "\"}";
}

// A copy of the chosen stack (1 or 2) of the calling thread.
inline std::vector<Entry> stack_copy(int which) {
  int32_t count = -1;
  ErrorEntry *entries = nullptr;
  if (which == 1) {
    ZMSTACK_Read(1, &count, &entries, nullptr, nullptr);
  } else {
    ZMSTACK_Read(2, nullptr, nullptr, &count, &entries);
  }
  std::vector<Entry> out;
  for (int32_t i = 0; i < count; ++i) out.push_back({entries[i].code, entries[i].text});
  return out;
}

}  // namespace zcom_test
