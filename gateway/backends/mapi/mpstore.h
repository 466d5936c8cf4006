// mpstore: the message stores of a MAPI profile with their owners' addresses, and the choice
// of the best mailbox store and the public-folders store for one SMTP address.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mapi/mapi_api.h"

namespace mapiwrap {

// Store kinds, told by the stores-table row's PR_MDB_PROVIDER.
enum : ULONG { kMailboxStore = 0, kPublicStore = 1, kAdditionalStore = 2 };

// One message store of the profile. A copy takes its own references on the store and the
// mail user; destroying an entry releases the mail user, then the store.
struct MsgStoreEntry {
  MsgStoreEntry() = default;
  MsgStoreEntry(const MsgStoreEntry &other);
  MsgStoreEntry &operator=(const MsgStoreEntry &other);
  ~MsgStoreEntry();

  std::string store_name;                         // PR_DISPLAY_NAME_A of the stores-table row
  std::string user_name;                          // PR_USER_NAME_A of the opened store
  std::string owner_name;                         // PR_MAILBOX_OWNER_NAME_A of the opened store
  std::string return_address;                     // the owner's primary SMTP address
  std::string exchange_address;                   // the owner's "EX:" proxy without the prefix
  std::vector<std::string> additional_addresses;  // further "smtp:" proxies, in order
  ULONG type = kMailboxStore;
  IMsgStore *store = nullptr;
  IMailUser *mail_user = nullptr;
  uint16_t default_flag = 0xFFFF;  // PR_DEFAULT_STORE of the row; 0xFFFF when absent

 private:
  void release();
};

// 1 when a ranks above b, -1 when b ranks above a, 0 when no rule tells them apart.
int CompareStoreEntries(const MsgStoreEntry &a, const MsgStoreEntry &b);

class mpstore {
 public:
  // Reads the stores table of session, opens every supported store and keeps one entry per
  // store whose owner has an SMTP address. A store whose owner has none is left out with a
  // line in the event log; the other stores are still collected.
  explicit mpstore(IMAPISession *session);
  ~mpstore();
  mpstore(const mpstore &) = delete;
  mpstore &operator=(const mpstore &) = delete;

  // Fills the entry's addresses from its mail user; the result is also the status.
  // -1 when the mail user has no SMTP address.
  HRESULT FindAddresses(MsgStoreEntry &entry);
  // The best mailbox (or additional mailbox) store whose return address is address exactly,
  // or null. Ties keep the earlier entry.
  const MsgStoreEntry *FindBestMDB(std::string address) const;
  // The same among the public-folders stores.
  const MsgStoreEntry *FindBestPFDB(std::string address) const;

  HRESULT status = S_OK;
  std::vector<MsgStoreEntry> entries;

 private:
  // One stores-table row; false ends the walk (status holds the reason).
  bool collect_row(IMAPISession *session, const SRow &row);
  HRESULT open_owner(IMAPISession *session, MsgStoreEntry &entry);
  const MsgStoreEntry *find_best(const std::string &address, bool public_store) const;
};

}  // namespace mapiwrap
