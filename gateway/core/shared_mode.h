// A connection mode of an account that worker threads share: the fetch thread and the submit
// thread each store the mode that worked for their server while other threads may read the
// account record. Loads and stores are atomic; a copy takes the value of the moment.
#pragma once
#include <atomic>
#include <cstdint>

class shared_mode {
 public:
  shared_mode(int32_t value = -1) : value_(value) {}  // NOLINT: used like the plain number
  shared_mode(const shared_mode &other) : value_(other.load()) {}
  shared_mode &operator=(const shared_mode &other) {
    store(other.load());
    return *this;
  }
  shared_mode &operator=(int32_t value) {
    store(value);
    return *this;
  }
  operator int32_t() const { return load(); }  // NOLINT: used like the plain number

  int32_t load() const { return value_.load(std::memory_order_relaxed); }
  void store(int32_t value) { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> value_;
};
