#include "secure_buffer.h"

#include <string.h>

#include <cstdlib>
#include <utility>

namespace smime {

void wipe(void *data, size_t n) {
  if (data == nullptr || n == 0) return;
  explicit_bzero(data, n);  // not removed by the compiler as a store to dying memory
}

bool SecureBuffer::reserve(size_t n) {
  if (n + 1 <= capacity_) return true;
  size_t cap = capacity_ < 256 ? 256 : capacity_;
  while (cap < n + 1) {
    if (cap > (SIZE_MAX / 2)) return false;
    cap *= 2;
  }
  uint8_t *fresh = static_cast<uint8_t *>(std::malloc(cap));
  if (fresh == nullptr) return false;
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  fresh[size_] = 0;
  if (data_ != nullptr) {
    wipe(data_, capacity_);
    std::free(data_);
  }
  data_ = fresh;
  capacity_ = cap;
  return true;
}

bool SecureBuffer::append(const void *data, size_t n) {
  if (n == 0) return reserve(size_);
  if (size_ > SIZE_MAX - n - 1 || !reserve(size_ + n)) return false;
  std::memcpy(data_ + size_, data, n);
  size_ += n;
  data_[size_] = 0;
  return true;
}

uint8_t *SecureBuffer::append_space(size_t n) {
  if (size_ > SIZE_MAX - n - 1 || !reserve(size_ + n)) return nullptr;
  uint8_t *at = data_ + size_;
  size_ += n;
  data_[size_] = 0;
  return at;
}

void SecureBuffer::shrink(size_t n) {
  if (n >= size_) return;
  size_ = n;
  data_[size_] = 0;
}

void SecureBuffer::clear() {
  if (data_ != nullptr) {
    wipe(data_, capacity_);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

uint8_t *SecureBuffer::release() {
  if (!reserve(size_)) return nullptr;
  uint8_t *out = data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return out;
}

}  // namespace smime
