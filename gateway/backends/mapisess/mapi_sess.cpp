// The MAPI session's life: logon and address book, the association of the profile's users,
// their preparation at start-up and the lookup of a user by a local path.
#include "backends/mapisess/mapi_sess.h"

#include <new>

#include "backends/mapi/mp_record.h"
#include "backends/sess/sync_store.h"
#include "core/text/mailbox_names.h"
#include "core/text_case.h"
#include "func_trace.h"
#include "jlog/jlog.h"
#include "zcom.h"

namespace {

constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);

// The user as an account of the configuration: the local servers take senders, and the
// filing takes mailbox roots, from the configured accounts.
void add_account(CfgParams &cfg, const std::string &email) {
  for (const UserParams &u : cfg.users)
    if (gw::equal_nocase_1251(u.email, email)) return;
  UserParams account;
  account.conntype = "EX";
  account.email = email;
  account.username = email;
  cfg.users.push_back(account);
}

}  // namespace

MAPISess::MAPISess(CfgParams *cfg) : CSession(cfg) {
  status = 0;
  const char *profile = cfg ? cfg->profile.c_str() : nullptr;
  logon.reset(new (std::nothrow) mapiwrap::mplogon(profile, nullptr));
  if (!logon) {
    status = kOutOfMemory;
    return;
  }
  status = logon->status();
  if (status < 0) return;
  abook.reset(new (std::nothrow) mapiwrap::mpabook(logon->m_pSess));
  status = abook ? abook->status() : kOutOfMemory;
}

MAPISess::~MAPISess() {
  abook.reset();
  logon.reset();
  users.clear();
}

uint32_t MAPISess::AssociateUsersWithStores() {
  uint32_t rc = 0;
  func_trace_ret trace("MAPISess::AssociateUsersWithStores", 1, &rc);
  if (!logon || !logon->m_pSess) return rc = static_cast<uint32_t>(E_INVALIDARG);
  const size_t before = users.size();
  rc = static_cast<uint32_t>(mapiwrap::AssociateUsersWithStores(logon->m_pSess, users));
  if (ZV_FAILED(rc)) return rc;
  for (size_t k = before; k < users.size(); ++k) {
    // The address becomes a folder name: one that could leave the users folder is refused.
    if (!sync_store::safe_component(users[k].return_address)) {
      const std::string line =
          "MAPI user left out, its address cannot name a folder: " + users[k].return_address;
      jlvl(1, "%s", line.c_str());
      ZMSTACK_Write(ZMSTACK_LOG, ZI_INFO_TEXT, line.c_str());
      users.erase(users.begin() + static_cast<std::ptrdiff_t>(k--));
      continue;
    }
    if (cfg) add_account(*cfg, users[k].return_address);
  }
  return rc;
}

uint32_t MAPISess::PrepareUsers() {
  uint32_t rc = 0;
  func_trace_ret trace("MAPISess::PrepareUsers", 1, &rc);
  for (const mapiwrap::MAPIUser &user : users) {
    rc = PrepareUser(MailboxRoot(user));
    if (ZV_FAILED(rc)) {
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "PrepareUser", "MAPISess::PrepareUsers");
      return rc;
    }
    rc = InitCryptoContext(user.return_address);
    if (ZV_FAILED(rc)) {
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "InitCryptoContext", "MAPISess::PrepareUsers");
      return rc;
    }
  }
  return rc;
}

std::string MAPISess::MailboxRoot(const mapiwrap::MAPIUser &user) const {
  return (cfg ? cfg->users_folder : std::string()) + user.return_address;
}

const mapiwrap::MAPIUser *MAPISess::UserOfPath(const std::string &path) const {
  for (const mapiwrap::MAPIUser &user : users)
    if (path_has_component(path, user.return_address)) return &user;
  return nullptr;
}
