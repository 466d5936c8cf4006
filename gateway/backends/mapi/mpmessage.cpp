/*
 * Opens or creates a MAPI message and converts it to and from nfmessage by running one helper per
 * part over the same open message. Both directions keep a fixed order (fields, recipients, HTML
 * body, text body, attachments) and stop at the first step that fails. Reading hands a shrinking
 * byte limit from part to part. The object owns the message and, for an embedded one, the
 * attachment that carries it.
 */
#include "backends/mapi/mpmessage.h"

#include <algorithm>

#include "backends/mapi/mp_codepage.h"
#include "backends/mapi/mp_record.h"
#include "backends/mapi/mpattachments.h"
#include "backends/mapi/mpmisc.h"
#include "backends/mapi/mprecipients.h"
#include "backends/mapi/mptext.h"

namespace mapiwrap {

namespace {
constexpr const char *kFolderOp = "mpmessage from folder C-tor";
constexpr const char *kEmbeddedOp = "mpmessage embedded C-tor";
constexpr const char *kCreateOp = "mpmessage::CreateEmbedded";
constexpr const char *kEntryOp = "mpmessage::GetEntryID";
constexpr const char *kReadOp = "mpmessage::mp2nf";
constexpr const char *kWriteOp = "mpmessage::nf2mp";

// A missing body is no failure of the conversion.
HRESULT body_found(HRESULT hr) { return hr == MAPI_E_NOT_FOUND ? S_OK : hr; }

}  // namespace

mpmessage::mpmessage(IMAPIFolder *folder, IAddrBook *book, const EntryIdBuf *entry)
    : m_pAddrBook(book) {
  func_trace trace(kFolderOp, 1);
  // Nothing is recorded on this path; m_pMessage stays null, and the conversions then return
  // E_INVALIDARG.
  if (!folder || !book) return;
  HRESULT hr;
  if (entry) {
    ULONG type = 0;
    LPUNKNOWN object = nullptr;
    hr = folder->OpenEntry(entry->cb, entry->eid(), nullptr, MAPI_BEST_ACCESS, &type, &object);
    if (FAILED(hr)) {
      mp_record(hr, "OpenEntry", kFolderOp);
      return;
    }
    m_pMessage = static_cast<IMessage *>(object);
  } else {
    hr = folder->CreateMessage(nullptr, 0, &m_pMessage);
    if (FAILED(hr)) {
      m_pMessage = nullptr;
      mp_record(hr, "CreateMessage", kFolderOp);
    }
  }
}

mpmessage::mpmessage(IMessage *parent, IAddrBook *book) : m_pAddrBook(book) {
  func_trace trace(kEmbeddedOp, 1);
  if (!parent) return;
  const HRESULT hr = CreateEmbedded(parent);
  // CreateEmbedded can fail after the attachment was made. Both pointers are cleared after their
  // release, otherwise the destructor would release them again.
  if (FAILED(hr)) {
    mp_record(hr, "CreateMessage", kEmbeddedOp);
    if (m_pMessage) m_pMessage->Release();
    if (m_pAtt) m_pAtt->Release();
    m_pMessage = nullptr;
    m_pAtt = nullptr;
  }
}

mpmessage::~mpmessage() {
  // An embedded message lives in the data property of m_pAtt, so it is released before its
  // carrier.
  if (m_pMessage) m_pMessage->Release();
  if (m_pAtt) m_pAtt->Release();
}

HRESULT mpmessage::CreateEmbedded(IMessage *parent) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kCreateOp, 1, &hr);
  if (!parent) return hr;
  ULONG number = 0;
  hr = parent->CreateAttach(nullptr, 0, &number, &m_pAtt);
  if (FAILED(hr)) {
    m_pAtt = nullptr;
    return mp_record(hr, "CreateAttach", kCreateOp);
  }
  SPropValue props[2] = {};
  props[0].ulPropTag = PR_ATTACH_METHOD;
  props[0].Value.l = ATTACH_EMBEDDED_MSG;
  props[1].ulPropTag = PR_RENDERING_POSITION;
  props[1].Value.l = static_cast<LONG>(0xFFFFFFFFu);
  hr = m_pAtt->SetProps(2, props, nullptr);
  if (FAILED(hr)) return mp_record(hr, "SetProps", kCreateOp);
  LPUNKNOWN object = nullptr;
  // The new attachment has no data object yet, so MAPI_CREATE makes one and MAPI_MODIFY gives
  // write access to it.
  hr = m_pAtt->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                            &object);
  if (FAILED(hr)) return mp_record(hr, "OpenProperty", kCreateOp);
  m_pMessage = static_cast<IMessage *>(object);
  return hr;
}

HRESULT mpmessage::mp2nf(nfmessage *out, uint64_t limit, int depth) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kReadOp, 1, &hr);
  if (!m_pMessage || !out) return hr;
  mpmisc misc;
  hr = misc.mp2nf(m_pMessage, m_pAddrBook, out);
  if (FAILED(hr)) return mp_record(hr, "misc.mp2nf", kReadOp);
  {
    // The argument order picks the constructor: address book first opens the recipient table for
    // reading, message first prepares for writing. The block ends the helper's life before the
    // bodies are read.
    mprecipients recips(m_pAddrBook, m_pMessage);
    if (FAILED(hr = recips.status)) return mp_record(hr, "mprecipients C-tor", kReadOp);
    hr = recips.mp2nf(out);
    if (FAILED(hr)) return mp_record(hr, "recips.mp2nf", kReadOp);
  }
  // The bodies and the attachment data share the limit: each part gets what is left.
  mptext html;
  hr = body_found(html.mp2nf(m_pMessage, out, 1, limit));
  if (FAILED(hr)) return mp_record(hr, "html.mp2nf", kReadOp);
  // Taking the smaller value keeps the unsigned limit from wrapping: with 100 bytes left, a body
  // of 130 would subtract 100 and leave 0.
  limit -= std::min<uint64_t>(limit, out->htmlbody.size());
  mptext text;
  hr = body_found(text.mp2nf(m_pMessage, out, 0, limit));
  if (FAILED(hr)) return mp_record(hr, "text.mp2nf", kReadOp);
  limit -= std::min<uint64_t>(limit, out->textbody.size());
  // Has to wait for both bodies, because the choice is handed the filled out as well as the code
  // page the message carried.
  out->codepage = body_codepage(misc.has_codepage, out->codepage, *out);
  // After the HTML body: an OLE attachment named in it gets its reference there.
  mpattachments atts(m_pAddrBook, m_pMessage, limit, depth);
  if (FAILED(hr = atts.status)) return mp_record(hr, "atts C-tor", kReadOp);
  hr = atts.mp2nf(out);
  if (FAILED(hr)) return mp_record(hr, "atts.mp2nf", kReadOp);
  return hr;
}

HRESULT mpmessage::nf2mp(const nfmessage *in, int depth) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kWriteOp, 1, &hr);
  if (!m_pMessage || !in) return hr;
  mpmisc misc;
  hr = misc.nf2mp(m_pMessage, m_pAddrBook, in);
  if (FAILED(hr)) return mp_record(hr, "misc.nf2mp", kWriteOp);
  {
    mprecipients recips(m_pMessage, m_pAddrBook);
    if (FAILED(hr = recips.status)) return mp_record(hr, "mprecipients C-tor", kWriteOp);
    hr = recips.nf2mp(in);
    if (FAILED(hr)) return mp_record(hr, "recips.nf2mp", kWriteOp);
  }
  mptext html;
  hr = html.nf2mp(m_pMessage, in, 1);
  if (FAILED(hr)) return mp_record(hr, "html.nf2mp", kWriteOp);
  mptext text;
  hr = text.nf2mp(m_pMessage, in, 0);
  if (FAILED(hr)) return mp_record(hr, "text.nf2mp", kWriteOp);
  mpattachments atts(m_pMessage, m_pAddrBook, depth);
  hr = atts.nf2mp(in);
  if (FAILED(hr)) return mp_record(hr, "atts.nf2mp", kWriteOp);
  return hr;
}

HRESULT mpmessage::GetEntryID(std::string &text) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kEntryOp, 1, &hr);
  if (!m_pMessage) return hr;
  SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = m_pMessage->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
  if (FAILED(hr)) return mp_record(hr, "m_pMessage->GetProps", kEntryOp);
  // GetProps can succeed with a warning and return an error type in the tag of a property it could
  // not give, so the tag decides here and not hr.
  const ULONG tag = values && count > 0 ? values[0].ulPropTag : PR_NULL;
  if (tag != PR_ENTRYID) {
    // The tag that came back is recorded in the place of a result code, while the caller gets
    // kStepFailed.
    mp_record(static_cast<HRESULT>(tag), "Wrong tag: PR_ENTRYID", kEntryOp);
    hr = kStepFailed;
  } else {
    EntryIdBuf id;
    id.Assign(values[0].Value.bin);
    text = id.ToHex();
  }
  // values[0] points into this block, so text is filled before the block is freed.
  if (values) MAPIFreeBuffer(values);
  return hr;
}

}  // namespace mapiwrap
