/*
 * Carries out the remote string read, file read and file write as a fixed sequence: check the
 * arguments, connect, send the function number and path, send the parameters of that function,
 * then read the reply on the same socket. The order of the sends is part of the exchange, so it
 * has to stay as it is. A failing step ends the call: failed() records the step name and code and
 * hands the code back, while ServerConnection's destructor closes the socket on the way out. Both
 * reads end in receive_into, which also answers size queries.
 */
#include "rpc_conf_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "zcom_rpc.h"

namespace zv::rpc {
namespace {

// Covers the sends and the fetching of reply values; the wait for the server's status uses the
// server's own reply_waits instead.
constexpr int kStepWaits = 5;  // one-second waits of every exchange step

// One connection to the configuration server, shut down both ways and closed at the end.
class ServerConnection {
 public:
  ~ServerConnection() {
    if (s_ != INVALID_SOCKET) {
      ::shutdown(s_, SHUT_RDWR);
      ::close(s_);
    }
  }
  uint32_t open(const ConfigServer *server) {
    return ZSOCK_Connect(&s_, server->host, server->port, 1);
  }
  SOCKET socket() const { return s_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
};

uint32_t failed(uint32_t code, const char *step, const char *self) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, code, step, self);
  return code;
}

// The length counts the NUL, so "abc" goes out as 4 bytes. text must not be null; the remote calls
// check path, section and key before they get here.
uint32_t pass_text(SOCKET s, const char *text) {
  return ZRPC_PassParameter(s, ZRPC_TEXT, static_cast<uint32_t>(std::strlen(text) + 1),
                            reinterpret_cast<uintptr_t>(text), kStepWaits);
}

uint32_t pass_number(SOCKET s, BYTE type, uint32_t value) {
  return ZRPC_PassParameter(s, type, 4, value, kStepWaits);
}

// Connects and passes the function number and the path.
uint32_t start_call(ServerConnection &c, const ConfigServer *server, uint32_t function,
                    const char *path, const char *self) {
  uint32_t rc = c.open(server);
  if (rc != ZS_SOCK_OK) return failed(rc, "ZSOCK_Connect", self);
  rc = pass_number(c.socket(), ZRPC_FUNCTION, function);
  if (rc != 0) return failed(rc, "ZRPC_PassParameter:function number", self);
  rc = pass_text(c.socket(), path);
  if (rc != 0) return failed(rc, "ZRPC_PassParameter:filename", self);
  return 0;
}

// Receives a text or data reply into the caller's buffer of *length bytes. A caller without
// a buffer (a size query) gets the needed size and 0xE0660006; the reply is still consumed.
uint32_t receive_into(SOCKET s, BYTE type, char *buffer, uint32_t *length, const char *step,
                      const char *self) {
  // A null buffer and a zero *length both become a size query.
  uint32_t size = buffer != nullptr ? *length : 0;
  if (size != 0) {
    uint32_t rc = ZRPC_GetParameter(s, type, &size, buffer, kStepWaits);
    // size is handed over before the error return below, or the caller would still see its own
    // capacity in *length.
    if (rc == ZE_RPC_NO_SPACE) *length = size;
    if (ZV_FAILED(rc)) return failed(rc, step, self);
    // The NUL is added only where room is left: 10 bytes in a buffer of 11 get one, 11 bytes do
    // not. *length still holds the capacity here, so the test must precede its update.
    if (type == ZRPC_DATA && size < *length) buffer[size] = '\0';
    *length = size;
    return 0;
  }
  char *own = nullptr;
  uint32_t rc = ZRPC_GetParameter(s, type, &size, &own, kStepWaits);
  if (ZV_FAILED(rc)) return failed(rc, step, self);
  // Only the size was wanted. For data one byte is added to it, so 10 bytes ask for 11 and a
  // second call has room for the NUL.
  ZMEM_free(own);
  *length = type == ZRPC_DATA ? size + 1 : size;
  return ZE_BUFFER_TOO_SMALL;
}

bool usable(const ConfigServer *server, const char *path, const char *self) {
  if (remote_configured(server) && path != nullptr) return true;
  ZMSTACK_Write(1, ZE_STEP_FAILED, ZE_GENERAL_EMPTY, "ConfigServer", self);
  return false;
}

}  // namespace

bool remote_configured(const ConfigServer *server) {
  // The host must end within its array before it is used as a string, so an unterminated name is
  // refused like an empty one.
  return server != nullptr && server->port != 0 &&
         std::memchr(server->host, '\0', sizeof server->host) != nullptr &&
         server->host[0] != '\0';
}

uint32_t remote_get_string(const ConfigServer *server, const char *path, const char *section,
                           const char *key, uint32_t key_type, char *buffer, uint32_t *length) {
  const char *self = "ZCONF_GetString";
  if (!usable(server, path, self) || section == nullptr || key == nullptr || length == nullptr)
    return ZE_GENERAL_EMPTY;
  ServerConnection c;
  uint32_t rc = start_call(c, server, 0, path, self);
  if (rc != 0) return rc;
  SOCKET s = c.socket();
  if ((rc = pass_text(s, section)) != 0) return failed(rc, "ZRPC_PassParameter:section", self);
  if ((rc = pass_text(s, key)) != 0) return failed(rc, "ZRPC_PassParameter:key", self);
  if ((rc = pass_number(s, ZRPC_NUMBER, buffer ? *length : 0)) != 0)
    return failed(rc, "ZRPC_PassParameter:buffer length", self);
  if ((rc = pass_number(s, ZRPC_NUMBER, key_type)) != 0)
    return failed(rc, "ZRPC_PassParameter:data type", self);
  rc = ZRPC_GetReply(s, static_cast<int>(server->reply_waits));
  if (ZV_FAILED(rc)) return failed(rc, "ZRPC_GetReply", self);
  return receive_into(s, ZRPC_TEXT, buffer, length, "ZRPC_GetParameter:key value", self);
}

uint32_t remote_read_file(const ConfigServer *server, const char *path, char *buffer,
                          uint32_t *length) {
  const char *self = "ZCONF_ReadFile";
  if (!usable(server, path, self) || length == nullptr) return ZE_GENERAL_EMPTY;
  ServerConnection c;
  uint32_t rc = start_call(c, server, 1, path, self);
  if (rc != 0) return rc;
  SOCKET s = c.socket();
  if ((rc = pass_number(s, ZRPC_NUMBER, buffer ? *length : 0)) != 0)
    return failed(rc, "ZRPC_PassParameter:expected buffer size", self);
  uint32_t status = 0;
  // rc tells whether the status arrived, status what the server answered. On ZE_BUFFER_TOO_SMALL a
  // number with the needed size is read in place of the data, and buffer stays untouched.
  rc = ZRPC_GetULONG(s, static_cast<int>(server->reply_waits), &status);
  if (rc != 0) return failed(rc, "ZRPC_GetULONG", self);
  if (status == ZE_BUFFER_TOO_SMALL) {
    uint32_t four = 4, needed = 0;
    rc = ZRPC_GetParameter(s, ZRPC_NUMBER, &four, &needed, kStepWaits);
    if (ZV_FAILED(rc)) return failed(rc, "ZRPC_GetParameter:actual buffer size", self);
    *length = needed;
    return ZE_BUFFER_TOO_SMALL;
  }
  if (ZV_FAILED(status)) {
    ZMSTACK_Write(1, ZE_RPC_SERVER_ERROR, static_cast<unsigned long>(status));
    return status;
  }
  return receive_into(s, ZRPC_DATA, buffer, length, "ZRPC_PassParameter:data", self);
}

uint32_t remote_write_file(const ConfigServer *server, const char *path, const char *text,
                           uint32_t length) {
  const char *self = "ZCONF_WriteFile";
  if (!usable(server, path, self)) return ZE_GENERAL_EMPTY;
  // A null text is sent as zero bytes whatever length says, with "" taking the place of the
  // pointer.
  if (text == nullptr) length = 0;
  ServerConnection c;
  uint32_t rc = start_call(c, server, 2, path, self);
  if (rc != 0) return rc;
  SOCKET s = c.socket();
  if ((rc = pass_number(s, ZRPC_NUMBER, length)) != 0)
    return failed(rc, "ZRPC_PassParameter:buffer length", self);
  rc = ZRPC_PassParameter(s, ZRPC_DATA, length, reinterpret_cast<uintptr_t>(text ? text : ""),
                          kStepWaits);
  if (rc != 0) return failed(rc, "ZRPC_PassParameter:data", self);
  rc = ZRPC_GetReply(s, static_cast<int>(server->reply_waits));
  if (ZV_FAILED(rc)) return failed(rc, "ZRPC_GetReply", self);
  return 0;
}

}  // namespace zv::rpc
