/*
 * Collects the message stores listed for a MAPI session and picks the best one for an SMTP
 * address. The constructor reads the store table and gives its rows to collect_row, which
 * recognises the provider, opens the store, finds the owner with open_owner and the addresses with
 * FindAddresses, and keeps the entry. These steps share status, so a skipped row can leave a
 * failure there that the constructor settles at the end. FindBestMDB and FindBestPFDB search the
 * kept entries, ranked by CompareStoreEntries.
 */
#include "backends/mapi/mpstore.h"

#include <strings.h>

#include <cstring>

#include "backends/mapi/mp_record.h"
#include "backends/mapi/mptable.h"
#include "mapi/mapi_tags.h"

namespace mapiwrap {

namespace {

constexpr const char *kOp = "mpstore C-tor";
constexpr const char *kAddrOp = "mpstore::FindAddresses";
// Separates an owner without an address from a failed MAPI call: collect_row skips the store for
// this code but ends the collection for other failures. It counts as FAILED as well.
constexpr HRESULT kNoAddress = static_cast<HRESULT>(0xFFFFFFFF);

// One supported provider: its 16-byte identifier, the store type it maps to and the line traced
// for it.
struct provider_kind {
  const BYTE *guid;
  ULONG type;
  const char *trace;
};

const provider_kind kProviders[] = {
    {pbExchangeProviderPrimaryUserGuid, kMailboxStore, "This is a mailbox store"},
    {pbExchangeProviderPublicGuid, kPublicStore, "This is the public folders store"},
    {pbExchangeProviderDelegateGuid, kAdditionalStore, "This is an additional mailbox store"},
};

// The store kind of a PR_MDB_PROVIDER value, or null for a provider the gateway does not use.
const provider_kind *provider_of(const SPropValue &value) {
  // The length is tested first because the comparison below reads 16 bytes.
  if (value.ulPropTag != PR_MDB_PROVIDER || value.Value.bin.cb != 16) return nullptr;
  for (const provider_kind &p : kProviders)
    if (std::memcmp(value.Value.bin.lpb, p.guid, 16) == 0) return &p;
  return nullptr;
}

bool starts_with(const char *text, const char *prefix) {
  // Case matters in this comparison; FindAddresses depends on it to tell "SMTP:" from "smtp:".
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Rank by one yes/no property: 1 when only a has it, -1 when only b has it, else 0.
int rank(bool a, bool b) { return a == b ? 0 : (a ? 1 : -1); }

}  // namespace

MsgStoreEntry::MsgStoreEntry(const MsgStoreEntry &other)
    : store_name(other.store_name),
      user_name(other.user_name),
      owner_name(other.owner_name),
      return_address(other.return_address),
      exchange_address(other.exchange_address),
      additional_addresses(other.additional_addresses),
      type(other.type),
      store(other.store),
      mail_user(other.mail_user),
      default_flag(other.default_flag) {
  // The pointers were copied above, so the copy needs references of its own. push_back in
  // collect_row depends on this: the local entry gives up its references when the function
  // returns.
  if (store) store->AddRef();
  if (mail_user) mail_user->AddRef();
}

MsgStoreEntry &MsgStoreEntry::operator=(const MsgStoreEntry &other) {
  if (this == &other) return *this;
  // The new references are taken before the old ones are dropped; if both entries share a store,
  // releasing first could destroy it.
  if (other.store) other.store->AddRef();
  if (other.mail_user) other.mail_user->AddRef();
  release();
  store_name = other.store_name;
  user_name = other.user_name;
  owner_name = other.owner_name;
  return_address = other.return_address;
  exchange_address = other.exchange_address;
  additional_addresses = other.additional_addresses;
  type = other.type;
  store = other.store;
  mail_user = other.mail_user;
  default_flag = other.default_flag;
  return *this;
}

MsgStoreEntry::~MsgStoreEntry() { release(); }

void MsgStoreEntry::release() {
  if (mail_user) mail_user->Release();
  if (store) store->Release();
  // Cleared so that a later release, such as the destructor's, does nothing.
  mail_user = nullptr;
  store = nullptr;
}

// Returns 1 when a is better, -1 when b is, and 0 for a tie; the first test that differs decides.
// With owner names on both sides, a store whose user is its owner beats a default store whose user
// is someone else, because the default flag is compared last.
int CompareStoreEntries(const MsgStoreEntry &a, const MsgStoreEntry &b) {
  if (int r = rank(!a.owner_name.empty(), !b.owner_name.empty())) return r;
  if (int r = rank(a.user_name == a.owner_name, b.user_name == b.owner_name)) return r;
  // The smaller type value wins, so the numeric order of the store type constants is part of the
  // ranking.
  if (a.type != b.type) return a.type < b.type ? 1 : -1;
  return rank(a.default_flag == 1, b.default_flag == 1);
}

mpstore::mpstore(IMAPISession *session) {
  func_trace_ret trace(kOp, 1, &status);
  if (!session) {
    status = E_INVALIDARG;
    return;
  }
  mptable table;
  status = session->GetMsgStoresTable(0, &table.m_pTbl);
  if (FAILED(status)) {
    mp_record(status, "lpSess->GetMsgStoresTable", kOp);
    return;
  }
  // The order of these tags fixes the meaning of v[0] to v[3] in collect_row.
  SizedSPropTagArray(4, columns) = {
      4, {PR_ENTRYID, PR_DEFAULT_STORE, PR_DISPLAY_NAME_A, PR_MDB_PROVIDER}};
  status = table.GetAllRows(reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr);
  if (FAILED(status)) {
    mp_record(status, "mt.m_pTbl->GetAllRows", kOp);
    return;
  }
  if (!table.rows || table.rows->cRows == 0) {
    status = MAPI_E_NOT_FOUND;
    return;
  }
  // When collect_row returns false the constructor ends at once and status keeps the failure, even
  // if earlier rows gave entries.
  for (ULONG k = 0; k < table.rows->cRows; ++k)
    if (!collect_row(session, table.rows->aRow[k])) return;
  // Rows skipped on the way leave their failure behind; the stores that were collected are
  // usable, so only an empty collection is a failure.
  if (entries.empty())
    status = MAPI_E_NOT_FOUND;
  else if (FAILED(status))
    status = S_OK;
}

mpstore::~mpstore() { jlvl(1, "mpstore D-tor"); }

// Returns true to go on with the next row, whether this store was kept or skipped, and false to
// end the collection.
bool mpstore::collect_row(IMAPISession *session, const SRow &row) {
  if (row.cValues < 4 || !row.lpProps) return true;
  const SPropValue *v = row.lpProps;
  MsgStoreEntry entry;
  if (v[2].ulPropTag == PR_DISPLAY_NAME_A && v[2].Value.lpszA) {
    entry.store_name = v[2].Value.lpszA;
    jlvl(1, "Store name: %s", entry.store_name.c_str());
  }
  // The provider is checked before the store is opened, so unsupported stores are never opened.
  const provider_kind *kind = provider_of(v[3]);
  if (!kind) {
    jlvl(1, "This is an unsupported type store");
    return true;
  }
  jlvl(1, "%s", kind->trace);
  entry.type = kind->type;
  if (v[1].ulPropTag == PR_DEFAULT_STORE) {
    entry.default_flag = static_cast<uint16_t>(v[1].Value.b);
    jlvl(1, "mse.ulDefault: 0x%hu", entry.default_flag);
  }
  if (v[0].ulPropTag != PR_ENTRYID) {
    status = MAPI_E_NOT_FOUND;
    jlvl(1, "ulPropTag != PR_ENTRYID");
    mp_record(status, "ulPropTag != PR_ENTRYID", kOp);
    return true;
  }
  const LPENTRYID eid = reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb);
  status = session->OpenMsgStore(0, v[0].Value.bin.cb, eid, nullptr, MDB_WRITE | MDB_ONLINE,
                                 &entry.store);
  // The second try drops MDB_ONLINE, for a store that cannot be opened with that flag; its result
  // replaces the first one.
  if (FAILED(status))
    status = session->OpenMsgStore(0, v[0].Value.bin.cb, eid, nullptr, MDB_WRITE, &entry.store);
  if (FAILED(status)) {
    // The destructor of entry releases a pointer that is not null, so nothing may be left here by
    // a failed open.
    entry.store = nullptr;
    mp_record(status, "m_lpSess->OpenMsgStore", kOp);
    return true;
  }
  // Skipping the row here also closes the store, as entry goes out of scope and releases it.
  if (FAILED(status = open_owner(session, entry))) return true;
  // FindAddresses sets status too. For a skipped store kNoAddress stays there until a later row or
  // the end of the constructor replaces it.
  const HRESULT found = FindAddresses(entry);
  if (found == kNoAddress) {
    // A store whose owner has no SMTP address cannot become a user; the others still can.
    const std::string line = "Message store skipped, its owner has no SMTP address: " +
                             (entry.store_name.empty() ? entry.owner_name : entry.store_name);
    ZMSTACK_Write(ZMSTACK_LOG, ZI_INFO_TEXT, line.c_str());
    return true;
  }
  if (FAILED(found)) return false;
  entries.push_back(entry);
  return true;
}

HRESULT mpstore::open_owner(IMAPISession *session, MsgStoreEntry &entry) {
  SizedSPropTagArray(4, tags) = {
      4, {PR_USER_NAME_A, PR_USER_ENTRYID, PR_MAILBOX_OWNER_NAME_A, PR_MAILBOX_OWNER_ENTRYID}};
  ULONG count = 0;
  LPSPropValue v = nullptr;
  HRESULT hr = entry.store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &v);
  // A success without all four values is turned into MAPI_E_NOT_FOUND, since the indexes below
  // need them.
  if (FAILED(hr) || !v || count < 4) {
    if (SUCCEEDED(hr)) hr = MAPI_E_NOT_FOUND;
    MAPIFreeBuffer(v);
    return mp_record(hr, "mse.pMDB->GetProps", kOp);
  }
  if (v[2].ulPropTag == PR_MAILBOX_OWNER_NAME_A && v[2].Value.lpszA) {
    entry.owner_name = v[2].Value.lpszA;
    jlvl(1, "Owner name: %s", entry.owner_name.c_str());
  }
  if (v[0].ulPropTag == PR_USER_NAME_A && v[0].Value.lpszA) {
    entry.user_name = v[0].Value.lpszA;
    jlvl(1, "User name: %s", entry.user_name.c_str());
  } else {
    jlvl(1, "ulPropTag != PR_USER_NAME");
  }
  // The mailbox owner is preferred to the user: in a mailbox opened by someone else the two
  // differ, and the addresses wanted are the owner's.
  const SBinary *who = nullptr;
  if (v[3].ulPropTag == PR_MAILBOX_OWNER_ENTRYID) {
    who = &v[3].Value.bin;
    jlvl(1, "Owner entryid len: %d", static_cast<int>(who->cb));
  } else if (v[1].ulPropTag == PR_USER_ENTRYID) {
    who = &v[1].Value.bin;
    jlvl(1, "User entryid len: %d", static_cast<int>(who->cb));
  } else {
    jlvl(1, "ulPropTag != PR_USER_ENTRYID");
    MAPIFreeBuffer(v);
    return MAPI_E_NOT_FOUND;
  }
  ULONG object_type = 0;
  LPUNKNOWN object = nullptr;
  HRESULT opened = session->OpenEntry(who->cb, reinterpret_cast<LPENTRYID>(who->lpb), nullptr,
                                      MAPI_BEST_ACCESS, &object_type, &object);
  // who points into v, so the block is freed only after OpenEntry has used it.
  MAPIFreeBuffer(v);
  if (FAILED(opened) || !object) {
    if (SUCCEEDED(opened)) opened = MAPI_E_NOT_FOUND;
    jlvl(1, "lpSess->OpenEntry error: 0x%lX", hx(opened));
    return mp_record(opened, "lpSess->OpenEntry", kOp);
  }
  // The entry takes over the reference that OpenEntry returned and releases it in its destructor.
  entry.mail_user = static_cast<IMailUser *>(object);
  return hr;
}

// Fills the address fields of entry from the owner's address-book object; the result goes into
// status and is returned as well.
HRESULT mpstore::FindAddresses(MsgStoreEntry &entry) {
  if (!entry.mail_user) {
    status = E_INVALIDARG;
    return mp_record(status, "mse.pMailUser->GetProps", kAddrOp);
  }
  SizedSPropTagArray(3, tags) = {3,
                                 {PR_ADDRTYPE_A, PR_EMAIL_ADDRESS_A, PR_EMS_AB_PROXY_ADDRESSES_A}};
  ULONG count = 0;
  LPSPropValue v = nullptr;
  status = entry.mail_user->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &v);
  if (FAILED(status) || !v || count < 3) {
    if (SUCCEEDED(status)) status = MAPI_E_NOT_FOUND;
    jlvl(1, "GetProps error: 0x%lX", hx(status));
    MAPIFreeBuffer(v);
    return mp_record(status, "mse.pMailUser->GetProps", kAddrOp);
  }
  if (v[2].ulPropTag == PR_EMS_AB_PROXY_ADDRESSES_A) {
    for (ULONG k = 0; k < v[2].Value.MVszA.cValues; ++k) {
      const char *proxy = v[2].Value.MVszA.lppszA[k];
      if (!proxy) continue;
      // Upper case marks the primary address, lower case a further one. The prefix has five
      // characters, so "SMTP:box" gives "box"; if several are in upper case, the last one stays.
      if (starts_with(proxy, "SMTP:")) {
        entry.return_address = proxy + 5;
        jlvl(1, "Return address: %s", entry.return_address.c_str());
      } else if (starts_with(proxy, "smtp:")) {
        entry.additional_addresses.push_back(proxy + 5);
        jlvl(1, "Additional address: %s", proxy);
      } else if (strncasecmp(proxy, "EX:", 3) == 0) {
        entry.exchange_address = proxy + 3;
        jlvl(1, "Exchange address: %s", entry.exchange_address.c_str());
      }
    }
  }
  // Used when no primary proxy address was found: the plain e-mail address serves if its type is
  // SMTP, in upper or lower case.
  if (entry.return_address.empty() && v[0].ulPropTag == PR_ADDRTYPE_A && v[0].Value.lpszA &&
      strcasecmp(v[0].Value.lpszA, "smtp") == 0 && v[1].ulPropTag == PR_EMAIL_ADDRESS_A &&
      v[1].Value.lpszA) {
    entry.return_address = v[1].Value.lpszA;
    jlvl(1, "Return address: %s", entry.return_address.c_str());
  }
  if (entry.return_address.empty()) {
    jlvl(1, "Couldn't get the return address");
    // GetProps succeeded, so the lack of an address has to be put into status here to reach the
    // caller.
    status = kNoAddress;
  }
  // The strings were copied into entry before this point; v owns the originals.
  MAPIFreeBuffer(v);
  return status;
}

// Returns a pointer into entries, or null when nothing matches, so the result must not outlive the
// mpstore.
const MsgStoreEntry *mpstore::find_best(const std::string &address, bool public_store) const {
  const MsgStoreEntry *best = nullptr;
  for (const MsgStoreEntry &e : entries) {
    // The address must match exactly, case included. With public_store false, a public store gives
    // true != false and is passed over, while a mailbox store gives false != false and stays.
    if (e.return_address != address || (e.type == kPublicStore) != public_store) continue;
    // The best entry changes only when it ranks lower than e, so on a tie the one collected first
    // stays.
    if (!best || CompareStoreEntries(*best, e) == -1) best = &e;
  }
  return best;
}

const MsgStoreEntry *mpstore::FindBestMDB(std::string address) const {
  return find_best(address, false);
}

const MsgStoreEntry *mpstore::FindBestPFDB(std::string address) const {
  return find_best(address, true);
}

}  // namespace mapiwrap
