#include "model/mapi_profile_users.h"

#include <memory>

#include "backends/mapi/mapi_users.h"
#include "backends/mapi/mpabook.h"
#include "backends/mapi/mpinit.h"
#include "backends/mapi/mplogon.h"
#include "jlog/jlog.h"
#include "model/texts.h"

namespace tmrconf {
namespace {

// MAPI is started once for the process, on the first import, and never stopped: the host
// may keep the module loaded and import again (the guard is never destroyed).
HRESULT StartMapiOnce() {
  static const mapiwrap::mpinit *guard = new mapiwrap::mpinit(MAPI_MULTITHREAD_NOTIFICATIONS);
  return guard->m_hr;
}

bool Failed(Messages &messages, const char *text, HRESULT hr) {
  jlvl(1, "Import of profile users: %s (0x%08X)", text, unsigned(hr));
  messages.Show(text, Icon::kError);
  return false;
}

// The logon and the address book say so in a box of their own.
bool FailedAlone(Messages &messages, const char *text, HRESULT hr) {
  jlvl(1, "Import of profile users: %s (0x%08X)", text, unsigned(hr));
  messages.ShowAlone(text, text::kMapiCaption, Icon::kError);
  return false;
}

}  // namespace

bool ProfileUsers(const std::string &profile, Messages &messages,
                  std::vector<std::string> *addresses) {
  if (HRESULT hr = StartMapiOnce(); FAILED(hr)) return Failed(messages, text::kMapiInitError, hr);
  mapiwrap::mplogon logon(profile.c_str(), nullptr);
  if (FAILED(logon.status())) return FailedAlone(messages, text::kMapiLogonError, logon.status());
  mapiwrap::mpabook book(logon.m_pSess);
  if (FAILED(book.status())) return FailedAlone(messages, text::kAddressBookError, book.status());
  std::vector<mapiwrap::MAPIUser> users;
  const HRESULT hr = mapiwrap::AssociateUsersWithStores(logon.m_pSess, users);
  if (FAILED(hr)) return Failed(messages, text::kAssociateError, hr);
  addresses->clear();
  for (const mapiwrap::MAPIUser &user : users) addresses->push_back(user.return_address);
  return true;
}

}  // namespace tmrconf
