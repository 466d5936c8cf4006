/*
 * Moves a message body between its MAPI property stream and a string of nfmessage. Each direction
 * opens the property as an IStream, hands it to a local mpstream, which commits and releases it on
 * every later return, and transfers the body in a single call.
 */
#include "backends/mapi/mptext.h"

#include <new>

#include "backends/mapi/mp_record.h"
#include "backends/mapi/mpstream.h"

namespace mapiwrap {

namespace {

constexpr const char *kReadOp = "mptext::mp2nf";
constexpr const char *kWriteOp = "mptext::nf2mp";

ULONG body_tag(int html) { return html ? PR_BODY_HTML_A : PR_BODY_A; }

}  // namespace

mptext::mptext() { jlvl(1, "mptext C-tor"); }
mptext::~mptext() { jlvl(1, "mptext D-tor"); }

HRESULT mptext::mp2nf(IMessage *message, nfmessage *out, int html, uint64_t limit) {
  // hr is a reference to status, so each assignment below also updates the member that callers can
  // read afterwards.
  HRESULT &hr = status = E_INVALIDARG;
  func_trace_ret trace(kReadOp, 1, &hr);
  if (!message || !out) return hr;
  mpstream ms;
  LPUNKNOWN object = nullptr;
  hr = message->OpenProperty(body_tag(html), &IID_IStream, 0, 0, &object);
  if (FAILED(hr)) return mp_record(hr, "OpenProperty", kReadOp);
  ms.m_pStream = static_cast<IStream *>(object);
  STATSTG st{};
  // STATFLAG_NONAME leaves the stream's name out of st; a returned name would be memory for this
  // code to free.
  hr = ms.m_pStream->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return mp_record(hr, "Stat", kReadOp);
  // The size is checked before anything is read into memory.
  if (st.cbSize.QuadPart > limit || st.cbSize.QuadPart > 0xFFFFFFFFu) {
    jlvl(1, "Body of %llu bytes is above the message size limit of %llu",
         static_cast<unsigned long long>(st.cbSize.QuadPart),
         static_cast<unsigned long long>(limit));
    return hr = mp_record(MAPI_E_TOO_BIG, "Stat: body above the message size limit", kReadOp);
  }
  const ULONG size = static_cast<ULONG>(st.cbSize.QuadPart);
  std::string body;
  try {
    body.resize(size);
  } catch (const std::bad_alloc &) {
    return hr = mp_record(E_OUTOFMEMORY, "ps->resize", kReadOp);
  }
  ULONG got = 0;
  // An empty stream skips Read and goes on to replace the body in out with an empty string.
  hr = size ? ms.m_pStream->Read(body.data(), size, &got) : S_OK;
  // The bytes gather in a local string, so a failed or short read leaves out as it was.
  if (FAILED(hr) || got != size) {
    if (SUCCEEDED(hr)) hr = kStepFailed;
    return mp_record(hr, "Read", kReadOp);
  }
  (html ? out->htmlbody : out->textbody) = std::move(body);
  return hr = S_OK;
}

HRESULT mptext::nf2mp(IMessage *message, const nfmessage *in, int html) {
  HRESULT &hr = status = E_INVALIDARG;
  func_trace_ret trace(kWriteOp, 1, &hr);
  if (!message || !in) return hr;
  const std::string &body = html ? in->htmlbody : in->textbody;
  // Returning before OpenProperty means a body already in the message stays there; an empty string
  // does not clear it.
  if (body.empty()) return hr = S_OK;
  if (body.size() > 0xFFFFFFFFu) return hr = mp_record(MAPI_E_TOO_BIG, "body size", kWriteOp);
  mpstream ms;
  LPUNKNOWN object = nullptr;
  // MAPI_CREATE lets the open succeed when the message has no such body yet. Saving the message is
  // left to the caller.
  hr = message->OpenProperty(body_tag(html), &IID_IStream, STGM_READWRITE,
                             MAPI_CREATE | MAPI_MODIFY, &object);
  if (FAILED(hr)) return mp_record(hr, "OpenProperty", kWriteOp);
  ms.m_pStream = static_cast<IStream *>(object);
  const ULONG size = static_cast<ULONG>(body.size());
  ULONG written = 0;
  hr = ms.m_pStream->Write(body.data(), size, &written);
  if (FAILED(hr) || written != size) {
    if (SUCCEEDED(hr)) hr = kStepFailed;
    return mp_record(hr, "ms.m_pStream->Write", kWriteOp);
  }
  return hr = S_OK;
}

}  // namespace mapiwrap
