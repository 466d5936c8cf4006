#include "sock_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "sock_errors.h"
#include "sock_io_internal.h"

namespace zv::sock {
namespace {

// One asynchronous request. The resolver may still use it after a cancel it refuses, so it
// lives on the heap and is then left to the resolver (only on stop or time-out).
struct Request {
  std::string name;
  addrinfo hints{};
  gaicb cb{};
};

}  // namespace

LookupEnd lookup_ipv4(const char *name, in_addr *out, int max, int *count, int waits,
                      uint32_t &wsa_error) {
  *count = 0;
  auto *req = new Request;
  req->name = name;
  req->hints.ai_family = AF_INET;
  req->hints.ai_socktype = SOCK_STREAM;
  req->cb.ar_name = req->name.c_str();
  req->cb.ar_request = &req->hints;
  gaicb *list[1] = {&req->cb};
  int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (rc != 0) {
    wsa_error = wsa_error_from_gai(rc, errno);
    delete req;
    return LookupEnd::kFailed;
  }
  bool stopped = false;
  for (int used = 0; ::gai_error(&req->cb) == EAI_INPROGRESS;) {
    const gaicb *wait_list[1] = {&req->cb};
    timespec second{1, 0};
    if (::gai_suspend(wait_list, 1, &second) != EAI_AGAIN) continue;  // done or interrupted
    if (stop_requested()) stopped = true;
    if (stopped || ++used >= waits) {
      int cancel = ::gai_cancel(&req->cb);
      if (cancel == EAI_ALLDONE) break;  // finished after all: take its result
      if (cancel == EAI_CANCELED) delete req;
      // Otherwise it is still running inside the resolver, which keeps the request.
      wsa_error = 10060;  // WSAETIMEDOUT
      return stopped ? LookupEnd::kStopped : LookupEnd::kFailed;
    }
  }
  rc = ::gai_error(&req->cb);
  if (rc != 0) {
    wsa_error = wsa_error_from_gai(rc, errno);
    delete req;
    return LookupEnd::kFailed;
  }
  for (addrinfo *a = req->cb.ar_result; a && *count < max; a = a->ai_next)
    out[(*count)++] = reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr;
  ::freeaddrinfo(req->cb.ar_result);
  delete req;
  if (*count == 0) {
    wsa_error = 11004;  // WSANO_DATA
    return LookupEnd::kFailed;
  }
  return LookupEnd::kFound;
}

}  // namespace zv::sock
