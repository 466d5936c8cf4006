// The receiving side of the parameter exchange on bytes from a peer: any header, length and
// payload must give a result code, never a crash, an overflow or a leak.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zcom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > (32u << 10)) return 0;  // stays inside the socket buffers
  static bool once = [] {
    ZRPC_SetMaxLength(1u << 16);
    return true;
  }();
  (void)once;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  const BYTE type = static_cast<BYTE>(1 + data[0] % 4);
  const int mode = data[1] % 3;  // own buffer, caller buffer of 16 bytes, optional item
  send(sv[1], data + 2, size - 2, MSG_NOSIGNAL);
  shutdown(sv[1], SHUT_WR);  // the peer has said all it will say
  uint32_t value = 0, size_arg = 4;
  char small[16];
  char *own = nullptr;
  bool number = type <= 2;
  if (mode == 2 && !number) {
    size_arg = 0;
    ZRPC_GetParameterStr(sv[0], type, &size_arg, &own, 1);
  } else if (number) {
    ZRPC_GetParameter(sv[0], type, &size_arg, &value, 1);
  } else if (mode == 1) {
    size_arg = sizeof small;
    ZRPC_GetParameter(sv[0], type, &size_arg, small, 1);
  } else {
    size_arg = 0;
    if (!ZV_FAILED(ZRPC_GetParameter(sv[0], type, &size_arg, &own, 1)) && own != nullptr) {
      if (own[size_arg] != '\0') __builtin_trap();  // length plus one, ending in NUL
      if (type == ZRPC_TEXT && std::strlen(own) >= size_arg) __builtin_trap();
    }
  }
  ZMEM_free(own);
  ZMSTACK_Clear(3);
  close(sv[0]);
  close(sv[1]);
  return 0;
}
