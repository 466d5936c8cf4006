/*
 * Builds the list of mail users from the message stores of a profile and manages the COM
 * references each user holds. The stores are walked once into an mpstore, whose entries are
 * reduced to distinct addresses. For each address the best mailbox store and public-folders store
 * are looked up and copied into a MAPIUser. Every non-null interface pointer in a MAPIUser stands
 * for one reference of its own, which the copy operations add and release gives back.
 */
#include "backends/mapi/mapi_users.h"

#include <strings.h>

#include "backends/mapi/mp_record.h"
#include "backends/mapi/mpstore.h"

namespace mapiwrap {

namespace {

constexpr const char *kOp = "AssociateUsersWithStores";

void add_ref(IUnknown *object) {
  if (object) object->AddRef();
}

// The distinct return addresses of the entries, in entry order, letter case ignored.
std::vector<std::string> distinct_addresses(const mpstore &stores) {
  std::vector<std::string> out;
  for (const MsgStoreEntry &e : stores.entries) {
    bool seen = false;
    // The spelling met first is kept; a later one differing only in case is skipped.
    for (const std::string &a : out)
      seen = seen || strcasecmp(a.c_str(), e.return_address.c_str()) == 0;
    if (seen) continue;
    out.push_back(e.return_address);
    jlvl(1, "Adding return address: %s", e.return_address.c_str());
  }
  return out;
}

}  // namespace

MAPIUser::MAPIUser(const MAPIUser &other)
    : name(other.name),
      return_address(other.return_address),
      exchange_address(other.exchange_address),
      pMDB(other.pMDB),
      pPFDB(other.pPFDB),
      pMailUser(other.pMailUser),
      Primary(other.Primary),
      additional_addresses(other.additional_addresses),
      folders(other.folders) {
  add_ref(pMDB);
  add_ref(pPFDB);
  add_ref(pMailUser);
}

MAPIUser &MAPIUser::operator=(const MAPIUser &other) {
  if (this == &other) return *this;
  // The new references are taken before the old ones are released. Both users may hold the same
  // store, and releasing first could destroy it before it is copied.
  add_ref(other.pMDB);
  add_ref(other.pPFDB);
  add_ref(other.pMailUser);
  release();
  name = other.name;
  return_address = other.return_address;
  exchange_address = other.exchange_address;
  pMDB = other.pMDB;
  pPFDB = other.pPFDB;
  pMailUser = other.pMailUser;
  Primary = other.Primary;
  additional_addresses = other.additional_addresses;
  folders = other.folders;
  return *this;
}

MAPIUser::~MAPIUser() { release(); }

// The folders go before the stores are released. The pointers are then set to null, so a repeated
// call releases nothing twice.
void MAPIUser::release() {
  folders.clear();
  additional_addresses.clear();
  if (pMailUser) pMailUser->Release();
  if (pPFDB) pPFDB->Release();
  if (pMDB) pMDB->Release();
  pMailUser = nullptr;
  pPFDB = nullptr;
  pMDB = nullptr;
}

HRESULT AssociateUsersWithStores(IMAPISession *session, std::vector<MAPIUser> &users) {
  HRESULT hr = S_OK;
  func_trace_ret trace(kOp, 1, &hr);
  mpstore stores(session);
  if (FAILED(hr = stores.status)) return hr;
  for (const std::string &address : distinct_addresses(stores)) {
    const MsgStoreEntry *mdb = stores.FindBestMDB(address);
    if (!mdb) {
      jlvl(1, "store.FindBestMDB(%s) failed", address.c_str());
      mp_record(kStepFailed, "store.FindBestMDB", kOp);
      // One address without a mailbox store does not stop the others, and hr keeps its value.
      continue;
    }
    MAPIUser user;
    user.return_address = address;
    user.exchange_address = mdb->exchange_address;
    user.pMDB = mdb->store;
    user.pMailUser = mdb->mail_user;
    // The pointers were copied raw from the entry, while the destructor of user releases them, so
    // references must be added here.
    add_ref(user.pMDB);
    add_ref(user.pMailUser);
    user.Primary = mdb->default_flag == 1 ? 1 : 0;
    user.name = mdb->owner_name.empty() ? mdb->user_name : mdb->owner_name;
    user.additional_addresses = mdb->additional_addresses;
    if (const MsgStoreEntry *pf = stores.FindBestPFDB(address)) {
      user.pPFDB = pf->store;
      add_ref(user.pPFDB);
    } else {
      jlvl(1, "Public folders are not found for %s", user.name.c_str());
    }
    jlvl(1, "Name: %s; Return address: %s; pMDB: %p; pPFDB: %p; pMailUser: %p; Primary: %d",
         user.name.c_str(), user.return_address.c_str(), static_cast<void *>(user.pMDB),
         static_cast<void *>(user.pPFDB), static_cast<void *>(user.pMailUser), user.Primary);
    // The vector's copy adds its own references, and the local user drops its set at the end of
    // the pass.
    users.push_back(user);
  }
  return hr;
}

}  // namespace mapiwrap
