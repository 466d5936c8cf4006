#include "secure_buffer.h"

#include <cstdlib>
#include <utility>

namespace smime {

void wipe(void *data, size_t n) {
  if (data == nullptr || n == 0) return;
  volatile uint8_t *p = static_cast<volatile uint8_t *>(data);
  for (size_t i = 0; i < n; ++i) p[i] = 0;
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
