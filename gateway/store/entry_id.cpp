// A side file's entry id kept in place or on the heap (see entry_id.h).
#include "store/entry_id.h"

#include <cstring>
#include <utility>

namespace folder_scan {

// Up to ten characters stay in text_; a longer text goes to a heap block whose address takes their
// place, marked by kOnHeap in len_. Twelve characters need 16 bytes there, four of them for the
// length. Copies and conversions read through view(), which tells the forms apart.
entry_id::entry_id(std::string_view text) {
  if (text.size() <= kInPlace) {
    len_ = static_cast<uint8_t>(text.size());
    if (!text.empty()) std::memcpy(text_, text.data(), text.size());
    return;
  }
  const uint32_t size = static_cast<uint32_t>(text.size());
  char *copy = new char[sizeof(size) + text.size()];
  std::memcpy(copy, &size, sizeof(size));
  std::memcpy(copy + sizeof(size), text.data(), text.size());
  std::memcpy(text_, &copy, sizeof(copy));
  len_ = kOnHeap;
}

// Zeroing the source's length keeps both destructors from freeing one block.
entry_id::entry_id(entry_id &&other) noexcept : len_(std::exchange(other.len_, 0)) {
  std::memcpy(text_, other.text_, kInPlace);
}

entry_id &entry_id::operator=(const entry_id &other) {
  // The copy is built before the old text is dropped, so a failed allocation changes nothing.
  if (this != &other) *this = entry_id(other.view());
  return *this;
}

entry_id &entry_id::operator=(entry_id &&other) noexcept {
  if (this != &other) {
    drop();
    len_ = std::exchange(other.len_, 0);
    std::memcpy(text_, other.text_, kInPlace);
  }
  return *this;
}

entry_id::~entry_id() { drop(); }

const char *entry_id::heap() const {
  const char *copy;
  std::memcpy(&copy, text_, sizeof(copy));
  return copy;
}

void entry_id::drop() {
  if (len_ == kOnHeap) delete[] heap();
  len_ = 0;
}

// A short text is viewed inside the object and must not outlive it.
std::string_view entry_id::view() const {
  if (len_ != kOnHeap) return {text_, len_};
  uint32_t size;
  std::memcpy(&size, heap(), sizeof(size));
  return {heap() + sizeof(size), size};
}

}  // namespace folder_scan
