/*
 * Feeds a block of bytes to the held IStream piece by piece, and commits and releases that stream
 * when the holder is destroyed.
 */
#include "backends/mapi/mpstream.h"

#include "backends/mapi/mp_record.h"

namespace mapiwrap {

mpstream::~mpstream() {
  if (!m_pStream) return;
  m_pStream->Commit(STGC_DEFAULT);
  m_pStream->Release();
}

HRESULT mpstream::Write2Stream(const void *data, ULONG length) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace("mpstream::Write2Stream", 1, &hr);
  if (!data || length == 0 || !m_pStream) return hr;
  const auto *p = static_cast<const BYTE *>(data);
  ULONG left = length;
  while (left > 0) {
    // For 5,000,000 bytes the loop writes 2,048,000 twice and then 904,000, the one piece with
    // last true.
    const bool last = left <= kChunk;
    const ULONG n = last ? left : kChunk;
    ULONG written = 0;
    hr = m_pStream->Write(p, n, &written);
    if (FAILED(hr) || written != n) {
      if (SUCCEEDED(hr)) hr = kStepFailed;
      return mp_record(hr, last ? "Write" : "Write(2)", "mpstream::Write2Stream");
    }
    p += n;
    left -= n;
  }
  return hr = S_OK;
}

}  // namespace mapiwrap
