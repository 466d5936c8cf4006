// A file's text read whole into memory of its own, for a caller that parses a large file once
// and lets the text go. Fresh memory costs a page fault for every page first written, which
// for a text of megabytes is most of the time its read takes; the buffer is asked of the
// system with huge pages where the system offers them on request, so a text of some
// megabytes takes a few faults instead of hundreds. Only whole huge pages inside the text are
// taken so: the resident size is what the text's length rounds up to in ordinary pages.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

class file_text {
 public:
  file_text() = default;
  ~file_text();
  file_text(const file_text &) = delete;
  file_text &operator=(const file_text &) = delete;
  file_text(file_text &&other) noexcept;
  file_text &operator=(file_text &&other) noexcept;

  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }
  // Gives the memory back.
  void clear();

 private:
  friend uint32_t read_file_text(const std::string &, size_t, file_text &, struct ::stat &);
  char *data_ = nullptr;  // within the mapping
  char *map_ = nullptr;   // the mapping
  size_t mapped_ = 0;     // its length
  size_t size_ = 0;
};

// Reads the file at path (windows-1251 path text) with its status: the first limit bytes
// at most, as long as it was when its status was taken (a file growing meanwhile is read up
// to that length). 0 or the error of opening, reading or finding memory for it (then text is
// empty).
uint32_t read_file_text(const std::string &path, size_t limit, file_text &text, struct ::stat &st);

}  // namespace zv
