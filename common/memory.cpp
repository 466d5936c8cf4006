// The allocator behind every block the module hands to another deliverable.
#include <cstdlib>
#include <cstring>

#include "zcom_base.h"

namespace {

// A zero-size request still yields a real, freeable block: callers that go on to use the
// pointer without checking the warning then touch valid memory, not null.
constexpr size_t kMinimumBlock = 1;

}  // namespace

extern "C" {

ZV_EXPORT ResultCode ZMEM_alloc(size_t size, void **block) {
  if (block == nullptr) return ZW_NULL_POINTER;
  void *p = std::malloc(size == 0 ? kMinimumBlock : size);
  if (p == nullptr) {
    *block = nullptr;
    return ZE_NO_MEMORY;
  }
  if (size == 0) static_cast<char *>(p)[0] = '\0';
  *block = p;
  return size == 0 ? ZW_NULL_SIZE : ZE_SUCCESS;
}

ZV_EXPORT ResultCode ZMEM_realloc(size_t size, void *old, void **block) {
  if (block == nullptr) return ZW_NULL_POINTER;
  void *p = std::realloc(old, size == 0 ? kMinimumBlock : size);
  if (p == nullptr) return ZE_NO_MEMORY;  // old stays valid and the caller's
  *block = p;
  return size == 0 ? ZW_NULL_SIZE : ZE_SUCCESS;
}

ZV_EXPORT void ZMEM_free(void *block) { std::free(block); }

ZV_EXPORT ResultCode ZCOM_strdup(const char *text, char **copy) {
  if (copy == nullptr) return ZW_NULL_POINTER;
  *copy = nullptr;
  if (text == nullptr) return ZE_SUCCESS;
  size_t size = std::strlen(text) + 1;
  void *p = nullptr;
  if (ZMEM_alloc(size, &p) != ZE_SUCCESS) return ZE_NO_MEMORY;
  std::memcpy(p, text, size);
  *copy = static_cast<char *>(p);
  return ZE_SUCCESS;
}

}  // extern "C"
