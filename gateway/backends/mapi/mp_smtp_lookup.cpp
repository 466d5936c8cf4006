/*
 * Finds the SMTP address of a mail user, starting from an entry ID or from a display name. The
 * name path resolves the name in the address book, rejects partial matches, and then continues on
 * the entry ID path. That path opens the entry, reads two properties and prefers the direct
 * address over the proxy list. The who argument changes only the wording of the trace lines.
 */
#include "backends/mapi/mp_smtp_lookup.h"

#include <cstring>

#include "backends/mapi/mp_record.h"

namespace mapiwrap {

namespace {

// An array and not a pointer, so sizeof minus 1 gives the prefix length 5. The comparison is
// case-sensitive because Exchange marks the primary address with capitals and secondary ones with
// "smtp:".
constexpr const char kPrimary[] = "SMTP:";

// The mail user's SMTP address from its two values (PR_SMTP_ADDRESS, the proxy addresses).
HRESULT take_address(const SPropValue *values, ULONG count, const char *op, smtp_found &out) {
  // GetProps answers in the order of the requested tags. A property it cannot supply comes back
  // with an error type in its tag, so the tag is checked before the value is read.
  if (count > 0 && values[0].ulPropTag == PR_SMTP_ADDRESS_A && values[0].Value.lpszA) {
    out.address = values[0].Value.lpszA;
    out.type = "SMTP";
    return S_OK;
  }
  if (count < 2 || values[1].ulPropTag != PR_EMS_AB_PROXY_ADDRESSES_A) {
    jlvl(1, "PR_EMS_AB_PROXY_ADDRESSES: wrong tag");
    return mp_record(kStepFailed, "GetProps: wrong tag", op);
  }
  const SLPSTRArray &proxies = values[1].Value.MVszA;
  for (ULONG k = 0; k < proxies.cValues; ++k) {
    const char *p = proxies.lppszA[k];
    if (p && std::strncmp(p, kPrimary, sizeof kPrimary - 1) == 0) {
      out.address = p + sizeof kPrimary - 1;
      out.type = "SMTP";
      jlvl(1, "Return address: %s", out.address.c_str());
      break;
    }
  }
  // A list without a primary address also ends here, with out untouched; S_OK alone does not mean
  // an address was found.
  return S_OK;
}

}  // namespace

HRESULT smtp_of_entry(IAddrBook *book, const SBinary &entry, lookup_who who, const char *op,
                      smtp_found &out) {
  ULONG type = 0;
  LPUNKNOWN object = nullptr;
  HRESULT hr = book->OpenEntry(entry.cb, reinterpret_cast<LPENTRYID>(entry.lpb), nullptr,
                               MAPI_BEST_ACCESS, &type, &object);
  // A success code without an object is turned into a failure, so that the code below never works
  // on null.
  if (SUCCEEDED(hr) && !object) hr = kStepFailed;
  if (FAILED(hr)) {
    jlvl(1,
         who == lookup_who::sender ? "pAddrBook->OpenEntry error: 0x%lX"
                                   : "m_pAddrBook->OpenEntry error: 0x%lX",
         hx(hr));
    return mp_record(hr, "pAddrBook->OpenEntry", op);
  }
  auto *user = static_cast<IMailUser *>(object);
  SizedSPropTagArray(2, tags) = {2, {PR_SMTP_ADDRESS_A, PR_EMS_AB_PROXY_ADDRESSES_A}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = user->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
  if (FAILED(hr)) {
    jlvl(1, "GetProps error: 0x%lX", hx(hr));
    mp_record(hr, "pMailUser->GetProps", op);
  } else {
    hr = take_address(values, count, op, out);
  }
  // take_address has copied the text into out by now, so the values can go.
  if (values) MAPIFreeBuffer(values);
  user->Release();
  return hr;
}

HRESULT smtp_by_name(IAddrBook *book, mpadrentry &al, const std::string &name, lookup_who who,
                     const char *op, smtp_found &out) {
  HRESULT hr = al.prepare(1);
  if (SUCCEEDED(hr)) hr = al.set_text(0, PR_DISPLAY_NAME_A, name);
  if (FAILED(hr)) return hr;
  hr = book->ResolveName(0, 0, nullptr, al.list());
  if (FAILED(hr)) return hr;
  jlvl(1, "m_al.aEntries->cValues: %ld\n", static_cast<long>(al.count()));
  // A successful resolve may still be a match on the beginning of the name, which would give
  // another person's address.
  if (!resolved_exactly(al, name)) {
    jlvl(2, "Resolved by the beginning of the name only; not taken");
    return MAPI_E_NOT_FOUND;
  }
  const SPropValue *id = al.find(PR_ENTRYID);
  SBinary entry{};
  // This copies only the length and the pointer; the bytes stay in al's array, so al must remain
  // unchanged until smtp_of_entry returns.
  if (id) entry = id->Value.bin;
  jlvl(1, who == lookup_who::sender ? "Sender entryid len: %ld\n" : "Recipient entryid len: %ld\n",
       static_cast<long>(entry.cb));
  return smtp_of_entry(book, entry, who, op, out);
}

}  // namespace mapiwrap
