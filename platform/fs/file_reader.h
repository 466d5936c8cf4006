// A file opened for reading in pieces: what a large file is sent from without holding it
// whole in memory. The descriptor's own fstat describes the very file the pieces come from.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv {

// Opens path for reading and describes the file opened in st (its descriptor's own fstat):
// 0 with fd open, or the error with nothing open.
uint32_t open_described(const std::string &path, int &fd, struct ::stat &st);

class file_reader {
 public:
  file_reader() = default;
  ~file_reader();
  file_reader(const file_reader &) = delete;
  file_reader &operator=(const file_reader &) = delete;

  // Opens path for reading (closing what was open) and describes it in st: 0 or the error.
  uint32_t open(const std::string &path, struct ::stat &st);
  bool is_open() const { return fd_ >= 0; }
  // Reads up to size bytes at offset into buf; got is what was read (0 at the end): 0 or
  // the error.
  uint32_t read_at(uint64_t offset, char *buf, size_t size, size_t &got) const;
  void close();

 private:
  int fd_ = -1;
};

}  // namespace zv
