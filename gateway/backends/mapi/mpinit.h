// mpinit: MAPI initialised for the process around the MAPI session's life. Made once on the
// main thread before the session, destroyed after it.
#pragma once
#include "mapi/mapi_api.h"

namespace mapiwrap {

class mpinit {
 public:
  // MAPIInitialize with MAPIINIT_0 {version 0, flags}; m_hr is its result.
  explicit mpinit(ULONG flags);
  // MAPIUninitialize only when the initialisation succeeded.
  ~mpinit();
  mpinit(const mpinit &) = delete;
  mpinit &operator=(const mpinit &) = delete;

  HRESULT m_hr = S_OK;
};

}  // namespace mapiwrap
