// Scope guard of a critical section (a re-entrant std::recursive_mutex): the section is left
// on every way out of the scope, exceptions included.
#pragma once
#include <mutex>

class cs_lock {
 public:
  // Enters the section and holds it until the end of the scope; a null section does nothing.
  explicit cs_lock(std::recursive_mutex *section) : section_(section) {
    if (section_) section_->lock();
  }
  // Takes over a section the caller has just entered.
  cs_lock(std::recursive_mutex *section, std::adopt_lock_t) : section_(section) {}
  ~cs_lock() {
    if (section_) section_->unlock();
  }
  cs_lock(const cs_lock &) = delete;
  cs_lock &operator=(const cs_lock &) = delete;

 private:
  std::recursive_mutex *section_;
};
