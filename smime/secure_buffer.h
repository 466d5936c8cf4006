// A growable byte buffer that overwrites its memory with zeros whenever it lets memory go
// (growth, clear, destruction), so message text held by the module does not linger in freed
// heap blocks. Used for the module's temporary data, which stays in memory instead of files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace smime {

class SecureBuffer {
 public:
  SecureBuffer() = default;
  SecureBuffer(const SecureBuffer &) = delete;
  SecureBuffer &operator=(const SecureBuffer &) = delete;
  SecureBuffer(SecureBuffer &&other) noexcept { swap(other); }
  SecureBuffer &operator=(SecureBuffer &&other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~SecureBuffer() { clear(); }

  // false when memory cannot be had (the buffer is unchanged).
  bool append(const void *data, size_t n);
  bool append(std::string_view text) { return append(text.data(), text.size()); }
  bool reserve(size_t n);
  // n more bytes at the end for the caller to fill (their content is undefined until then);
  // null when memory cannot be had. shrink() gives back what was not filled.
  uint8_t *append_space(size_t n);
  // Makes the buffer n bytes long (n not above its size).
  void shrink(size_t n);
  // Zeroes and frees the memory.
  void clear();
  // Hands the memory to the caller (malloc'ed, NUL-terminated); the buffer becomes empty.
  uint8_t *release();

  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char *>(data_), size_);
  }

 private:
  void swap(SecureBuffer &other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Overwrites n bytes with zeros in a way the compiler keeps.
void wipe(void *data, size_t n);

}  // namespace smime
