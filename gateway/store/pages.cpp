// Memory blocks of their own (see pages.h).
#include "store/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace pages {

// The null test covers direct calls only, as unique_ptr never calls its deleter for null.
void unmap::operator()(char *p) const {
  if (p != nullptr) ::munmap(p, size);
}

block take(size_t size) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages, at least one, as mmap refuses length 0: with 4096-byte pages, 0
  // gives 4096 and 4097 gives 8192.
  const size_t length = (std::max<size_t>(size, 1) + page - 1) / page * page;
  void *got = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) throw std::bad_alloc();
  return block(static_cast<char *>(got), unmap{length});
}

}  // namespace pages
