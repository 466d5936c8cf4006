// mpstream: holder of one IStream. Its destructor commits the stream and then releases it, so
// every stream the wrappers open, read or written, is committed before it goes.
#pragma once
#include "mapi/mapi_api.h"

namespace mapiwrap {

class mpstream {
 public:
  // Bytes per IStream::Write call.
  static constexpr ULONG kChunk = 2048000;

  explicit mpstream(IStream *stream = nullptr) : m_pStream(stream) {}
  ~mpstream();
  mpstream(const mpstream &) = delete;
  mpstream &operator=(const mpstream &) = delete;

  // Writes length bytes in chunks of kChunk; E_INVALIDARG for no data, 0xE0640002 for a
  // short write that reported success.
  HRESULT Write2Stream(const void *data, ULONG length);

  IStream *m_pStream = nullptr;
};

}  // namespace mapiwrap
