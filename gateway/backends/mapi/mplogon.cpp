/*
 * Logs on to one MAPI profile in a new session and ends that session in the destructor; a null
 * profile name leaves the object without one.
 */
#include "backends/mapi/mplogon.h"

#include "backends/mapi/mp_record.h"

namespace mapiwrap {

namespace {
constexpr const char *kOp = "mplogon C-tor with parameters";
}

mplogon::mplogon(const char *profile, const char *password) {
  func_trace_ret trace(kOp, 1, &status_);
  if (!profile) return;
  status_ = MAPILogonEx(0, const_cast<char *>(profile), const_cast<char *>(password),
                        MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE | MAPI_EXTENDED, &m_pSess);
  if (FAILED(status_)) {
    jlvl(1, "MAPILogonEx(%s) error: 0x%lX", profile, hx(status_));
    mp_record(status_, "MAPILogonEx", kOp);
    m_pSess = nullptr;
  }
}

mplogon::~mplogon() {
  jlvl(1, "mplogon D-tor: m_pSess = %p", static_cast<void *>(m_pSess));
  if (!m_pSess) return;
  // Logoff ends the session through the pointer, so it has to come before Release gives it up.
  m_pSess->Logoff(0, 0, 0);
  m_pSess->Release();
}

}  // namespace mapiwrap
