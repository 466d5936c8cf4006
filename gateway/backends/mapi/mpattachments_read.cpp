// mpattachments, reading side: the attachment table walked row by row into an nfmessage.
#include <new>

#include "backends/mapi/att_fields.h"
#include "backends/mapi/att_mime_type.h"
#include "backends/mapi/mp_record.h"
#include "backends/mapi/mpattachments.h"
#include "backends/mapi/mpmessage.h"

namespace mapiwrap {

namespace {

constexpr const char *kGetCtorOp = "mpattachments get C-tor";
constexpr const char *kReadOp = "mpattachments::mp2nf";
constexpr const char *kRowOp = "mpattachments::GetAttachment";
constexpr const char *kPropsOp = "mpattachments::GetAttProps";

// Positions of the values GetAttProps reads.
enum AttProp : ULONG {
  kMethod,
  kRendering,
  kLongName,
  kEntryId,
  kShortName,
  kDisplay,
  kCid,
  kMime
};

// The order must match AttProp, because GetProps returns its values in the order of the tags asked
// for. A property the attachment lacks still takes its place, but with an error type in its tag,
// so comparing tags shows whether a value is there.
SizedSPropTagArray(mpattachments::kAttProps, kAttTags) = {
    mpattachments::kAttProps,
    {PR_ATTACH_METHOD, PR_RENDERING_POSITION, PR_ATTACH_LONG_FILENAME_A, PR_ENTRYID,
     PR_ATTACH_FILENAME_A, PR_DISPLAY_NAME_A, PR_ATTACH_CONTENT_ID_A, PR_ATTACH_MIME_TAG_A}};

// Bytes an nfmessage holds in bodies and attachment data, attached messages included.
uint64_t held_bytes(const nfmessage &m) {
  // Counts recursively: 100 bytes of text, 200 of HTML and a file of 1000 give 1300, and an
  // attached message adds its own sum. File names and other fields are not counted.
  uint64_t n = m.textbody.size() + m.htmlbody.size();
  for (const nfatt &a : m.atts) {
    if (a.simple) n += a.simple->data.size();
    if (a.embedded) n += held_bytes(*a.embedded);
  }
  return n;
}

}  // namespace

mpattachments::mpattachments(IAddrBook *book, IMessage *message, uint64_t limit, int depth)
    : m_pMessage(message), m_pAddrBook(book), m_limit(limit), m_depth(depth) {
  func_trace trace(kGetCtorOp, 1);
  if (!message) {
    status = E_INVALIDARG;
    return;
  }
  jlvl(1, "pMessage = %p", static_cast<void *>(message));
  status = message->GetAttachmentTable(0, &m_pTbl);
  if (FAILED(status)) {
    m_pTbl = nullptr;
    mp_record(status, "m_pMessage->GetAttachmentTable", kGetCtorOp);
    return;
  }
  // With the attachment number as the only column, GetAttachment can take it from lpProps[0] of
  // each row.
  SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
  status = m_pTbl->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0);
  if (FAILED(status)) mp_record(status, "mt.m_pTbl->SetColumns", kGetCtorOp);
}

// GetAttProps drops the previous attachment and its values on each call, so only those of the last
// row are left to free here.
mpattachments::~mpattachments() {
  if (m_pAtt) m_pAtt->Release();
  if (m_pProps) MAPIFreeBuffer(m_pProps);
}

HRESULT mpattachments::mp2nf(nfmessage *out) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kReadOp, 1, &hr);
  if (!out) return hr;
  for (;;) {
    GetAttachment(*out);
    // The end of the table (1168) is a positive value, for which FAILED is false. Without this
    // test of its own the loop would not stop there.
    if (status == kEndOfTable) return hr = S_OK;
    if (FAILED(status)) return hr = mp_record(status, "GetAttachment", kReadOp);
  }
}

HRESULT mpattachments::GetAttachment(nfmessage &out) {
  func_trace_ret trace(kRowOp, 2, &status);
  // Rows come in batches: with 50 rows in a batch, m_row reaching 50 fetches the next one. Before
  // the first batch rows is null, which leads to the same fetch. m_row goes back to 0 only after a
  // successful fetch.
  if (!rows || m_row >= rows->cRows) {
    status = GetRows();
    if (status == kEndOfTable) return status;
    if (FAILED(status)) return mp_record(status, "GetRows", kRowOp);
    m_row = 0;
  }
  const SRow &row = rows->aRow[m_row];
  if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_ATTACH_NUM)
    return mp_record(status = kStepFailed, "GetRows: wrong tag", kRowOp);
  // The return value is dropped because the same result is in status, tested next.
  GetAttProps(static_cast<ULONG>(row.lpProps[0].Value.l));
  if (FAILED(status)) return mp_record(status, "GetAttProps", kRowOp);
  if (static_cast<ULONG>(m_pProps[kMethod].Value.l) == ATTACH_EMBEDDED_MSG)
    read_embedded(out);
  else
    read_simple(out);
  // The row is left behind only when it was converted; after a failure m_row still points at the
  // row that failed.
  if (SUCCEEDED(status)) ++m_row;
  return status;
}

void mpattachments::read_embedded(nfmessage &out) {
  // Checked before anything is opened. A message at depth 99 may still have its attached message
  // converted at depth 100; an attached message found inside that one gets kTooDeep.
  if (m_depth >= kMaxDepth) {
    jlvl(1, "Attached message nested deeper than %d levels", kMaxDepth);
    mp_record(status = kTooDeep, "attached message nesting", kRowOp);
    return;
  }
  LPUNKNOWN object = nullptr;
  status = m_pAtt->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY, &object);
  if (FAILED(status)) {
    mp_record(status, "OpenProperty", kRowOp);
    return;
  }
  // A message wrapper without a folder opens nothing; it takes over the opened message.
  mpmessage mes(static_cast<IMAPIFolder *>(nullptr), m_pAddrBook, nullptr);
  mes.m_pMessage = static_cast<IMessage *>(object);
  // The reference stays valid through the nested conversion, because that appends to the embedded
  // message's own list and not to out.atts. On failure the element is removed again, so out lists
  // only attachments that were read completely.
  nfatt &element = out.atts.emplace_back();
  if (element.allocEmbedded() != 0) {
    out.atts.pop_back();
    mp_record(status = E_OUTOFMEMORY, "new nfmessage", kRowOp);
    return;
  }
  status = mes.mp2nf(element.embedded, m_limit, m_depth + 1);
  if (FAILED(status)) {
    out.atts.pop_back();
    mp_record(status, "mes.mp2nf", kRowOp);
    return;
  }
  // The nested reader got m_limit by value and lowered only its own copy, so what it used is
  // counted again here.
  const uint64_t used = held_bytes(*element.embedded);
  // Stops at 0 instead of wrapping round: with 1000 bytes left and 1300 held, the limit becomes 0,
  // not a huge unsigned number. After that only empty attachments pass the size check of ReadAtt.
  m_limit = used < m_limit ? m_limit - used : 0;
}

void mpattachments::read_simple(nfmessage &out) {
  nfatt &element = out.atts.emplace_back();
  if (element.allocSimple() != 0) {
    out.atts.pop_back();
    mp_record(status = E_OUTOFMEMORY, "new nfattSimple", kRowOp);
    return;
  }
  nfattSimple &att = *element.simple;
  if (FAILED(ReadAtt(&att))) {
    out.atts.pop_back();
    mp_record(status, "ReadAtt", kRowOp);
    return;
  }
  m_limit -= att.data.size();  // ReadAtt keeps the data within the limit
  const SPropValue *name = nullptr;
  // The first name present wins: long, then short, then display name. An attachment without a long
  // name but with the short name REPORT~1.DOC gets the latter. If none is present, the attachment
  // and with it the message fails.
  for (AttProp k : {kLongName, kShortName, kDisplay})
    if (!name && m_pProps[k].ulPropTag == kAttTags.aulPropTag[k]) name = &m_pProps[k];
  if (!name) {
    out.atts.pop_back();
    mp_record(status = kStepFailed, "att filename: wrong tag", kRowOp);
    return;
  }
  att.filename = name->Value.lpszA ? name->Value.lpszA : "";
  jlvl(2, "Att name: %s", att.filename.c_str());
  // A stored Content-Id takes precedence. For an OLE attachment without one, ole_content_id is
  // given out.htmlbody, so the HTML body must already be in out when the attachments are read.
  if (m_pProps[kCid].ulPropTag == PR_ATTACH_CONTENT_ID_A && m_pProps[kCid].Value.lpszA) {
    att.contentid = att_content_id(m_pProps[kCid].Value.lpszA);
    jlvl(2, "Att content id: %s", att.contentid.c_str());
  } else if (static_cast<ULONG>(m_pProps[kMethod].Value.l) == ATTACH_OLE &&
             ole_content_id(out.htmlbody, att.filename, att.contentid)) {
    jlvl(2, "Att content id(OLE): %s", att.contentid.c_str());
  }
  if (m_pProps[kMime].ulPropTag == PR_ATTACH_MIME_TAG_A && m_pProps[kMime].Value.lpszA) {
    split_mime_tag(m_pProps[kMime].Value.lpszA, att.mimetype, att.subtype);
    jlvl(2, "Att type: %s", att.mimetype.c_str());
    jlvl(2, "Att subtype: %s", att.subtype.c_str());
  }
  // Called last, when the file name and any stored media type are already in att.
  GetAttMimeType(att);
}

HRESULT mpattachments::GetAttProps(ULONG number) {
  func_trace_ret trace(kPropsOp, 2, &status);
  if (m_pAtt) m_pAtt->Release();
  // Cleared at once, so that a failing OpenAttach cannot leave a released pointer for the
  // destructor to release again.
  m_pAtt = nullptr;
  status = m_pMessage->OpenAttach(number, nullptr, MAPI_BEST_ACCESS | MAPI_MODIFY, &m_pAtt);
  if (FAILED(status)) {
    m_pAtt = nullptr;
    return mp_record(status, "m_pMessage->OpenAttach", kPropsOp);
  }
  if (m_pProps) MAPIFreeBuffer(m_pProps);
  m_pProps = nullptr;
  m_cProps = 0;
  // GetProps succeeds with a warning when some of the properties are missing, so a success code
  // alone does not prove that a value is there.
  status = m_pAtt->GetProps(reinterpret_cast<LPSPropTagArray>(&kAttTags), 0, &m_cProps, &m_pProps);
  if (FAILED(status)) {
    m_pProps = nullptr;
    m_cProps = 0;
    return mp_record(status, "m_pAtt->GetProps", kPropsOp);
  }
  // Only the method and the rendering position are required. The other values may be missing, and
  // read_simple tests their tags where it uses them.
  if (!m_pProps || m_cProps != kAttProps || m_pProps[kMethod].ulPropTag != PR_ATTACH_METHOD ||
      m_pProps[kRendering].ulPropTag != PR_RENDERING_POSITION)
    return mp_record(status = kStepFailed, "m_pAtt->GetProps: wrong tag", kPropsOp);
  return status;
}

}  // namespace mapiwrap
