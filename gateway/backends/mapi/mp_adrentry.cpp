/*
 * Manages the value array of a single address entry and compares a resolved entry with the text
 * that was asked for. The usual order is prepare, then set_text for each value, then the resolve
 * call on list(), then find or resolved_exactly on what came back. Clearing frees the array
 * together with the texts allocated under it.
 */
#include "backends/mapi/mp_adrentry.h"

#include <cstring>

namespace mapiwrap {

namespace {

// Small letter of an ASCII or windows-1251 Cyrillic capital.
unsigned char fold_1251(unsigned char c) {
  // In both ranges the small letter lies 0x20 above the capital: 0x41 becomes 0x61 and 0xC0
  // becomes 0xE0. The letter 0xA8 lies outside them and needs its own case.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF))
    return static_cast<unsigned char>(c + 0x20);
  if (c == 0xA8) return 0xB8;  // Ё
  return c;
}

bool text_is(const SPropValue *v, const std::string &text) {
  return v && v->Value.lpszA && same_text_nocase(v->Value.lpszA, text);
}

}  // namespace

bool same_text_nocase(const std::string &a, const std::string &b) {
  // Folding maps one byte to one byte, so texts of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (fold_1251(static_cast<unsigned char>(a[k])) != fold_1251(static_cast<unsigned char>(b[k])))
      return false;
  return true;
}

mpadrentry::mpadrentry() { al_.cEntries = 1; }

void mpadrentry::clear() {
  ADRENTRY &e = al_.aEntries[0];
  if (e.rgPropVals) MAPIFreeBuffer(e.rgPropVals);
  e.rgPropVals = nullptr;
  e.cValues = 0;
}

HRESULT mpadrentry::prepare(ULONG count) {
  clear();
  void *block = nullptr;
  const HRESULT hr = MAPIAllocateBuffer(count * sizeof(SPropValue), &block);
  if (FAILED(hr) || !block) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  auto *values = static_cast<SPropValue *>(block);
  for (ULONG k = 0; k < count; ++k) {
    // PR_NULL marks a slot that set_text has not filled, so find does not take it for a real
    // property.
    values[k] = SPropValue{};
    values[k].ulPropTag = PR_NULL;
  }
  al_.aEntries[0].rgPropVals = values;
  al_.aEntries[0].cValues = count;
  return S_OK;
}

HRESULT mpadrentry::set_text(ULONG index, ULONG tag, const std::string &text) {
  if (index >= count()) return E_INVALIDARG;
  void *copy = nullptr;
  // The copy is tied to the value block, so freeing the block frees it too. The extra byte holds
  // the closing NUL.
  const HRESULT hr = MAPIAllocateMore(static_cast<ULONG>(text.size() + 1), values(), &copy);
  if (FAILED(hr) || !copy) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  values()[index].ulPropTag = tag;
  values()[index].Value.lpszA = static_cast<char *>(copy);
  return S_OK;
}

const SPropValue *mpadrentry::find(ULONG tag) const {
  const ADRENTRY &e = al_.aEntries[0];
  for (ULONG k = 0; e.rgPropVals && k < e.cValues; ++k)
    if (e.rgPropVals[k].ulPropTag == tag) return &e.rgPropVals[k];
  return nullptr;
}

bool resolved_exactly(const mpadrentry &al, const std::string &text) {
  if (text_is(al.find(PR_DISPLAY_NAME_A), text) || text_is(al.find(PR_SMTP_ADDRESS_A), text) ||
      text_is(al.find(PR_EMAIL_ADDRESS_A), text))
    return true;
  const SPropValue *proxies = al.find(PR_EMS_AB_PROXY_ADDRESSES_A);
  for (ULONG k = 0; proxies && k < proxies->Value.MVszA.cValues; ++k) {
    const char *p = proxies->Value.MVszA.lppszA[k];
    if (!p) continue;
    const std::string proxy(p);
    const size_t colon = proxy.find(':');
    // For the proxy "SMTP:x" the colon is at 4, so the text "X" matches the part from 5 on.
    if (same_text_nocase(proxy, text) ||
        (colon != std::string::npos && same_text_nocase(proxy.substr(colon + 1), text)))
      return true;
  }
  return false;
}

}  // namespace mapiwrap
