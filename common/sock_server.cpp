// ZSOCK_StartServer: a TCP listener whose thread starts one thread per accepted connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "sock_errors.h"
#include "sock_io_internal.h"
#include "sock_peer_check.h"
#include "zcom_sock.h"

namespace zv::sock {
namespace {

struct Listener {
  SOCKET fd = INVALID_SOCKET;
  ZSOCK_ConnectionProc callback = nullptr;
  bool loopback = false;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

// Live listeners by socket. Never destroyed: listener threads may outlive static
// destruction at process exit.
struct Registry {
  std::mutex lock;
  std::map<SOCKET, std::shared_ptr<Listener>> listeners;
};
Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

// A connection to a loopback listener from a process of another user is closed at once.
bool peer_allowed(SOCKET conn) {
  sockaddr_in peer{}, self{};
  socklen_t pl = sizeof peer, sl = sizeof self;
  if (::getpeername(conn, reinterpret_cast<sockaddr *>(&peer), &pl) != 0 ||
      ::getsockname(conn, reinterpret_cast<sockaddr *>(&self), &sl) != 0 ||
      peer.sin_family != AF_INET)
    return false;
  auto uid = peer_socket_uid(peer, self);
  if (uid && *uid == ::geteuid()) return true;
  char text[160];
  char dotted[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
  if (uid)
    std::snprintf(text, sizeof text,
                  "Connection from %s:%u closed: the peer process belongs to user %u",
                  dotted, ntohs(peer.sin_port), static_cast<unsigned>(*uid));
  else
    std::snprintf(text, sizeof text,
                  "Connection from %s:%u closed: the peer process could not be identified",
                  dotted, ntohs(peer.sin_port));
  ZMSTACK_Write(1, ZE_FREE_TEXT, text);
  if (ZV_FAILED(ZMSTACK_Out(1, nullptr))) {
    // No event log in this process: say it on stderr rather than let the listener's stack
    // grow with every refused connection.
    std::fprintf(stderr, "%s\n", text);
    ZMSTACK_Clear(1);
  }
  return false;
}

void close_connection(SOCKET conn) {
  ::shutdown(conn, SHUT_RDWR);
  ::close(conn);
}

// Hands one accepted connection to a new thread. false when the listener must stop.
bool start_connection(Listener &l, SOCKET conn, int32_t number) {
  void *mem = nullptr;
  if (ZV_FAILED(ZMEM_alloc(sizeof(ConnectionBlock), &mem)) || mem == nullptr) {
    ZMSTACK_Write(1, ZE_NO_MEMORY);
    ZMSTACK_Write(1, ZE_STEP_FAILED, ZE_NO_MEMORY, "ZMEM_alloc", "ZSOCK_StreamServer");
    close_connection(conn);
    return false;
  }
  auto *block = static_cast<ConnectionBlock *>(mem);
  block->number = number;
  block->socket = conn;
  try {
    std::thread([cb = l.callback, block] { cb(block); }).detach();
  } catch (const std::system_error &e) {
    ZMEM_free(block);
    close_connection(conn);
    ZMSTACK_Write(1, ZE_STEP_FAILED, ZE_NO_MEMORY, "CreateThread", "ZSOCK_StreamServer");
    return false;
  }
  return true;
}

void stream_server(std::shared_ptr<Listener> l) {
  ZMSTACK_Clear(1);
  int32_t number = 0;
  for (;;) {
    SOCKET conn = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      // The owner stopping the server wakes accept: that is no error worth a log line.
      if (l->stopping.load() || stop_requested()) return;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors for a moment: the pending connection waits in the backlog.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      ZMSTACK_Write(1, ZE_SOCK_ACCEPT, static_cast<int>(wsa_error_from_errno(err)));
      ZMSTACK_Out(1, nullptr);
      return;
    }
    // Every answer of the local servers is written whole and then waited on by the client:
    // Nagle's delay would hold each small reply until the client's delayed ACK comes.
    int one = 1;
    // A socket where it cannot be set still works, only slower.
    (void)::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (l->loopback && !peer_allowed(conn)) {
      close_connection(conn);
      continue;
    }
    if (!start_connection(*l, conn, number++)) {
      ZMSTACK_Out(1, nullptr);
      return;
    }
  }
}

ResultCode open_listener(SOCKET *out, uint16_t port, const char *bind_address, in_addr &addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ZMSTACK_Write(1, ZE_SOCK_SOCKET, static_cast<int>(wsa_error_from_errno(errno)));
    return ZE_SOCK_SOCKET;
  }
  *out = fd;
  // Lets a restarted server bind while old connections linger in TIME_WAIT; on Linux a
  // second live listener on the port is still refused.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = addr;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ZMSTACK_Write(3, ZE_SOCK_BIND, bind_address ? bind_address : "INADDR_ANY",
                  static_cast<int>(port), static_cast<int>(wsa_error_from_errno(errno)));
    return ZE_SOCK_BIND;
  }
  if (::listen(fd, INT_MAX) != 0) {
    ZMSTACK_Write(1, ZE_SOCK_LISTEN, static_cast<int>(wsa_error_from_errno(errno)));
    return ZE_SOCK_LISTEN;
  }
  return 0;
}

}  // namespace
}  // namespace zv::sock

extern "C" {

ZV_EXPORT ResultCode ZSOCK_StartServer(SOCKET *listener, uint16_t port, int type,
                                       const char *bind_address, ZSOCK_ConnectionProc callback) {
  using namespace zv::sock;
  if (listener == nullptr || callback == nullptr || port == 0 || type != 1) {
    ZMSTACK_Write(1, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  *listener = INVALID_SOCKET;
  in_addr addr{};
  addr.s_addr = htonl(INADDR_ANY);
  if (bind_address != nullptr &&
      (::inet_pton(AF_INET, bind_address, &addr) != 1 || addr.s_addr == INADDR_NONE)) {
    ZMSTACK_Write(1, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  ResultCode rc = open_listener(listener, port, bind_address, addr);
  if (rc != 0) return rc;
  auto l = std::make_shared<Listener>();
  l->fd = *listener;
  l->callback = callback;
  l->loopback = (ntohl(addr.s_addr) >> 24) == 127;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  try {
    l->thread = std::thread(stream_server, l);
  } catch (const std::system_error &) {
    ZMSTACK_Write(1, ZE_STEP_FAILED, ZE_NO_MEMORY, "CreateThread", "ZSOCK_StartServer");
    ::close(*listener);
    *listener = INVALID_SOCKET;
    return ZE_NO_MEMORY;
  }
  r.listeners[l->fd] = l;
  return 0;
}

ZV_EXPORT ResultCode ZSOCK_StartServerEx(SOCKET *listener, uint16_t port, int type,
                                         const char *bind_address, ZSOCK_ConnectionProc callback,
                                         uint32_t pool_size) {
  (void)pool_size;
  return ZSOCK_StartServer(listener, port, type, bind_address, callback);
}

ZV_EXPORT ResultCode ZSOCK_StopServer(SOCKET *listener) {
  using namespace zv::sock;
  if (listener == nullptr || *listener == INVALID_SOCKET) return ZE_GENERAL_EMPTY;
  std::shared_ptr<Listener> l;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.listeners.find(*listener);
    if (it != r.listeners.end()) {
      l = it->second;
      r.listeners.erase(it);
    }
  }
  SOCKET fd = *listener;
  *listener = INVALID_SOCKET;
  if (!l) {
    ::close(fd);
    return ZE_GENERAL_EMPTY;
  }
  l->stopping.store(true);
  ::shutdown(fd, SHUT_RDWR);  // wakes the blocked accept
  if (l->thread.joinable()) {
    if (l->thread.get_id() == std::this_thread::get_id())
      l->thread.detach();
    else
      l->thread.join();
  }
  ::close(fd);
  return 0;
}

}  // extern "C"
