// The session of profile type "EX": the mail service reached through a MAPI profile. One
// object, made at start-up after MAPI was initialised (mpinit) and kept as g_pSess.
//
// Locking: the fetch thread (SyncFolder) and the submit thread (Submit) share the logon, the
// address book, the stores and the folders; the session lock serialises them. It is the first
// lock taken: before the mailbox-registry lock, a folder lock, a crypto-context lock or the
// sync-list lock, and never while one of them is held. The users list and their folder lists
// are built at start-up and only read afterwards.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backends/mapi/mapi_users.h"
#include "backends/mapi/mpabook.h"
#include "backends/mapi/mplogon.h"
#include "core/cfg_params.h"
#include "core/session.h"

class MAPISess : public CSession {
 public:
  // Logs on to the profile [Init] profile and opens its address book; status is 0, the
  // failing step's result or E_OUTOFMEMORY.
  explicit MAPISess(CfgParams *cfg);
  // Address book, then logon, then the users.
  ~MAPISess() override;

  uint32_t SyncFolders() override;
  uint32_t SyncFolder(const std::string &local_folder) override;
  uint32_t PrepareUsers() override;
  uint32_t Submit() override;

  // Appends one user per SMTP return address of the profile's stores, and makes each one an
  // account of the configuration (so the local servers and the filing know the address).
  // A negative result ends the start.
  uint32_t AssociateUsersWithStores();
  // One queued message (its side file) through the sender's store: 0 when submitted or
  // declined by the person (then in Drafts), negative on failure.
  uint32_t SubmitOneMessage(const std::string &side_file,
                            const std::vector<const mapiwrap::mpfolder *> &targets);

  // The mailbox root of a user: <users folder><return address>.
  std::string MailboxRoot(const mapiwrap::MAPIUser &user) const;
  // The user whose return address is a whole component of the path, or null.
  const mapiwrap::MAPIUser *UserOfPath(const std::string &path) const;

  void *reserved = nullptr;
  std::unique_ptr<mapiwrap::mplogon> logon;
  std::unique_ptr<mapiwrap::mpabook> abook;
  std::vector<mapiwrap::MAPIUser> users;
  std::mutex session_lock;

 private:
  uint32_t SetUpUserFolders(mapiwrap::MAPIUser &user);
  // The protection of a queued message on its way into the store (encoded keeps no
  // attachment when none is chosen). An encrypted message's Bcc recipients each get a copy
  // of their own, queued beside it, and leave its envelope; a message that is not encrypted
  // gets the envelope recipients it does not name as Bcc recipients. 0, 0xE0020013 (the
  // person declined) or the failure (pushed).
  uint32_t ProtectForStore(conf_file &side, const std::string &eml, const std::string &from,
                           const std::string &sender, nfmessage &plain, nfmessage &encoded);
  // A queued Bcc copy through the sender's Sent Items (sent): submitted to its recipient
  // alone, then the sender's copy of it is removed from the store. 0 when done or waiting for
  // its message, else the failure (pushed).
  uint32_t SubmitBccCopy(conf_file &side, const std::string &side_file, const std::string &eml,
                         const std::string &sender, const mapiwrap::mpfolder &sent);
};
