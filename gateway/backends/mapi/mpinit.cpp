/*
 * Ties MAPI's initialisation to an object's life; the result kept in m_hr makes the destructor
 * uninitialise only what was started.
 */
#include "backends/mapi/mpinit.h"

#include "backends/mapi/mp_record.h"

namespace mapiwrap {

mpinit::mpinit(ULONG flags) {
  MAPIINIT_0 init{0, flags};
  m_hr = MAPIInitialize(&init);
  if (FAILED(m_hr)) mp_record(m_hr, "MAPIInitialize", "mcl_init 'first time' C-tor");
  jlvl(1, "mpinit first time C-tor: m_hr = 0x%lX", hx(m_hr));
}

mpinit::~mpinit() {
  jlvl(1, "mpinit D-tor: m_hr = 0x%lX", hx(m_hr));
  if (!FAILED(m_hr)) MAPIUninitialize();
}

}  // namespace mapiwrap
