// mpattachments, writing side: one MAPI attachment per element of an nfmessage's list.
#include <string>

#include "backends/mapi/mp_record.h"
#include "backends/mapi/mpattachments.h"
#include "backends/mapi/mpmessage.h"
#include "backends/mapi/mpstream.h"

namespace mapiwrap {

namespace {

constexpr const char *kWriteOp = "mpattachments::nf2mp";
constexpr const char *kSetOp = "mpattachments::SetAttachment";
constexpr const char *kCreateOp = "mpattachments::CreateAttachment";

}  // namespace

mpattachments::mpattachments(IMessage *message, IAddrBook *book, int depth)
    : m_pMessage(message), m_pAddrBook(book), m_depth(depth) {
  jlvl(1, "mpattachments set C-tor");
}

// An empty list gives S_OK and creates nothing. SetAttachment leaves its result in status, which
// is why its return value is not used in the loop.
HRESULT mpattachments::nf2mp(const nfmessage *in) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kWriteOp, 1, &hr);
  if (!in || !m_pMessage) return hr;
  for (const nfatt &element : in->atts) {
    SetAttachment(element);
    if (FAILED(status)) return hr = mp_record(status, "SetAttachment", kWriteOp);
  }
  return hr = S_OK;
}

HRESULT mpattachments::SetAttachment(const nfatt &element) {
  func_trace_ret trace(kSetOp, 2, &status);
  // The two negations are equal when both pointers are null or both are set, so an empty or an
  // ambiguous element is refused.
  if (!element.simple == !element.embedded) return status = E_INVALIDARG;
  if (element.simple) {
    status = CreateAttachment(element.simple);
    if (FAILED(status)) mp_record(status, "CreateAttachment", kSetOp);
    return status;
  }
  // The same limit as on the reading side, tested before the embedded message is created, so a
  // message nested too deeply leaves no empty attachment behind at this level.
  if (m_depth >= kMaxDepth) {
    jlvl(1, "Attached message nested deeper than %d levels", kMaxDepth);
    return mp_record(status = kTooDeep, "attached message nesting", kSetOp);
  }
  mpmessage mes(m_pMessage, m_pAddrBook);
  // A constructor cannot return a result, so a missing message is the sign that creating the
  // embedded one did not work.
  if (!mes.m_pMessage) return mp_record(status = kStepFailed, "mpmes C-tor", kSetOp);
  // Recurses: the embedded message writes its own attachments one level deeper, and all of them
  // must be in it before it is saved below.
  status = mes.nf2mp(element.embedded, m_depth + 1);
  if (FAILED(status)) return mp_record(status, "pnfa->pAttMessage", kSetOp);
  // The attached message goes into its attachment when it is saved, and the attachment into
  // the parent when that is saved; a failure of either would lose the attached message.
  status = mes.m_pMessage->SaveChanges(KEEP_OPEN_READWRITE);
  if (FAILED(status)) return mp_record(status, "mes.m_pMessage->SaveChanges", kSetOp);
  // Must follow the save of the message: the attachment takes in what the message has saved so
  // far, so the reverse order would store it without the content.
  status = mes.m_pAtt->SaveChanges(FORCE_SAVE);
  if (FAILED(status)) mp_record(status, "mes.m_pAtt->SaveChanges", kSetOp);
  return status;
}

// Works with a result of its own and leaves status alone; SetAttachment copies the returned value
// there.
HRESULT mpattachments::CreateAttachment(const nfattSimple *att) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kCreateOp, 2, &hr);
  if (!att || !m_pMessage) return hr;
  // The stream is written with a 32-bit count. A larger file is refused before CreateAttach, so no
  // attachment is made for it.
  if (att->data.size() > 0xFFFFFFFFu)
    return hr = mp_record(MAPI_E_TOO_BIG, "attachment size", kCreateOp);
  ULONG number = 0;
  IAttach *ma = nullptr;
  hr = m_pMessage->CreateAttach(nullptr, 0, &number, &ma);
  if (FAILED(hr)) return mp_record(hr, "CreateAttach", kCreateOp);
  // From here on ma is not null and is released on every return. Being declared before the block
  // with the stream, it also outlives that stream.
  struct AttachRelease {
    IAttach *p;
    ~AttachRelease() { p->Release(); }
  } release{ma};
  jlvl(2, "Attachment number: %ld", static_cast<long>(number));
  {
    // The data stream is committed (into the attachment) before the attachment is saved, so
    // the saved attachment holds its data.
    mpstream ms;
    LPUNKNOWN object = nullptr;
    hr = ma->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &object);
    if (FAILED(hr)) return mp_record(hr, "ma->OpenProperty", kCreateOp);
    ms.m_pStream = static_cast<IStream *>(object);
    // An empty file is an attachment with an empty data stream.
    if (!att->data.empty()) {
      hr = ms.Write2Stream(att->data.data(), static_cast<ULONG>(att->data.size()));
      if (FAILED(hr)) return mp_record(hr, "ms.Write2Stream", kCreateOp);
    }
  }
  const std::string mime = att->mimetype + "/" + att->subtype;
  // The values only point at the strings, they do not copy them. That is why the media type is
  // kept in the local variable mime, which lives until SetProps has returned; a temporary would be
  // gone by then.
  SPropValue props[5] = {};
  props[0].ulPropTag = PR_ATTACH_LONG_FILENAME_A;
  props[0].Value.lpszA = const_cast<char *>(att->filename.c_str());
  props[1].ulPropTag = PR_ATTACH_METHOD;
  props[1].Value.l = ATTACH_BY_VALUE;
  props[2].ulPropTag = PR_RENDERING_POSITION;
  // All bits set means that the attachment has no position in the message text.
  props[2].Value.l = static_cast<LONG>(0xFFFFFFFFu);
  props[3].ulPropTag = PR_ATTACH_MIME_TAG_A;
  props[3].Value.lpszA = const_cast<char *>(mime.c_str());
  props[4].ulPropTag = PR_ATTACH_CONTENT_ID_A;
  props[4].Value.lpszA = const_cast<char *>(att->contentid.c_str());
  // The Content-Id is last in the array so that it can be left out by count: 4 values without one,
  // 5 with one.
  hr = ma->SetProps(att->contentid.empty() ? 4 : 5, props, nullptr);
  if (FAILED(hr)) return mp_record(hr, "ma->SetProps", kCreateOp);
  // Puts the attachment into the message in memory; it becomes permanent only when the caller
  // saves the message itself.
  hr = ma->SaveChanges(FORCE_SAVE);
  if (FAILED(hr)) return mp_record(hr, "ma->SaveChanges", kCreateOp);
  return hr;
}

}  // namespace mapiwrap
