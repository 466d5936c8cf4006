// mplogon: the logon to one MAPI profile. The session is owned; status holds the result of
// MAPILogonEx (E_INVALIDARG without a profile name).
#pragma once
#include "mapi/mapi_api.h"

namespace mapiwrap {

class mplogon {
 public:
  mplogon(const char *profile, const char *password);
  ~mplogon();
  mplogon(const mplogon &) = delete;
  mplogon &operator=(const mplogon &) = delete;

  HRESULT status() const { return status_; }
  IMAPISession *m_pSess = nullptr;

 private:
  HRESULT status_ = E_INVALIDARG;
};

}  // namespace mapiwrap
