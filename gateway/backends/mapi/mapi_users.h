// The users of a MAPI profile: one MAPIUser per SMTP return address of the profile's message
// stores, with the best mailbox store of that address, its public-folders store and the
// owner's address-book entry. Made by the gateway's MAPI session and by the settings module
// for its account list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "backends/mapi/mpfolder.h"
#include "mapi/mapi_api.h"

namespace mapiwrap {

// One associated e-mail address. A copy takes its own references on the stores and the mail
// user; destroying one drops the folders, then releases pMailUser, pPFDB and pMDB.
struct MAPIUser {
  MAPIUser() = default;
  MAPIUser(const MAPIUser &other);
  MAPIUser &operator=(const MAPIUser &other);
  ~MAPIUser();

  std::string name;              // the store owner's name, else the store's user name
  std::string return_address;    // names the user everywhere (mailbox root, crypto context)
  std::string exchange_address;  // the "EX:" proxy without prefix; empty when none
  IMsgStore *pMDB = nullptr;     // the chosen mailbox store
  IMsgStore *pPFDB = nullptr;    // the public-folders store of the same address, or null
  IMailUser *pMailUser = nullptr;
  int32_t Primary = 0;  // 1 when the mailbox store is the profile's default store
  std::vector<std::string> additional_addresses;
  std::vector<mpfolder> folders;  // the mirrored folders; filled by the folder set-up

 private:
  void release();
};

// Appends one user per distinct return address (letter case ignored, written as the first
// store writes it) of the profile's message stores, in stores-table order. An address that
// only a public-folders store carries gets no user (its entry is recorded). Returns the
// store walk's status: a negative one adds no user.
HRESULT AssociateUsersWithStores(IMAPISession *session, std::vector<MAPIUser> &users);

}  // namespace mapiwrap
