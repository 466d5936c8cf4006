// MAPI memory: a block from MAPIAllocateBuffer heads a chain; MAPIAllocateMore links further
// blocks to it, and MAPIFreeBuffer on the head frees the whole chain at once.
#pragma once
#include "mapi/mapi_defs.h"

extern "C" {
ZV_EXPORT SCODE MAPIAllocateBuffer(ULONG cb, LPVOID *lppBuffer);
ZV_EXPORT SCODE MAPIAllocateMore(ULONG cb, LPVOID lpObject, LPVOID *lppBuffer);
ZV_EXPORT ULONG MAPIFreeBuffer(LPVOID lpBuffer);
// The OLE task allocator: names given back by IEnumSTATSTG are freed with it.
ZV_EXPORT void CoTaskMemFree(LPVOID pv);
}
