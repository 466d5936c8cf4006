// Per-thread error stacks: push, read and clear.
#include "errstack.h"

#include <cstdio>
#include <cstring>

#include "message_table.h"

namespace zcom {
namespace {

// When a thread ends, the destructor frees the entries it never cleared, so an unread error
// doesn't outlive its thread.
struct ThreadStacks {
  ErrorStack stacks[2];
  ~ThreadStacks() {
    clear_stack(stacks[0]);
    clear_stack(stacks[1]);
  }
};

thread_local ThreadStacks t_stacks;

// A new stack has count 0 and capacity 0, so the first push already allocates 10 entries and the
// 11th push raises the capacity to 20. The stack takes the new pointer and capacity only after the
// allocator succeeded.
ResultCode grow_if_full(ErrorStack &stack) {
  if (stack.count < stack.capacity) return 0;
  // Tested before the addition, because signed overflow is undefined behaviour.
  if (stack.capacity > INT32_MAX - kStackGrowth) return ZE_NO_MEMORY;
  int32_t capacity = stack.capacity + kStackGrowth;
  void *grown = nullptr;
  if (ZMEM_realloc(sizeof(ErrorEntry) * static_cast<size_t>(capacity), stack.entries, &grown) !=
      ZE_SUCCESS) {
    return ZE_NO_MEMORY;
  }
  stack.entries = static_cast<ErrorEntry *>(grown);
  stack.capacity = capacity;
  return 0;
}

// Formats the message of `code` into text[kMessageBufferSize]. A text longer than the
// buffer is cut to fit: the failure it reports matters more than its tail.
ResultCode format_message(uint32_t code, va_list arguments, char *text) {
  char format[kMessageBufferSize];
  TextKind kind = TextKind::kFormat;
  ResultCode rc = LookupMessageText(code, GetLangID(), format, sizeof format, &kind);
  if (rc != 0) return rc;
  if (format[0] == '\0') return ZE_GENERAL_EMPTY;
  // A literal is copied unformatted: a percent sign in it stays as it is and the arguments are not
  // read. Both buffers have the same size, so the copy fits.
  if (kind == TextKind::kLiteral) {
    std::memcpy(text, format, std::strlen(format) + 1);
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(text, kMessageBufferSize, format, arguments);
#pragma GCC diagnostic pop
    // A result beyond the buffer size only means the text was cut; just a negative one is a
    // failure.
    if (n < 0) return ZE_GENERAL_EMPTY;
  }
  return text[0] == '\0' ? ZE_GENERAL_EMPTY : 0;
}

// The steps that can fail come first and the count rises last, so a failed push leaves the
// existing entries as they were, at most with spare capacity.
ResultCode push_one(ErrorStack &stack, uint32_t code, va_list arguments) {
  ResultCode rc = grow_if_full(stack);
  if (rc != 0) return rc;
  char text[kMessageBufferSize];
  rc = format_message(code, arguments, text);
  if (rc != 0) return rc;
  char *copy = nullptr;
  // The entry owns this copy until clear_stack frees it.
  if (ZCOM_strdup(text, &copy) != ZE_SUCCESS || copy == nullptr) return ZE_NO_MEMORY;
  stack.entries[stack.count].code = code;
  stack.entries[stack.count].text = copy;
  ++stack.count;
  return 0;
}

}  // namespace

// The index is not checked; it must be 0 or 1.
ErrorStack &thread_stack(int index) { return t_stacks.stacks[index]; }

void clear_stack(ErrorStack &stack) {
  for (int32_t i = 0; i < stack.count; ++i) ZMEM_free(stack.entries[i].text);
  ZMEM_free(stack.entries);
  // Resetting the pointer and count keeps a later clear, such as the one at thread end, from
  // freeing the same memory twice.
  stack = ErrorStack{};
}

}  // namespace zcom

using zcom::thread_stack;

extern "C" {

// Bit i of flags selects stack i, so flags 3 pushes to both. A failure on the first stack does not
// stop the push to the second; when both fail, the first stack's code is returned.
ZV_EXPORT ResultCode ZMSTACK_WriteEx(int flags, uint32_t code, va_list arguments) {
  ResultCode result[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if ((flags & (1 << i)) == 0) continue;
    va_list copy;  // each stack formats from its own copy of the arguments
    va_copy(copy, arguments);
    result[i] = zcom::push_one(thread_stack(i), code, copy);
    va_end(copy);
  }
  return ZV_FAILED(result[0]) ? result[0] : ZV_FAILED(result[1]) ? result[1] : 0;
}

ZV_EXPORT ResultCode ZMSTACK_Write(int flags, uint32_t code, ...) {
  va_list arguments;
  va_start(arguments, code);
  ResultCode rc = ZMSTACK_WriteEx(flags, code, arguments);
  va_end(arguments);
  return rc;
}

ZV_EXPORT ResultCode RXWriteError(int flags, uint32_t code, ...) {
  va_list arguments;
  va_start(arguments, code);
  ResultCode rc = ZMSTACK_WriteEx(flags, code, arguments);
  va_end(arguments);
  return rc;
}

// Hands out the stack's own array, not a copy: the pointers stay valid only until the same thread
// clears that stack or a push makes it grow. Outputs of stacks not selected are left untouched,
// and null outputs are skipped.
ZV_EXPORT ResultCode ZMSTACK_Read(int flags, int32_t *count1, ErrorEntry **entries1,
                                  int32_t *count2, ErrorEntry **entries2) {
  int32_t *counts[2] = {count1, count2};
  ErrorEntry **entries[2] = {entries1, entries2};
  for (int i = 0; i < 2; ++i) {
    if ((flags & (1 << i)) == 0) continue;
    if (counts[i] != nullptr) *counts[i] = thread_stack(i).count;
    if (entries[i] != nullptr) *entries[i] = thread_stack(i).entries;
  }
  return 0;
}

ZV_EXPORT ResultCode RXReadError(int flags, int32_t *count1, ErrorEntry **entries1, int32_t *count2,
                                 ErrorEntry **entries2) {
  return ZMSTACK_Read(flags, count1, entries1, count2, entries2);
}

ZV_EXPORT ResultCode ZMSTACK_Clear(int flags) {
  for (int i = 0; i < 2; ++i) {
    if ((flags & (1 << i)) != 0) zcom::clear_stack(thread_stack(i));
  }
  return 0;
}

ZV_EXPORT ResultCode RXClearError(int flags) { return ZMSTACK_Clear(flags); }

}  // extern "C"
