/*
 * Runs the blocking resolver on a detached thread while the caller waits in one-second rounds, so
 * a stop or a time-out can end the wait although getaddrinfo itself cannot be interrupted. Both
 * sides hold a shared_ptr to one Lookup: the thread fills it under the lock, sets done and
 * notifies, and the caller reads the results only after seeing done.
 */
#include "sock_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sock_errors.h"
#include "sock_io_internal.h"

namespace zv::sock {
namespace {

// The state of one lookup, shared by the waiting caller and the resolving thread. A caller
// that gives up (stop flag, time-out) leaves it to the thread, which frees it when done.
struct Lookup {
  // Guards the fields below, which the two threads share.
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  int gai_result = 0;
  int saved_errno = 0;
  std::vector<in_addr> addrs;
};

void resolve(std::shared_ptr<Lookup> l, std::string name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  // Saved at once, before other calls can change it, and passed on because errno belongs to this
  // thread. It matters when the result is EAI_SYSTEM.
  int err = errno;
  std::vector<in_addr> found;
  if (rc == 0) {
    for (addrinfo *a = res; a; a = a->ai_next)
      found.push_back(reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr);
    ::freeaddrinfo(res);
  }
  std::lock_guard<std::mutex> g(l->lock);
  l->gai_result = rc;
  l->saved_errno = err;
  l->addrs = std::move(found);
  l->done = true;
  l->done_cv.notify_all();
}

}  // namespace

LookupEnd lookup_ipv4(const char *name, in_addr *out, int max, int *count, int waits,
                      uint32_t &wsa_error) {
  *count = 0;
  auto l = std::make_shared<Lookup>();
  try {
    // The name is copied into a string because the thread may outlive the caller's pointer.
    std::thread(resolve, l, std::string(name)).detach();
  } catch (const std::system_error &) {
    wsa_error = 10055;  // no resources for the lookup
    return LookupEnd::kFailed;
  }
  std::unique_lock<std::mutex> g(l->lock);
  // Testing done first covers a thread that finished before the wait began.
  for (int used = 0; !l->done;) {
    if (l->done_cv.wait_for(g, std::chrono::seconds(1), [&] { return l->done; })) break;
    if (stop_requested()) {
      wsa_error = 10060;
      return LookupEnd::kStopped;
    }
    // Counts idle rounds only; the stop flag is tested before it and wins in the last round.
    if (++used >= waits) {
      wsa_error = 10060;  // WSAETIMEDOUT
      return LookupEnd::kFailed;
    }
  }
  if (l->gai_result != 0) {
    wsa_error = wsa_error_from_gai(l->gai_result, l->saved_errno);
    return LookupEnd::kFailed;
  }
  for (const in_addr &a : l->addrs) {
    if (*count >= max) break;
    out[(*count)++] = a;
  }
  if (*count == 0) {
    wsa_error = 11004;  // WSANO_DATA
    return LookupEnd::kFailed;
  }
  return LookupEnd::kFound;
}

}  // namespace zv::sock
