// The remote mode of the configuration file functions (a configuration server reached over
// the parameter exchange). Every file function routes a call with a server here; until the
// exchange exists the call fails cleanly and nothing is read or written.
#include "conf_internal.h"

namespace zv::conf {

uint32_t remote_unavailable(const char *caller) {
  return step_failed(ZMSTACK_LOG, kRemoteNotAvailable, "ZSOCK_Connect", caller);
}

}  // namespace zv::conf
