/*
 * Carries the sender, subject, code page, date and archived mark of a message between MAPI
 * properties and nfmessage. Reading fetches a fixed list of properties in one call, finds them by
 * position and lets read_sender settle the sender's address. Writing resolves the sender in the
 * address book first, then sets the resolved values twice, under two groups of tags. Both
 * directions use m_pProps as their working block, and free_props must release it before it is
 * filled again; m_al holds the address list being resolved.
 */
#include "backends/mapi/mpmisc.h"

#include <ctime>

#include "backends/mapi/mp_record.h"
#include "backends/mapi/mp_smtp_lookup.h"
#include "backends/mapi/named_prop.h"

namespace mapiwrap {

namespace {

constexpr const char *kReadOp = "mpmisc::mp2nf";
constexpr const char *kWriteOp = "mpmisc::nf2mp";

// The properties read, in this order. The sender's entry ID comes last: it names the sender
// exactly when the sender is no SMTP address.
enum prop : ULONG {
  kSenderName,
  kSenderEmail,
  kSubject,
  kSenderType,
  kCreated,
  kSubmitted,
  kSenderSmtp,
  kCodePage,
  kSenderEntry,
  kProps
};
// Tag k belongs to enumerator k: GetProps answers in the order of the tags asked for, and the
// has() tests compare position by position.
constexpr ULONG kPropTags[kProps] = {
    PR_SENDER_NAME_A,         PR_SENDER_EMAIL_ADDRESS_A, PR_SUBJECT_A,
    PR_SENDER_ADDRTYPE_A,     PR_CREATION_TIME,          PR_CLIENT_SUBMIT_TIME,
    PR_SENDER_SMTP_ADDRESS_A, PR_INTERNET_CPID,          PR_SENDER_ENTRYID};

// The resolved sender's values and the two tags each is written under.
struct sender_value {
  // The tag under which the address book returns the value.
  ULONG resolved;
  ULONG representing;
  ULONG sender;
};
// The first three rows hold strings and the last two binary values; the trace loops in
// write_sender split at row 3 and read the wrong union member if that changes.
constexpr sender_value kSenderValues[] = {
    {PR_DISPLAY_NAME_A, PR_SENT_REPRESENTING_NAME_A, PR_SENDER_NAME_A},
    {PR_EMAIL_ADDRESS_A, PR_SENT_REPRESENTING_EMAIL_ADDRESS_A, PR_SENDER_EMAIL_ADDRESS_A},
    {PR_ADDRTYPE_A, PR_SENT_REPRESENTING_ADDRTYPE_A, PR_SENDER_ADDRTYPE_A},
    {PR_ENTRYID, PR_SENT_REPRESENTING_ENTRYID, PR_SENDER_ENTRYID},
    {PR_SEARCH_KEY, PR_SENT_REPRESENTING_SEARCH_KEY, PR_SENDER_SEARCH_KEY},
};
constexpr ULONG kSenderCount = sizeof kSenderValues / sizeof kSenderValues[0];

// A std::string must not be built from a null pointer, so a null value reads as empty text.
const char *text_or_empty(const SPropValue &v) { return v.Value.lpszA ? v.Value.lpszA : ""; }

// The local-time text of a Unix time for the trace.
std::string local_text(int64_t when) {
  const time_t t = static_cast<time_t>(when);
  struct tm parts {};
  char buf[64] = "";
  // localtime_r returns null for a time it cannot convert; the text is then empty.
  if (localtime_r(&t, &parts)) strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &parts);
  return buf;
}

std::string who_text(const std::string &type, const std::string &name) {
  return "(" + type + ") <" + name + ">";
}

// Both codes mean that the address book has no such entry, which read_sender answers with a
// fallback instead of a failure.
bool missing_entry(HRESULT hr) { return hr == MAPI_E_NOT_FOUND || hr == MAPI_E_INVALID_ENTRYID; }

}  // namespace

mpmisc::mpmisc() { jlvl(1, "mpmisc C-tor"); }

mpmisc::~mpmisc() {
  jlvl(1, "mpmisc D-tor");
  m_al.clear();
  free_props();
}

void mpmisc::free_props() {
  if (m_pProps) MAPIFreeBuffer(m_pProps);
  m_pProps = nullptr;
}

HRESULT mpmisc::mp2nf(IMessage *message, IAddrBook *book, nfmessage *out) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kReadOp, 2, &hr);
  if (!message || !book || !out) return hr;
  // An object used for a second read would otherwise lose the block of the first one.
  free_props();
  SizedSPropTagArray(kProps, tags) = {kProps, {}};
  for (ULONG k = 0; k < kProps; ++k) tags.aulPropTag[k] = kPropTags[k];
  ULONG count = 0;
  hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &m_pProps);
  if (FAILED(hr)) {
    m_pProps = nullptr;
    return mp_record(hr, "GetProps", kReadOp);
  }
  // GetProps returns one value for each tag asked for, even for absent properties, so with another
  // count the indexes of prop would not hold.
  if (!m_pProps || count != kProps) return hr = mp_record(kStepFailed, "GetProps", kReadOp);
  // An absent property comes back with an error type in its tag, so an equal tag means that the
  // value can be read.
  auto has = [&](prop k) { return m_pProps[k].ulPropTag == kPropTags[k]; };
  out->subject = has(kSubject) ? text_or_empty(m_pProps[kSubject]) : "";
  jlvl(2, "Subject: %s", out->subject.c_str());
  has_codepage = has(kCodePage);
  if (has_codepage) {
    out->codepage = m_pProps[kCodePage].Value.ul;
    jlvl(1, "Message body code page: %ld", static_cast<long>(out->codepage));
  }
  // The submit time wins; a draft that was never sent has just its creation time. With neither,
  // out->date is left as it was.
  if (has(kSubmitted)) {
    out->date = FileTimeToUnixTime(&m_pProps[kSubmitted].Value.ft);
    jlvl(1, "Submit time: %s", local_text(out->date).c_str());
  } else if (has(kCreated)) {
    out->date = FileTimeToUnixTime(&m_pProps[kCreated].Value.ft);
    jlvl(1, "Creation time: %s", local_text(out->date).c_str());
  }
  // read_sender uses all three without testing them again. When one is absent, the sender fields
  // stay untouched and the read still succeeds.
  if (has(kSenderName) && has(kSenderEmail) && has(kSenderType)) {
    hr = read_sender(message, book, *out);
    if (FAILED(hr)) return hr;
  }
  // GetProps may have left a warning in hr, which counts as success; the caller gets a plain S_OK.
  return hr = S_OK;
}

HRESULT mpmisc::read_sender(IMessage *message, IAddrBook *book, nfmessage &out) {
  auto has = [&](prop k) { return m_pProps[k].ulPropTag == kPropTags[k]; };
  const std::string email = text_or_empty(m_pProps[kSenderEmail]);
  const std::string type = text_or_empty(m_pProps[kSenderType]);
  out.sendername = text_or_empty(m_pProps[kSenderName]);
  // The address starts empty, so that a source which yields nothing is caught by the check further
  // down.
  smtp_found found{"", type};
  HRESULT hr = S_OK;
  if (same_text_nocase(type, "smtp")) {
    found.address = email;
  } else if (has(kSenderSmtp)) {
    found = {text_or_empty(m_pProps[kSenderSmtp]), "SMTP"};
  } else if (has(kSenderEntry)) {
    hr = smtp_of_entry(book, m_pProps[kSenderEntry].Value.bin, lookup_who::sender, kReadOp, found);
  } else {
    hr = smtp_by_name(book, m_al, out.sendername, lookup_who::sender, kReadOp, found);
  }
  if (missing_entry(hr)) {
    jlvl(2, "Sender not found: %s", who_text(type, out.sendername).c_str());
    // The message's own values are the fallback: for type EX with an Exchange address, exactly
    // that pair is kept and the read goes on.
    found = {email, type};
    hr = S_OK;
  }
  if (FAILED(hr)) {
    mp_record(hr, "ResolveName:From", kReadOp);
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, ("Sender:" + who_text(type, out.sendername)).c_str());
    return hr;
  }
  // Also reached after the fallback, when the message itself carries an empty e-mail address.
  if (found.address.empty()) {
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, "Couldn't get sender address");
    return kStepFailed;
  }
  out.senderaddr = found.address;
  out.senderaddrtype = found.type;
  out.senderkind = 0;
  ULONG mark = 0;
  IsArchived(message, mark);
  out.archived = static_cast<int32_t>(mark);
  jlvl(2, "Sender name: %s; email: %s; type: %s; mark: %d", out.sendername.c_str(),
       out.senderaddr.c_str(), out.senderaddrtype.c_str(), out.archived);
  return S_OK;
}

HRESULT mpmisc::nf2mp(IMessage *message, IAddrBook *book, const nfmessage *in) {
  HRESULT hr = E_INVALIDARG;
  func_trace_ret trace(kWriteOp, 2, &hr);
  if (!message || !book || !in) return hr;
  if (!in->senderaddr.empty()) {
    // An SMTP sender is looked up by address and another type by display name. The reference binds
    // to a string inside in, so nothing is copied.
    const std::string &text =
        same_text_nocase(in->senderaddrtype, "SMTP") ? in->senderaddr : in->sendername;
    hr = m_al.prepare(1);
    if (SUCCEEDED(hr)) hr = m_al.set_text(0, PR_DISPLAY_NAME_A, text);
    // On success the entry holds the properties of the match in place of the single name;
    // write_sender takes its values from there.
    if (SUCCEEDED(hr)) hr = book->ResolveName(0, 0, nullptr, m_al.list());
    // A sender resolved by the beginning of the text only is another person.
    if (SUCCEEDED(hr) && !resolved_exactly(m_al, text)) hr = MAPI_E_NOT_FOUND;
    if (FAILED(hr)) {
      mp_record(hr, "ResolveName:From", kWriteOp);
      ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT,
                    ("Sender:" + who_text(in->senderaddrtype, text)).c_str());
      m_al.clear();
      return hr;
    }
    write_sender(message);
  }
  SPropValue v{};
  if (!in->subject.empty()) {
    v.ulPropTag = PR_SUBJECT_A;
    v.Value.lpszA = const_cast<char *>(in->subject.c_str());
    if (FAILED(hr = set_one(message, v, "SetProps:subject"))) return hr;
  }
  if (!in->msgclass.empty()) {
    v.ulPropTag = PR_MESSAGE_CLASS_A;
    v.Value.lpszA = const_cast<char *>(in->msgclass.c_str());
    if (FAILED(hr = set_one(message, v, "SetProps:message class"))) return hr;
  }
  // Unlike subject and class, the code page is set on each call that gets this far, even when it
  // is 0.
  v.ulPropTag = PR_INTERNET_CPID;
  v.Value.ul = in->codepage;
  if (FAILED(hr = set_one(message, v, "SetProps:CodePage"))) return hr;
  jlvl(2, "Message body code page: %ld", static_cast<long>(in->codepage));
  // The mark goes with the caller's save of the whole message, so that a conversion that
  // fails later leaves nothing saved.
  const HRESULT marked = MarkArchived(message, static_cast<ULONG>(in->archived));
  // A mark that cannot be set is recorded and does not fail the conversion.
  if (FAILED(marked)) mp_record(marked, "SetNamedProp", kWriteOp);
  return hr = S_OK;
}

HRESULT mpmisc::set_one(IMessage *message, SPropValue value, const char *step) {
  const HRESULT hr = message->SetProps(1, &value, nullptr);
  if (FAILED(hr)) mp_record(hr, step, kWriteOp);
  return hr;
}

// The resolved sender's values as PR_SENT_REPRESENTING_ and then as PR_SENDER_ properties; a
// failure is recorded and the conversion goes on.
void mpmisc::write_sender(IMessage *message) {
  free_props();
  void *block = nullptr;
  // The array comes from MAPI's allocator because free_props releases it with MAPIFreeBuffer, like
  // a result of GetProps.
  HRESULT hr = MAPIAllocateBuffer(kSenderCount * sizeof(SPropValue), &block);
  if (FAILED(hr) || !block) {
    mp_record(FAILED(hr) ? hr : E_OUTOFMEMORY, "SetProps:Sender", kWriteOp);
    return;
  }
  m_pProps = static_cast<LPSPropValue>(block);
  for (ULONG k = 0; k < kSenderCount; ++k) {
    m_pProps[k] = SPropValue{};
    // PR_NULL marks a row the address book gave no value for. SetProps ignores such an element, so
    // the array keeps its fixed length.
    m_pProps[k].ulPropTag = PR_NULL;
    if (const SPropValue *from = m_al.find(kSenderValues[k].resolved)) {
      // This copies the structure only: its string or binary data still belongs to the entry in
      // m_al, which must stay unchanged until both SetProps calls are done.
      m_pProps[k] = *from;
      m_pProps[k].ulPropTag = kSenderValues[k].representing;
    }
  }
  for (ULONG k = 0; k < 3; ++k)
    jlvl(1, "m_pProps[%lu]: %s\n", static_cast<unsigned long>(k),
         m_pProps[k].ulPropTag == PR_NULL ? "" : text_or_empty(m_pProps[k]));
  for (ULONG k = 3; k < kSenderCount; ++k)
    jlvl(1, "m_pProps[%lu]: %ld\n", static_cast<unsigned long>(k),
         static_cast<long>(m_pProps[k].ulPropTag == PR_NULL ? 0 : m_pProps[k].Value.bin.cb));
  hr = message->SetProps(kSenderCount, m_pProps, nullptr);
  if (SUCCEEDED(hr)) {
    jlvl(1, "SetProps(Sender): success\n");
    // The same values go out again under the second group of tags. Empty rows must stay PR_NULL,
    // or a value that was never filled would be written under a real tag.
    for (ULONG k = 0; k < kSenderCount; ++k)
      if (m_pProps[k].ulPropTag != PR_NULL) m_pProps[k].ulPropTag = kSenderValues[k].sender;
    hr = message->SetProps(kSenderCount, m_pProps, nullptr);
  }
  if (FAILED(hr)) mp_record(hr, "SetProps:Sender", kWriteOp);
  free_props();
}

}  // namespace mapiwrap
