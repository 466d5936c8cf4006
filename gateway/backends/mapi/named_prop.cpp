/*
 * Keeps a mark on a message as a named property: the string name is mapped to a property id, the
 * id is retagged as binary, and the value is read or set under that tag. IsArchived reads through
 * TMR_OpenNamedPr, while SetArchived goes through MarkArchived to SetNamedProp and then saves.
 * Only the setting path asks MAPI to create an id for an unknown name.
 */
#include "backends/mapi/named_prop.h"

#include <cstdlib>
#include <cstring>

#include "backends/mapi/mp_record.h"

namespace mapiwrap {

namespace {

constexpr HRESULT kNoNameId = static_cast<HRESULT>(0x80000011u);
const WCHAR kArchived[] = u"archived";
// "tamrel20" and its terminating zero.
const char kArchivedValue[] = "tamrel20";

// The result borrows the name and the GUID without copying them, so name must stay valid while it
// is in use.
MAPINAMEID name_id(const WCHAR *name) {
  MAPINAMEID id{};
  id.lpguid = const_cast<LPGUID>(&PS_PUBLIC_STRINGS);
  id.ulKind = MNID_STRING;
  id.Kind.lpwstrName = const_cast<WCHAR *>(name);
  return id;
}

}  // namespace

HRESULT TMR_OpenNamedPr(const WCHAR *name, IMAPIProp *obj, SBinary &out) {
  HRESULT hr = MAPI_E_NOT_FOUND;
  func_trace_ret trace("TMR_OpenNamedPr", 1, &hr);
  if (!obj) return hr;
  MAPINAMEID id = name_id(name);
  LPMAPINAMEID ids[] = {&id};
  LPSPropTagArray tags = nullptr;
  hr = obj->GetIDsFromNames(1, ids, 0, &tags);
  // The test is against S_OK because an unmapped name is reported by a warning, which FAILED would
  // let through; a tag array may come with it and is freed here.
  if (hr != S_OK) {
    if (tags) MAPIFreeBuffer(tags);
    return hr;
  }
  // The id arrives without a usable type, so PT_BINARY is put in the low word: 0x80010000 becomes
  // 0x80010102.
  const ULONG tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_BINARY);
  tags->aulPropTag[0] = tag;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = obj->GetProps(tags, 0, &count, &values);
  // For a missing property GetProps still returns a value, but its tag has type PT_ERROR, so
  // comparing the tags keeps out untouched.
  if (SUCCEEDED(hr) && values && count > 0 && values[0].ulPropTag == tag) {
    const SBinary &bin = values[0].Value.bin;
    // malloc(0) may return null, which would look like a failed allocation, so an empty value gets
    // one byte.
    void *copy = std::malloc(bin.cb ? bin.cb : 1);
    if (!copy) {
      hr = mp_record(kStepFailed, "malloc", "TMR_OpenNamedPr");
    } else {
      if (bin.cb) std::memcpy(copy, bin.lpb, bin.cb);
      out.lpb = static_cast<LPBYTE>(copy);
      out.cb = bin.cb;
    }
  }
  if (values) MAPIFreeBuffer(values);
  MAPIFreeBuffer(tags);
  return hr;
}

HRESULT SetNamedProp(const WCHAR *name, IMAPIProp *obj, const SBinary &value) {
  HRESULT hr = MAPI_E_NOT_FOUND;
  func_trace_ret trace("SetNamedProp", 1, &hr);
  if (!obj) return hr;
  MAPINAMEID id = name_id(name);
  LPMAPINAMEID ids[] = {&id};
  LPSPropTagArray tags = nullptr;
  hr = obj->GetIDsFromNames(1, ids, MAPI_CREATE, &tags);
  if (hr != S_OK) {
    if (tags) MAPIFreeBuffer(tags);
    return hr = kNoNameId;
  }
  SPropValue v{};
  v.ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_BINARY);
  v.Value.bin = value;
  hr = obj->SetProps(1, &v, nullptr);
  MAPIFreeBuffer(tags);
  return hr;
}

HRESULT IsArchived(IMAPIProp *message, ULONG &mark) {
  HRESULT hr = kNoObject;
  func_trace_ret trace("IsArchived", 1, &hr);
  if (!message) return hr;
  SBinary bytes{};
  const HRESULT found = TMR_OpenNamedPr(kArchived, message, bytes);
  std::free(bytes.lpb);
  // Only an exact S_OK counts as present, since a missing property gives a warning that SUCCEEDED
  // would accept.
  mark = found == S_OK ? 1 : 0;
  return hr = S_OK;
}

HRESULT MarkArchived(IMAPIProp *message, ULONG mark) {
  if (!message) return kNoObject;
  if (mark != 1) return S_OK;
  SBinary value{sizeof kArchivedValue,
                reinterpret_cast<LPBYTE>(const_cast<char *>(kArchivedValue))};
  return SetNamedProp(kArchived, message, value);
}

HRESULT SetArchived(IMAPIProp *message, ULONG mark) {
  HRESULT hr = kNoObject;
  func_trace_ret trace("SetArchived", 1, &hr);
  if (!message) return hr;
  hr = S_OK;
  if (mark != 1) return hr;
  // The mark is best effort (the next synchronisation sets it again), but a failure is
  // recorded rather than lost.
  HRESULT step = MarkArchived(message, mark);
  if (FAILED(step)) mp_record(step, "SetNamedProp", "SetArchived");
  // The save is tried even when marking failed, and neither failure changes the returned S_OK.
  step = message->SaveChanges(KEEP_OPEN_READWRITE);
  if (FAILED(step)) mp_record(step, "SaveChanges", "SetArchived");
  return hr;
}

}  // namespace mapiwrap
