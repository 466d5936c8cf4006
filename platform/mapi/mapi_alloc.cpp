// Every block carries a header before the caller's bytes: the head of a chain keeps the list
// of its linked blocks; a linked block keeps nothing. Blocks are 16-byte aligned.
#include "mapi/mapi_alloc.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kHeadMagic = 0x4D415049;  // a chain head
constexpr uint32_t kMoreMagic = 0x4D4F5245;  // linked to a head

struct alignas(16) Header {
  uint32_t magic;
  Header *next;  // the head: first linked block; a linked block: the next one
};

Header *header_of(void *p) { return static_cast<Header *>(p) - 1; }

SCODE allocate(ULONG cb, uint32_t magic, Header **out) {
  void *raw = std::malloc(sizeof(Header) + (cb ? cb : 1));
  if (!raw) return MAPI_E_NOT_ENOUGH_MEMORY;
  auto *h = static_cast<Header *>(raw);
  h->magic = magic;
  h->next = nullptr;
  std::memset(h + 1, 0, cb);
  *out = h;
  return S_OK;
}

}  // namespace

extern "C" SCODE MAPIAllocateBuffer(ULONG cb, LPVOID *lppBuffer) {
  if (!lppBuffer) return MAPI_E_INVALID_PARAMETER;
  *lppBuffer = nullptr;
  Header *h = nullptr;
  SCODE sc = allocate(cb, kHeadMagic, &h);
  if (sc == S_OK) *lppBuffer = h + 1;
  return sc;
}

extern "C" SCODE MAPIAllocateMore(ULONG cb, LPVOID lpObject, LPVOID *lppBuffer) {
  if (!lppBuffer || !lpObject) return MAPI_E_INVALID_PARAMETER;
  *lppBuffer = nullptr;
  Header *head = header_of(lpObject);
  if (head->magic != kHeadMagic) return MAPI_E_INVALID_PARAMETER;
  Header *h = nullptr;
  SCODE sc = allocate(cb, kMoreMagic, &h);
  if (sc != S_OK) return sc;
  h->next = head->next;
  head->next = h;
  *lppBuffer = h + 1;
  return S_OK;
}

extern "C" ULONG MAPIFreeBuffer(LPVOID lpBuffer) {
  if (!lpBuffer) return 0;
  Header *head = header_of(lpBuffer);
  if (head->magic != kHeadMagic) return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
  for (Header *h = head->next; h;) {
    Header *next = h->next;
    h->magic = 0;
    std::free(h);
    h = next;
  }
  head->magic = 0;
  std::free(head);
  return 0;
}

extern "C" void CoTaskMemFree(LPVOID pv) { std::free(pv); }
