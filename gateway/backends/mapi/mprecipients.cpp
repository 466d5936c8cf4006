/*
 * Turns a message's recipient table into nfrecipient records and writes such records back. On
 * reading, mp2nf calls GetRecipient until the table ends; that walks the fetched rows with row_,
 * calls GetRows when they run out and lets address_of settle the address. On writing, nf2mp passes
 * each recipient to SetRecipient, which resolves it before the message is changed. The constructor
 * used fixes the direction, as only the reading one opens the table.
 */
#include "backends/mapi/mprecipients.h"

#include "backends/mapi/mp_record.h"
#include "backends/mapi/mp_smtp_lookup.h"

namespace mapiwrap {

namespace {

constexpr const char *kCtorOp = "mprecipients C-tor";
constexpr const char *kGetOp = "mprecipients::GetRecipient";
constexpr const char *kSetOp = "mprecipients::SetRecipient";
constexpr const char *kReadOp = "mprecipients::mp2nf";
constexpr const char *kWriteOp = "mprecipients::nf2mp";

// The columns of the recipient table, in this order.
enum column : ULONG { kType, kEntry, kName, kAddrType, kEmail, kSmtp, kColumns };
// Must keep the order of enum column, because cell compares a row's property with the tag at the
// same index.
constexpr ULONG kColumnTags[kColumns] = {PR_RECIPIENT_TYPE, PR_ENTRYID,         PR_DISPLAY_NAME_A,
                                         PR_ADDRTYPE_A,     PR_EMAIL_ADDRESS_A, PR_SMTP_ADDRESS_A};

// The column's value when the row carries it, else null.
const SPropValue *cell(const SRow &row, column k) {
  // A column without a value in this row has an error type in its tag, so the comparison fails and
  // the column counts as missing.
  if (k >= row.cValues || !row.lpProps || row.lpProps[k].ulPropTag != kColumnTags[k])
    return nullptr;
  // A null string counts as missing too; callers can therefore assign lpszA without testing it.
  if (PROP_TYPE(kColumnTags[k]) == PT_STRING8 && !row.lpProps[k].Value.lpszA) return nullptr;
  return &row.lpProps[k];
}

// Maps CC to 2, BCC to 3 and other values to 1; type_of is the way back, with MAPI_TO for kinds
// other than 2 and 3.
int32_t kind_of(ULONG type) {
  if (type == MAPI_CC) return 2;
  if (type == MAPI_BCC) return 3;
  return 1;
}

ULONG type_of(int32_t kind) {
  if (kind == 2) return MAPI_CC;
  if (kind == 3) return MAPI_BCC;
  return MAPI_TO;
}

// "(type) <name>", the text that says which entry failed to resolve.
std::string who_text(const std::string &type, const std::string &name) {
  return "(" + type + ") <" + name + ">";
}

}  // namespace

mprecipients::mprecipients(IAddrBook *book, IMessage *message)
    : m_pMessage(message), m_pAddrBook(book) {
  func_trace trace(kCtorOp, 1);
  // A null address book is accepted for reading; address_of asks for one only when it has to look
  // up a name.
  if (!message) {
    status = E_INVALIDARG;
    return;
  }
  status = message->GetRecipientTable(0, &m_pTbl);
  if (FAILED(status)) {
    m_pTbl = nullptr;
    mp_record(status, "pMessage->GetRecipientTable", kCtorOp);
    return;
  }
  SizedSPropTagArray(kColumns, cols) = {kColumns, {}};
  for (ULONG k = 0; k < kColumns; ++k) cols.aulPropTag[k] = kColumnTags[k];
  // After this the rows carry the six columns in this order, which cell relies on.
  status = SetColumns(reinterpret_cast<LPSPropTagArray>(&cols));
  if (FAILED(status)) mp_record(status, "SetColumns", kCtorOp);
}

mprecipients::mprecipients(IMessage *message, IAddrBook *book)
    : m_pMessage(message), m_pAddrBook(book) {
  jlvl(1, "mprecipients set C-tor");
  status = message && book ? S_OK : E_INVALIDARG;
}

mprecipients::~mprecipients() {
  jlvl(1, "mprecipients D-tor");
  m_al.clear();
}

HRESULT mprecipients::mp2nf(nfmessage *out) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kReadOp, 1, &hr);
  if (!out) return hr;
  for (;;) {
    // A fresh record for each turn, because GetRecipient leaves a field alone when the row has no
    // value for it.
    nfrecipient one;
    hr = GetRecipient(&one);
    // This code, 1168, is positive and so not FAILED; without a test of its own, the end of the
    // table would append an empty record.
    if (hr == kEndOfTable) return hr = S_OK;
    if (FAILED(hr)) return mp_record(hr, "GetRecipient", kReadOp);
    out->recips.push_back(one);
  }
}

HRESULT mprecipients::GetRecipient(nfrecipient *out) {
  // hr is another name for status, so each assignment below changes the member as well.
  HRESULT &hr = status = E_INVALIDARG;
  func_trace_ret trace(kGetOp, 2, &hr);
  if (!m_pMessage || !out) return hr;
  for (;;) {
    // Fetches when there are no rows yet or the current ones are used up: with three rows, row_
    // equal to 3 gets here and restarts at 0.
    if (!rows || row_ >= rows->cRows) {
      hr = GetRows();
      if (hr == kEndOfTable) return hr;
      if (FAILED(hr)) return mp_record(hr, "GetRows", kGetOp);
      row_ = 0;
    }
    const SRow &row = rows->aRow[row_];
    const SPropValue *type = cell(row, kType);
    const SPropValue *name = cell(row, kName);
    const SPropValue *addrtype = cell(row, kAddrType);
    // Such a row may still have an entry ID, but that alone gives no recipient, so the loop moves
    // on to the next row.
    if (!type && !name && !addrtype && !cell(row, kEmail) && !cell(row, kSmtp)) {
      jlvl(1, "No recipients");
      ++row_;
      continue;
    }
    if (name) {
      out->name = name->Value.lpszA;
      jlvl(1, "Display name: %s", out->name.c_str());
    }
    if (addrtype) {
      out->addrtype = addrtype->Value.lpszA;
      jlvl(1, "Addr type: %s", out->addrtype.c_str());
    }
    // Name and type must be in out by now, since address_of reads them from there. On failure row_
    // is not advanced, so another call would read the same row.
    hr = address_of(*out);
    if (FAILED(hr)) return hr;
    // Without a type column, a recipient with an address counts as kind 1; without an address too,
    // kind is left alone.
    if (type)
      out->kind = kind_of(type->Value.ul);
    else if (!out->address.empty())
      out->kind = 1;
    jlvl(2, "Recipient name: %s; email: %s; type: %s", out->name.c_str(), out->address.c_str(),
         out->addrtype.c_str());
    ++row_;
    return hr;
  }
}

// The address of the current row: an SMTP e-mail address as it is, else the SMTP address
// column, else the address book by the display name.
HRESULT mprecipients::address_of(nfrecipient &out) {
  const SRow &row = rows->aRow[row_];
  const SPropValue *email = cell(row, kEmail);
  const SPropValue *smtp = cell(row, kSmtp);
  if (email && cell(row, kAddrType) && same_text_nocase(out.addrtype, "smtp")) {
    out.address = email->Value.lpszA;
    return S_OK;
  }
  if (smtp) {
    out.address = smtp->Value.lpszA;
    out.addrtype = "SMTP";
    return S_OK;
  }
  // With no name there is nothing to look up, and the recipient passes with the address it has,
  // which is empty in a new record.
  if (out.name.empty()) return S_OK;
  if (!m_pAddrBook) return E_INVALIDARG;
  jlvl(2, "m_pAddrBook=%p", static_cast<void *>(m_pAddrBook));
  smtp_found found{out.address, out.addrtype};
  const HRESULT hr =
      smtp_by_name(m_pAddrBook, m_al, out.name, lookup_who::recipient, kGetOp, found);
  // An unknown name does not end the read: the e-mail column is taken as it stands and the
  // original address type is kept.
  if (hr == MAPI_E_NOT_FOUND) {
    jlvl(2, "Recipient not found: %s", who_text(out.addrtype, out.name).c_str());
    if (email) out.address = email->Value.lpszA;
    return S_OK;
  }
  if (FAILED(hr)) {
    jlvl(2, "ResolveName failed");
    mp_record(hr, "ResolveName:To", kGetOp);
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT,
                  ("Recipient:" + who_text(out.addrtype, out.name)).c_str());
    return hr;
  }
  out.address = found.address;
  out.addrtype = found.type;
  return hr;
}

HRESULT mprecipients::nf2mp(const nfmessage *in) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kWriteOp, 1, &hr);
  if (!in) return hr;
  // With no recipients to write, the result is that of the constructor.
  hr = status;
  for (const nfrecipient &r : in->recips) {
    hr = SetRecipient(&r);
    if (FAILED(hr)) return mp_record(hr, "SetRecipient", kWriteOp);
  }
  return hr;
}

HRESULT mprecipients::SetRecipient(const nfrecipient *in) {
  HRESULT &hr = status = E_INVALIDARG;
  func_trace_ret trace(kSetOp, 1, &hr);
  if (!m_pMessage || !m_pAddrBook || !in) return hr;
  const std::string &text = same_text_nocase(in->addrtype, "SMTP") ? in->address : in->name;
  // There is nothing to resolve, so this recipient fails with E_INVALIDARG and nf2mp stops.
  if (text.empty()) return hr;
  hr = m_al.prepare(2);
  if (SUCCEEDED(hr)) hr = m_al.set_text(0, PR_DISPLAY_NAME_A, text);
  if (FAILED(hr)) return mp_record(hr, "MAPIAllocateBuffer", kSetOp);
  // The type sits in the entry before the name is resolved, since ModifyRecipients takes the same
  // list and needs it there.
  m_al.values()[1].ulPropTag = PR_RECIPIENT_TYPE;
  m_al.values()[1].Value.l = static_cast<LONG>(type_of(in->kind));
  hr = m_pAddrBook->ResolveName(0, 0, nullptr, m_al.list());
  // A name resolved by its beginning only is somebody else: the message would go to them.
  if (SUCCEEDED(hr) && !resolved_exactly(m_al, text)) hr = MAPI_E_NOT_FOUND;
  if (FAILED(hr)) {
    mp_record(hr, "ResolveName:To", kSetOp);
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, ("Recipient:" + who_text(in->addrtype, text)).c_str());
    m_al.clear();
    return hr;
  }
  hr = m_pMessage->ModifyRecipients(modify_flags_, m_al.list());
  if (FAILED(hr)) return mp_record(hr, "ModifyRecipients", kSetOp);
  // Set only after a success, so a failed first call does not make the next one add to the old
  // list. Three recipients go out with flags 0, MODRECIP_ADD, MODRECIP_ADD.
  modify_flags_ = MODRECIP_ADD;
  return hr;
}

}  // namespace mapiwrap
