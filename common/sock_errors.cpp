#include "sock_errors.h"

#include <netdb.h>

#include <cerrno>

#include "errors/win_error.h"

namespace zv::sock {

uint32_t wsa_error_from_errno(int err) {
  switch (err) {
    case EAGAIN: return 10035;  // WSAEWOULDBLOCK (EWOULDBLOCK is the same value)
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK:
    case EBADF: return 10038;
    case EMSGSIZE: return 10040;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EACCES:
    case EPERM: return 10013;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case EPIPE: return 10054;  // the peer is gone: Windows reports a reset connection
    case ESHUTDOWN: return 10058;
    default: break;
  }
  // The common network errors map the same way for files and sockets.
  uint32_t win = zv::win_error_from_errno(err);
  return win >= 10000 ? win : 10022 /* nothing closer: invalid argument */;
}

uint32_t wsa_error_from_gai(int gai_err, int saved_errno) {
  switch (gai_err) {
    case EAI_NONAME: return 11001;  // WSAHOST_NOT_FOUND
    case EAI_AGAIN: return 11002;   // WSATRY_AGAIN
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;  // WSANO_DATA
#endif
    case EAI_MEMORY: return 10055;
    case EAI_SYSTEM: return wsa_error_from_errno(saved_errno);
    default: return 11003;  // WSANO_RECOVERY
  }
}

}  // namespace zv::sock
