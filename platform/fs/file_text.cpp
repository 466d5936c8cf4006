/*
 * Reads a file, up to a limit, into anonymous memory mapped for it alone and hands that mapping to
 * a file_text, which unmaps it when cleared, reassigned or destroyed. The size is taken once, from
 * the fstat at opening, and fixes how much is mapped and read at most. The mapping's length and
 * the text's length are kept apart, since the first is rounded to whole pages.
 */
#include "fs/file_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "errors/win_error.h"
#include "file_reader.h"
#include "path_text.h"

namespace zv {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// For example, round_up(5000, 4096) is 9095 / 4096 * 4096 = 8192; an exact multiple stays as it
// is.
size_t round_up(size_t n, size_t step) { return (n + step - 1) / step * step; }

}  // namespace

file_text::~file_text() { clear(); }

file_text::file_text(file_text &&other) noexcept { *this = std::move(other); }

file_text &file_text::operator=(file_text &&other) noexcept {
  if (this == &other) return *this;
  clear();
  // After clear this object is empty, so the swaps leave other empty and the mapping with one
  // owner.
  std::swap(data_, other.data_);
  std::swap(map_, other.map_);
  std::swap(mapped_, other.mapped_);
  std::swap(size_, other.size_);
  return *this;
}

void file_text::clear() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
  data_ = map_ = nullptr;
  mapped_ = size_ = 0;
}

uint32_t read_file_text(const std::string &path, size_t limit, file_text &text, struct ::stat &st) {
  text.clear();
  int fd = -1;
  if (const uint32_t rc = open_described(path, fd, st); rc != 0) return rc;
  const std::string fs = path_to_fs(path);
  const size_t want = std::min(static_cast<size_t>(std::max<off_t>(st.st_size, 0)), limit);
  // mmap refuses a length of 0, so an empty file or a limit of 0 succeeds with an empty text.
  if (want == 0) {
    ::close(fd);
    return 0;
  }
  // The text's pages, starting on a huge page's boundary when it spans at least one (more is
  // asked for, and what lies before the boundary and past the text is given back at once).
  const size_t length = round_up(want, page_size());
  const size_t ask = want >= kHugePage ? length + kHugePage : length;
  void *got = ::mmap(nullptr, ask, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    return hresult_from_errno(err, fs.c_str());
  }
  char *map = static_cast<char *>(got);
  if (ask > length) {
    const auto at = reinterpret_cast<uintptr_t>(map);
    char *start = map + (round_up(at, kHugePage) - at);
    if (start > map) ::munmap(map, static_cast<size_t>(start - map));
    // For a 3 MiB text 5 MiB are asked for. If the boundary lies 0.5 MiB in, that much is returned
    // in front and 5 - 0.5 - 3 = 1.5 MiB behind.
    const size_t after = ask - static_cast<size_t>(start - map) - length;
    if (after > 0) ::munmap(start + length, after);
    map = start;
    // Only a hint: without it the pages are ordinary ones.
    ::madvise(map, length, MADV_HUGEPAGE);
  }
  // Handed over before reading, so that clear can unmap it when a read fails.
  text.map_ = text.data_ = map;
  text.mapped_ = length;
  size_t have = 0;
  while (have < want) {
    const ssize_t n = ::read(fd, map + have, want - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      text.clear();
      return hresult_from_errno(err, fs.c_str());
    }
    if (n == 0) break;  // cut shorter meanwhile
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  text.size_ = have;
  return 0;
}

}  // namespace zv
