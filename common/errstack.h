// The calling thread's two error stacks, for the module's own files.
#pragma once
#include <cstdint>

#include "zcom_base.h"

namespace zcom {

// A growable array of entries, oldest first; grows by kStackGrowth entries at a time.
struct ErrorStack {
  ErrorEntry *entries = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
};

constexpr int32_t kStackGrowth = 10;

// Stack 1 (index 0, for the event log) or stack 2 (index 1, for the user) of the calling
// thread. Made empty on the thread's first use, released when the thread ends.
ErrorStack &thread_stack(int index);

// Frees every entry and the array; count and capacity become 0.
void clear_stack(ErrorStack &stack);

}  // namespace zcom
