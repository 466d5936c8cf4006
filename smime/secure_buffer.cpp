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
  if (n >= SIZE_MAX / 2) return false;
  // Growth by a fixed share keeps appends in small pieces linear: small buffers double, large
  // ones grow by a quarter (a doubled large part would hold twice its memory). A block asked
  // for at once gets its own size.
  constexpr size_t kLarge = 1u << 20;
  size_t cap = capacity_ < 128      ? 256
               : capacity_ < kLarge ? 2 * capacity_
                                    : capacity_ + capacity_ / 4;
  if (cap < n + 1) cap = n + 1;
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
