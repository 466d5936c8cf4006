// ZSOCK_ServerNameType, ZSOCK_Resolve and the name-to-address step of ZSOCK_Connect.
#include "sock_names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sock_errors.h"
#include "sock_lookup.h"
#include "zcom_sock.h"

namespace zv::sock {
namespace {

constexpr size_t kMaxNameLength = 256;

// The decimal text's value, as the address field holds it (machine byte order).
bool decimal_address(const char *name, in_addr &addr) {
  if (*name == '\0') return false;
  uint64_t v = 0;
  for (const char *p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  addr.s_addr = static_cast<in_addr_t>(v);
  return true;
}

// Host entry of the calling thread: the lookups return a pointer into it that stays valid
// until the thread's next lookup, so the caller frees nothing and threads never share one.
struct ThreadHostEntry {
  hostent entry{};
  std::string name;
  in_addr addrs[16]{};
  char *addr_list[17]{};
  char *aliases[1]{};
};

HOSTENT *fill_entry(const std::string &name, const in_addr *addrs, int count) {
  thread_local ThreadHostEntry t;
  t.name = name;
  if (count > 16) count = 16;
  for (int i = 0; i < count; ++i) {
    t.addrs[i] = addrs[i];
    t.addr_list[i] = reinterpret_cast<char *>(&t.addrs[i]);
  }
  t.addr_list[count] = nullptr;
  t.aliases[0] = nullptr;
  t.entry.h_name = t.name.data();
  t.entry.h_aliases = t.aliases;
  t.entry.h_addrtype = AF_INET;
  t.entry.h_length = sizeof(in_addr);
  t.entry.h_addr_list = t.addr_list;
  return &t.entry;
}

constexpr int kResolveWaits = 30;

// Every IPv4 address of a host name, in the resolver's order.
int lookup_name(const char *name, in_addr *out, int max, uint32_t &wsa_error, int waits,
                bool &stopped) {
  int count = 0;
  LookupEnd end = lookup_ipv4(name, out, max, &count, waits, wsa_error);
  stopped = end == LookupEnd::kStopped;
  return end == LookupEnd::kFound ? count : 0;
}

// The host name of an address, or its dotted text when the resolver knows no name.
std::string name_of(const in_addr &addr) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                    0) == 0)
    return host;
  char dotted[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &addr, dotted, sizeof dotted);
  return dotted;
}

}  // namespace

bool address_of(const char *name, int kind, in_addr &addr, uint32_t &wsa_error, int waits,
                bool &stopped) {
  stopped = false;
  switch (kind) {
    case 0:
      return lookup_name(name, &addr, 1, wsa_error, waits, stopped) == 1;
    case 1:
      if (::inet_pton(AF_INET, name, &addr) == 1) return true;
      wsa_error = 10022;
      return false;
    case 2:
      if (decimal_address(name, addr)) return true;
      wsa_error = 10022;
      return false;
    default:
      wsa_error = 10022;
      return false;
  }
}

}  // namespace zv::sock

extern "C" {

ZV_EXPORT int ZSOCK_ServerNameType(const char *name) {
  if (name == nullptr) return 3;
  size_t len = std::strlen(name);
  if (len > zv::sock::kMaxNameLength) return 3;
  if (len == 0) return 2;
  int dots = 0;
  bool letter = false, other = false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
    if (*p == '.')
      ++dots;
    else if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))
      letter = true;
    else if (*p < '0' || *p > '9')
      other = true;
  }
  if (!letter && !other) {
    if (dots == 0) return 2;
    return dots == 3 ? 1 : 3;
  }
  return 0;
}

ZV_EXPORT ResultCode ZSOCK_Resolve(HOSTENT **host, int kind, const char *name) {
  if (host == nullptr || name == nullptr || kind < 0 || kind > 2) {
    if (host != nullptr) *host = nullptr;
    return ZE_GENERAL_EMPTY;
  }
  *host = nullptr;
  uint32_t wsa = 0;
  if (kind == 0) {
    in_addr addrs[16];
    bool stopped = false;
    int n = zv::sock::lookup_name(name, addrs, 16, wsa, zv::sock::kResolveWaits, stopped);
    if (n > 0) {
      *host = zv::sock::fill_entry(name, addrs, n);
      return ZS_SOCK_OK;
    }
  } else {
    in_addr addr{};
    bool stopped = false;
    if (zv::sock::address_of(name, kind, addr, wsa, zv::sock::kResolveWaits, stopped)) {
      *host = zv::sock::fill_entry(zv::sock::name_of(addr), &addr, 1);
      return ZS_SOCK_OK;
    }
  }
  ZMSTACK_Write(1, ZE_SOCK_RESOLVE, name, static_cast<int>(wsa));
  return ZE_SOCK_RESOLVE;
}

}  // extern "C"
