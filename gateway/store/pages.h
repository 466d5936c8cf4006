// Memory taken straight from the system for what a store load holds only while it runs: given
// back whole when dropped, whichever thread took it. (What malloc gives a short-lived thread
// comes from that thread's own arena, whose pages stay resident after they are freed.)
#pragma once
#include <cstddef>
#include <memory>
#include <type_traits>

namespace pages {

struct unmap {
  size_t size = 0;
  void operator()(char *p) const;
};
using block = std::unique_ptr<char[], unmap>;

// A block of at least size bytes (whole pages), not touched yet. Throws std::bad_alloc when
// the system has none, as new does.
block take(size_t size);

// A fixed number of trivially copyable values in a block of their own, the first `size` of
// them in use.
template <class T>
class array {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  array() = default;
  explicit array(size_t capacity) : block_(capacity > 0 ? take(capacity * sizeof(T)) : block()) {}
  T *begin() const { return reinterpret_cast<T *>(block_.get()); }
  T *end() const { return begin() + size_; }
  T &operator[](size_t k) const { return begin()[k]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Within the capacity.
  void push_back(const T &value) { begin()[size_++] = value; }
  void resize(size_t size) {
    for (size_t k = size_; k < size; ++k) begin()[k] = T();
    size_ = size;
  }

 private:
  block block_;
  size_t size_ = 0;
};

}  // namespace pages
