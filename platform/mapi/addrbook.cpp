// IAddrBook and IMailUser over addrbook.json (read when the address book is opened).
// ResolveName: an exact match, ignoring letter case (Latin and Cyrillic), on a user's display name,
// SMTP address or a proxy address (with or without its "smtp:"/"EX:" prefix); else a unique user
// whose display name or SMTP address begins with the text; several give
// MAPI_E_AMBIGUOUS_RECIP, none MAPI_E_NOT_FOUND.
#include <cstring>

#include "mapi/codepage.h"
#include "mapi/objects.h"
#include "mapi/store_files.h"

namespace zv::mapi {
namespace {

// Text folded for comparison without regard to letter case: 8-bit text in the profile's code
// page is read as characters, and Latin and Cyrillic capitals become small letters.
std::u16string fold(const std::string &cp, std::string_view text) {
  // Folding is per character with fixed offsets: U+0410 (А) plus 0x20 gives U+0430 (а), and U+0401
  // (Ё) plus 0x50 gives U+0451 (ё). Capitals of other alphabets stay as they are, so they match
  // only in the same case.
  std::string utf8;
  std::u16string w;
  // Text that does not convert is widened byte by byte instead of being refused. ASCII letters in
  // it still fold, while the other bytes match only when identical.
  if (!cp_to_utf8(cp, text, utf8) || !utf8_to_utf16(utf8, w)) w.assign(text.begin(), text.end());
  for (char16_t &c : w) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0x0410 && c <= 0x042F))
      c = static_cast<char16_t>(c + 0x20);
    else if (c >= 0x0400 && c <= 0x040F)
      c = static_cast<char16_t>(c + 0x50);
  }
  return w;
}

// A user belongs to no message store, so the store part is a default ObjectId; AddrBook::OpenEntry
// looks only at the kind and the object id.
std::string user_entryid(const ObjectId &id) {
  return make_entryid(EntryKind::kMailUser, ObjectId{}, id);
}

// The values a resolved entry or an opened mail user carries besides the stored ones.
void add_user_values(const UserDoc &u, PropMap &m) {
  put(m, make_binary(PR_ENTRYID, user_entryid(u.id)));
  put(m, make_long(PR_OBJECT_TYPE, MAPI_MAILUSER));
  put(m, make_long(PR_DISPLAY_TYPE, 0));
  std::string smtp = text_of(u.props, PR_SMTP_ADDRESS_A);
  std::string key = "SMTP:" + smtp;
  for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!find(m, PR_SEARCH_KEY)) put(m, make_binary(PR_SEARCH_KEY, key + '\0'));
}

class MailUser final : public PropObject<IMailUser> {
 public:
  // The properties are copied out of the user record, so the opened user does not refer to the
  // address book's list.
  MailUser(CorePtr core, UserDoc u) : PropObject(std::move(core)), props_(u.props) {
    add_user_values(u, props_);
  }

 protected:
  const char *kind() const override { return "IMailUser"; }
  PropMap &bag() override { return props_; }
  bool writable() const override { return false; }

 private:
  PropMap props_;
};

class AddrBook final : public PropObject<IAddrBook> {
 public:
  AddrBook(CorePtr core, std::vector<UserDoc> users)
      : PropObject(std::move(core)), users_(std::move(users)) {}

  HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG, ULONG *type, LPUNKNOWN *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IAddrBook::OpenEntry", "*");
    if (!out) return E_INVALIDARG;
    EntryRef ref;
    if (!parse_entryid(eid, cb, ref) || ref.kind != EntryKind::kMailUser)
      return MAPI_E_INVALID_ENTRYID;
    for (const auto &u : users_)
      if (u.id == ref.object) {
        *out = new MailUser(core_, u);
        if (type) *type = MAPI_MAILUSER;
        return S_OK;
      }
    // The id was well formed but names no user in the list read at opening, which callers can tell
    // from MAPI_E_INVALID_ENTRYID above.
    return MAPI_E_NOT_FOUND;
  }
  HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG,
                          ULONG *result) override {
    // Takes no lock because it works on its arguments alone and reads neither users_ nor core_.
    if (!result) return E_INVALIDARG;
    HRESULT hr = S_OK;
    *result = compare_entryids(cb1, e1, cb2, e2, hr) ? 1 : 0;
    return hr;
  }
  HRESULT ResolveName(ULONG, ULONG, LPSTR, LPADRLIST list) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IAddrBook::ResolveName", "*");
    if (!list) return E_INVALIDARG;
    HRESULT result = S_OK;
    for (ULONG k = 0; k < list->cEntries; ++k) {
      HRESULT hr = resolve_entry(list->aEntries[k]);
      // These two end the call at once; entries handled before this one keep their resolved
      // values.
      if (hr == MAPI_E_NOT_ENOUGH_MEMORY || hr == E_INVALIDARG) return hr;
      // A name that fails does not stop the loop, so the later ones are still resolved. Ambiguity
      // sticks once seen: not found, ambiguous, not found gives MAPI_E_AMBIGUOUS_RECIP. Otherwise
      // the last failure is returned.
      if (hr != S_OK && result != MAPI_E_AMBIGUOUS_RECIP) result = hr;
    }
    return result;
  }

 protected:
  const char *kind() const override { return "IAddrBook"; }
  PropMap &bag() override { return props_; }

 private:
  // The display name decides: if the entry holds several, the last one counts, and an entry that
  // has one is looked up again even when it already carries an entry id.
  HRESULT resolve_entry(ADRENTRY &e) {
    if (e.cValues && !e.rgPropVals) return E_INVALIDARG;
    const char *text = nullptr;
    for (ULONG v = 0; v < e.cValues; ++v)
      if (e.rgPropVals[v].ulPropTag == PR_DISPLAY_NAME_A) text = e.rgPropVals[v].Value.lpszA;
    if (!text) {
      for (ULONG v = 0; v < e.cValues; ++v)
        if (e.rgPropVals[v].ulPropTag == PR_ENTRYID) return S_OK;  // resolved already
      return MAPI_E_NOT_FOUND;
    }
    const UserDoc *hit = nullptr;
    HRESULT hr = find_user(text, hit);
    if (hr != S_OK) return hr;
    return replace_values(e, *hit);
  }

  // Sorts the matching users into exact and prefix hits, and looks at the prefix hits only if
  // there is no exact one. With users "Ann" and "Anna", "ann" finds Ann, while "an" begins both
  // names and is ambiguous. hit is set only on S_OK.
  HRESULT find_user(std::string_view text, const UserDoc *&hit) {
    const std::string &cp = core_->profile.codepage;
    std::u16string want = fold(cp, text);
    auto same = [&](const std::string &s) { return fold(cp, s) == want; };
    auto starts = [&](const std::string &s) { return fold(cp, s).starts_with(want); };
    std::vector<const UserDoc *> exact, prefix;
    for (const auto &u : users_) {
      bool is_exact = same(text_of(u.props, PR_DISPLAY_NAME_A));
      if (const PropValue *proxies = find(u.props, PR_EMS_AB_PROXY_ADDRESSES_A))
        for (const auto &p : proxies->mv) is_exact = is_exact || same(p);
      // The loop above compares proxy addresses whole, with their prefix; user_addresses adds the
      // same ones without it, and the SMTP address.
      for (const auto &a : user_addresses(u.props)) is_exact = is_exact || same(a);
      // Each user enters one list at most once, so matching by both name and address does not make
      // a user ambiguous. Empty text is kept from the prefix test because every name begins with
      // it.
      if (is_exact)
        exact.push_back(&u);
      else if (!want.empty() && (starts(text_of(u.props, PR_DISPLAY_NAME_A)) ||
                                 starts(text_of(u.props, PR_SMTP_ADDRESS_A))))
        prefix.push_back(&u);
    }
    const auto &pick = exact.empty() ? prefix : exact;
    if (pick.empty()) return MAPI_E_NOT_FOUND;
    if (pick.size() > 1) return MAPI_E_AMBIGUOUS_RECIP;
    hit = pick.front();
    return S_OK;
  }

  // The entry's values become the user's, keeping the caller's others (the recipient type).
  HRESULT replace_values(ADRENTRY &e, const UserDoc &u) {
    PropMap m = u.props;
    add_user_values(u, m);
    std::vector<SPropValue> keep;
    // The user's values win over the caller's for the same tag, and error values are dropped.
    for (ULONG v = 0; v < e.cValues; ++v)
      if (!find(m, e.rgPropVals[v].ulPropTag) && PROP_TYPE(e.rgPropVals[v].ulPropTag) != PT_ERROR)
        keep.push_back(e.rgPropVals[v]);
    ULONG count = 0;
    LPSPropValue vals = nullptr;
    HRESULT hr = get_props(m, {}, nullptr, core_->profile.codepage, &count, &vals);
    if (FAILED(hr)) return hr;
    LPSPropValue all = nullptr;
    // merged holds plain SPropValue structs whose pointers still lead into vals and the entry's
    // old array. Both must therefore stay allocated until copy_props has run; the entry is changed
    // only after that has succeeded, so a failure leaves it as it was.
    std::vector<SPropValue> merged(vals, vals + count);
    merged.insert(merged.end(), keep.begin(), keep.end());
    hr = copy_props(static_cast<ULONG>(merged.size()), merged.data(), nullptr, &all);
    MAPIFreeBuffer(vals);
    if (hr != S_OK) return hr;
    MAPIFreeBuffer(e.rgPropVals);
    e.rgPropVals = all;
    e.cValues = static_cast<ULONG>(merged.size());
    return S_OK;
  }

  // Not changed after construction, so the pointers find_user takes into it stay valid.
  std::vector<UserDoc> users_;
  PropMap props_;
};

}  // namespace

HRESULT load_users(const std::string &home, std::vector<UserDoc> &users) {
  HRESULT hr = load_doc<std::vector<UserDoc>>(addrbook_path(home), decode_users, users);
  // A profile without the file has an empty address book; other errors go to the caller.
  if (hr == MAPI_E_NOT_FOUND) {
    users.clear();
    return S_OK;
  }
  return hr;
}

std::vector<std::string> user_addresses(const PropMap &user) {
  std::vector<std::string> out;
  std::string smtp = text_of(user, PR_SMTP_ADDRESS_A);
  if (!smtp.empty()) out.push_back(smtp);
  if (const PropValue *p = find(user, PR_EMS_AB_PROXY_ADDRESSES_A))
    for (const auto &a : p->mv) {
      // Cuts at the first colon, so "EX:/o=Org/cn=ann" gives "/o=Org/cn=ann". A proxy address
      // without a colon is left out, and the SMTP address may appear twice if it is also a proxy.
      size_t colon = a.find(':');
      if (colon != std::string::npos) out.push_back(a.substr(colon + 1));
    }
  return out;
}

HRESULT open_addrbook(CorePtr core, IAddrBook **out) {
  std::vector<UserDoc> users;
  HRESULT hr = load_users(core->home, users);
  if (hr != S_OK) return hr;
  *out = new AddrBook(std::move(core), std::move(users));
  return S_OK;
}

}  // namespace zv::mapi
