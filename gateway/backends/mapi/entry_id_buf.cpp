/*
 * Holds an entry ID in one MAPI block and converts it to and from hexadecimal text. Assign and
 * FromHex release the old block before they allocate, so a failed allocation leaves the buffer
 * empty.
 */
#include "backends/mapi/entry_id_buf.h"

#include <cstring>

namespace mapiwrap {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A new block of n bytes in lpb, or an empty buffer when it cannot be had.
bool allocate(ULONG n, ULONG &cb, LPBYTE &lpb) {
  void *p = nullptr;
  // The outputs are written only on success; the callers have cleared them beforehand.
  if (n == 0 || MAPIAllocateBuffer(n, &p) != S_OK || !p) return false;
  lpb = static_cast<LPBYTE>(p);
  cb = n;
  return true;
}

}  // namespace

void EntryIdBuf::Assign(const SBinary &bytes) {
  Clear();
  if (!bytes.lpb || !allocate(bytes.cb, cb, lpb)) return;
  std::memcpy(lpb, bytes.lpb, bytes.cb);
}

void EntryIdBuf::Clear() {
  if (lpb) MAPIFreeBuffer(lpb);
  lpb = nullptr;
  cb = 0;
}

void EntryIdBuf::FromHex(std::string text) {
  if (text.empty()) return;
  Clear();
  // cb stays 0 until decoding ends. The block gets one byte per character, more than the pairs can
  // fill.
  ULONG room = 0;
  if (!allocate(static_cast<ULONG>(text.size()), room, lpb)) return;
  ULONG made = 0;
  int high = -1;
  for (char c : text) {
    int v = hex_value(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      // "4a F" stores 0x4A from 4 and 10; the lone F is never stored, so cb becomes 1.
      lpb[made++] = static_cast<BYTE>(high << 4 | v);
      high = -1;
    }
  }
  cb = made;
}

std::string EntryIdBuf::ToHex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(cb * 2);
  for (ULONG k = 0; k < cb; ++k) {
    out.push_back(kDigits[lpb[k] >> 4]);
    out.push_back(kDigits[lpb[k] & 0xF]);
  }
  return out;
}

}  // namespace mapiwrap
