// EntryIdBuf: a MAPI entry ID owned in memory (a MAPIAllocateBuffer block) and its text form
// of two lower-case hexadecimal digits per byte, as side files store it.
#pragma once
#include <string>

#include "mapi/mapi_api.h"

namespace mapiwrap {

class EntryIdBuf {
 public:
  EntryIdBuf() = default;
  ~EntryIdBuf() { Clear(); }
  EntryIdBuf(const EntryIdBuf &) = delete;
  EntryIdBuf &operator=(const EntryIdBuf &) = delete;

  // A copy of the bytes; left empty when the copy cannot be allocated.
  void Assign(const SBinary &bytes);
  void Clear();
  // Pairs of hexadecimal digits (either case), every other character skipped, a last lone
  // digit ignored. An empty text leaves the buffer as it is.
  void FromHex(std::string text);
  std::string ToHex() const;

  ULONG cb = 0;
  LPBYTE lpb = nullptr;
  LPENTRYID eid() const { return reinterpret_cast<LPENTRYID>(lpb); }
};

}  // namespace mapiwrap
