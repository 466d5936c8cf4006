#include "model/mapi_profile_users.h"

#include <memory>

#include "backends/mapi/mapi_users.h"
#include "backends/mapi/mpabook.h"
#include "backends/mapi/mplogon.h"
#include "jlog/jlog.h"
#include "model/texts.h"

namespace tmrconf {
namespace {

// MAPI is started once for the process, on the first import, and never stopped: the host
// may keep the module loaded and import again.
HRESULT StartMapiOnce() {
  static const HRESULT started = [] {
    MAPIINIT_0 init = {0, MAPI_MULTITHREAD_NOTIFICATIONS};
    const HRESULT hr = MAPIInitialize(&init);
    jlvl(1, "mpinit first time C-tor: m_hr = 0x%lX", static_cast<unsigned long>(uint32_t(hr)));
    return hr;
  }();
  return started;
}

bool Failed(Messages &messages, const char *text, HRESULT hr) {
  jlvl(1, "Import of profile users: %s (0x%08X)", text, unsigned(hr));
  messages.Show(text, Icon::kError);
  return false;
}

}  // namespace

bool ProfileUsers(const std::string &profile, Messages &messages,
                  std::vector<std::string> *addresses) {
  if (HRESULT hr = StartMapiOnce(); FAILED(hr)) return Failed(messages, text::kMapiInitError, hr);
  mapiwrap::mplogon logon(profile.c_str(), nullptr);
  if (FAILED(logon.status())) return Failed(messages, text::kMapiLogonError, logon.status());
  mapiwrap::mpabook book(logon.m_pSess);
  if (FAILED(book.status())) return Failed(messages, text::kAddressBookError, book.status());
  std::vector<mapiwrap::MAPIUser> users;
  const HRESULT hr = mapiwrap::AssociateUsersWithStores(logon.m_pSess, users);
  if (FAILED(hr)) return Failed(messages, text::kAssociateError, hr);
  addresses->clear();
  for (const mapiwrap::MAPIUser &user : users) addresses->push_back(user.return_address);
  return true;
}

}  // namespace tmrconf
