// New files written together and made durable together: each is created under a name no
// other file has and written whole; one flush then waits for all of them at once, which
// costs about what a single file's flush costs, instead of one flush per file.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

class file_batch {
 public:
  file_batch() = default;
  ~file_batch();  // closes what is still open; the files stay
  file_batch(const file_batch &) = delete;
  file_batch &operator=(const file_batch &) = delete;

  // Creates path (never replacing a file: 0x80070050) holding data and starts its write-back.
  // A file that could not be written whole is removed again. 0 or the system error.
  uint32_t create(const std::string &path, std::string_view data, mode_t mode = 0600);
  // Waits until every file created since the last flush is on disk, then closes them.
  // 0 or the first system error.
  uint32_t flush();
  std::size_t pending() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

// Flushes a folder's entries (names created, renamed or removed in it); reports the folder to
// the durable watch when it is on disk.
uint32_t sync_folder(const std::string &path);

}  // namespace zv
