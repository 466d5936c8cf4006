// Passing and receiving one typed parameter, each step confirmed by a status word.
#include <atomic>
#include <cstring>

#include "rpc_wire.h"
#include "zcom_rpc.h"

namespace zv::rpc {
namespace {

// The socket calls take an int length, so a transfer moves in pieces of at most 1 GiB; 2.5 GiB
// goes as 1, 1 and 0.5. Each piece gets the full number of waits again.
constexpr size_t kPiece = 1u << 30;
// Starts at 16 MiB and limits text and data only; check_header holds numbers to 4 bytes. Atomic
// because the setter may run while other threads are in an exchange.
std::atomic<uint32_t> g_max_length{16u << 20};

// Hands the code back unchanged, so a failing step can be recorded and returned in one statement.
ResultCode step_failed(ResultCode code, const char *step, const char *self) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, code, step, self);
  return code;
}

ResultCode send_status(SOCKET s, uint32_t status, int waits) {
  unsigned char word[4];
  put_be32(word, status);
  return write_all(s, word, 4, waits);
}

bool valid_type(BYTE type) { return type >= ZRPC_FUNCTION && type <= ZRPC_DATA; }

// Status A for a received header: accepted, wrong type, or a length this side will not take.
ResultCode check_header(BYTE type, BYTE got, uint32_t length, uint32_t *size) {
  // The type is compared first because the length limits below depend on the expected type.
  if (got != type) {
    ZMSTACK_Write(1, ZE_RPC_BAD_TYPE, static_cast<int>(got), static_cast<int>(type));
    return ZE_RPC_BAD_TYPE;
  }
  // A number travels as 4 bytes whatever its header says, so a shorter length passes here and only
  // one above 4 is refused.
  bool number = type == ZRPC_FUNCTION || type == ZRPC_NUMBER;
  bool too_long = number ? length > 4 : length > max_length();
  // A *size of 0 asks for an allocated buffer, any other value is the capacity of the caller's
  // own. With *size 100 and a length of 250 the header is refused and *size becomes 250, which
  // tells the caller how much is needed.
  if (too_long || (!number && *size != 0 && *size < length)) {
    if (!number) *size = length;
    ZMSTACK_Write(1, ZE_RPC_NO_SPACE);
    return ZE_RPC_NO_SPACE;
  }
  // This also protects read_payload, which looks at out[length - 1]. Data of length 0 is accepted.
  if (type == ZRPC_TEXT && length == 0) {  // a text has at least its NUL
    ZMSTACK_Write(1, ZE_FREE_TEXT, "Text parameter of length 0 has no terminating NUL");
    return ZE_GENERAL_EMPTY;
  }
  return ZS_RPC_HEADER_ACCEPTED;
}

ResultCode unterminated_text() {
  ZMSTACK_Write(1, ZE_FREE_TEXT, "Text parameter does not end in NUL within its length");
  return ZE_GENERAL_EMPTY;
}

// Reads the payload of an accepted header into the caller's storage. Step name of a failure
// in *step.
ResultCode read_payload(SOCKET s, BYTE type, uint32_t length, uint32_t *size, void *buffer,
                        int waits, const char **step) {
  *step = "ZSOCK_saferead";
  // The length is ignored here: the sender writes 4 bytes for any number. The buffer must have
  // room for a uint32_t even if *size says less.
  if (type == ZRPC_FUNCTION || type == ZRPC_NUMBER) {
    unsigned char word[4];
    ResultCode rc = read_all(s, word, 4, waits);
    if (rc != 0) return rc;
    *static_cast<uint32_t *>(buffer) = get_be32(word);
    *size = 4;
    return 0;
  }
  // The caller's own buffer: check_header has already made sure that length does not exceed *size.
  if (*size != 0) {
    char *out = static_cast<char *>(buffer);
    ResultCode rc = read_all(s, out, length, waits);
    if (rc != 0) return rc;
    // The payload has been read in full by now. Emptying the text keeps the caller from running
    // past the buffer in search of a NUL.
    if (type == ZRPC_TEXT && out[length - 1] != '\0') {
      out[0] = '\0';
      return unterminated_text();
    }
    *size = length;
    return 0;
  }
  char **target = static_cast<char **>(buffer);
  // Only data gets here with length 0. The caller receives a null pointer, and *size is already 0.
  if (length == 0) {
    *target = nullptr;
    return 0;
  }
  void *mem = nullptr;
  // One byte more than the length, for the NUL added below. The sum is made in size_t, and
  // ZRPC_SetMaxLength keeps the limit below UINT32_MAX.
  ResultCode rc = ZMEM_alloc(static_cast<size_t>(length) + 1, &mem);
  if (ZV_FAILED(rc) || mem == nullptr) {
    *step = "ZMEM_alloc";
    return ZV_FAILED(rc) ? rc : ZE_NO_MEMORY;
  }
  char *out = static_cast<char *>(mem);
  rc = read_all(s, out, length, waits);
  if (rc == 0 && type == ZRPC_TEXT && out[length - 1] != '\0') rc = unterminated_text();
  // *target has not been set yet, so the buffer is still owned here and must be freed before
  // returning.
  if (rc != 0) {
    ZMEM_free(out);
    return rc;
  }
  // The added NUL is not counted: 5 bytes of data take 6 bytes of memory and report a *size of 5.
  // From here the caller owns the buffer.
  out[length] = '\0';
  *target = out;
  *size = length;
  return 0;
}

}  // namespace

uint32_t max_length() { return g_max_length.load(); }

// ZSOCK_safewrite returns either a negative code or the whole length, so the loop can advance by
// the piece it asked for. A length of 0 makes no socket call and succeeds.
uint32_t write_all(SOCKET s, const void *data, size_t length, int waits) {
  const char *p = static_cast<const char *>(data);
  while (length > 0) {
    size_t piece = length < kPiece ? length : kPiece;
    int rc = ZSOCK_safewrite(s, p, static_cast<int>(piece), waits);
    if (rc < 0) return static_cast<uint32_t>(rc);
    p += piece;
    length -= piece;
  }
  return 0;
}

uint32_t read_all(SOCKET s, void *data, size_t length, int waits) {
  char *p = static_cast<char *>(data);
  while (length > 0) {
    size_t piece = length < kPiece ? length : kPiece;
    int rc = ZSOCK_saferead(s, p, static_cast<int>(piece), waits);
    // The negative int is the result code itself, and the cast restores its unsigned form. Bytes
    // of earlier pieces stay in the buffer.
    if (rc < 0) return static_cast<uint32_t>(rc);
    p += piece;
    length -= piece;
  }
  return 0;
}

}  // namespace zv::rpc

using namespace zv::rpc;

extern "C" {

ZV_EXPORT void ZRPC_SetMaxLength(uint32_t max) {
  // Clamped to 4 through UINT32_MAX - 1: 0 becomes 4, and the top value is lowered by one so that
  // a length plus its NUL still fits 32 bits.
  g_max_length.store(max < 4 ? 4 : (max == UINT32_MAX ? UINT32_MAX - 1 : max));
}

ZV_EXPORT ResultCode ZRPC_GetULONG(SOCKET s, int waits, uint32_t *value) {
  unsigned char word[4];
  ResultCode rc = read_all(s, word, 4, waits);
  if (rc != 0) return step_failed(rc, "ZSOCK_saferead", "ZRPC_GetULONG");
  // With a null value the word is still taken off the socket, so the stream stays in step.
  if (value != nullptr) *value = get_be32(word);
  return 0;
}

ZV_EXPORT ResultCode ZRPC_GetReply(SOCKET s, int waits) {
  uint32_t status = 0;
  ResultCode rc = ZRPC_GetULONG(s, waits, &status);
  if (rc != 0) return step_failed(rc, "ZRPC_GetULONG", "ZRPC_GetReply");
  // The peer's own code goes only into the message; the caller sees ZE_RPC_SERVER_ERROR. Other
  // statuses are returned as received and may be non-zero, so callers that expect one test with
  // ZV_FAILED.
  if (ZV_FAILED(status)) {
    ZMSTACK_Write(1, ZE_RPC_SERVER_ERROR, static_cast<unsigned long>(status));
    return ZE_RPC_SERVER_ERROR;
  }
  return status;
}

// Sends the header, waits for the first status, sends the payload and waits for the second. A
// refused parameter therefore costs 5 bytes, not its whole payload. value_or_data is the number
// itself for number types and the address of the bytes for the others.
ZV_EXPORT ResultCode ZRPC_PassParameter(SOCKET s, BYTE type, uint32_t length,
                                        uint64_t value_or_data, int waits) {
  const char *self = "ZRPC_PassParameter";
  bool number = type == ZRPC_FUNCTION || type == ZRPC_NUMBER;
  // A null address is refused even with length 0; ZRPC_PassParameterStr is the call that can
  // express a missing value.
  if (!valid_type(type) || (!number && value_or_data == 0)) {
    ZMSTACK_Write(1, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  // One type byte, then the length in big-endian order: a length of 300 follows the type as 00 00
  // 01 2C.
  unsigned char header[5];
  header[0] = type;
  put_be32(header + 1, length);
  ResultCode rc = write_all(s, header, 5, waits);
  if (rc != 0) return step_failed(rc, "ZSOCK_safewrite", self);
  rc = ZRPC_GetReply(s, waits);
  if (ZV_FAILED(rc)) return step_failed(rc, "ZRPC_GetReply", self);
  if (number) {
    unsigned char word[4];
    // Only the low 32 bits of the value travel.
    put_be32(word, static_cast<uint32_t>(value_or_data));
    rc = write_all(s, word, 4, waits);
  } else {
    rc = write_all(s, reinterpret_cast<const void *>(static_cast<uintptr_t>(value_or_data)),
                   length, waits);
  }
  if (rc != 0) return step_failed(rc, "ZSOCK_safewrite", self);
  rc = ZRPC_GetReply(s, waits);
  if (ZV_FAILED(rc)) return step_failed(rc, "ZRPC_GetReply", self);
  return 0;
}

// The receiving half of ZRPC_PassParameter; reads and status words must alternate in exactly that
// order or both sides wait for each other. For text and data with *size 0, buffer is the address
// of a char pointer that receives the allocated memory; otherwise it is the storage itself.
ZV_EXPORT ResultCode ZRPC_GetParameter(SOCKET s, BYTE type, uint32_t *size, void *buffer,
                                       int waits) {
  const char *self = "ZRPC_GetParameter";
  bool number = type == ZRPC_FUNCTION || type == ZRPC_NUMBER;
  if (!valid_type(type) || size == nullptr || buffer == nullptr || (number && *size == 0)) {
    ZMSTACK_Write(1, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  char got = 0;
  // A single byte cannot arrive in part, so one timed read does; the 4 length bytes need the
  // looping read.
  int n = ZSOCK_timeout_read(s, &got, 1, waits);
  if (n < 0) return step_failed(static_cast<uint32_t>(n), "ZSOCK_timeout_read: parameter type", self);
  uint32_t length = 0;
  ResultCode rc = ZRPC_GetULONG(s, waits, &length);
  if (rc != 0) return step_failed(rc, "ZRPC_GetULONG", self);

  ResultCode status_a = check_header(type, static_cast<BYTE>(got), length, size);
  // Sent for a refusal as well, because the sender waits for this word before it does anything
  // else.
  rc = send_status(s, status_a, waits);
  if (rc != 0) return step_failed(rc, "ZSOCK_safewrite", self);
  if (ZV_FAILED(status_a)) return status_a;

  // Must be noted before read_payload, which overwrites *size with the received length.
  const bool own_buffer = !number && *size == 0;
  const char *step = nullptr;
  ResultCode read_rc = read_payload(s, type, length, size, buffer, waits, &step);
  if (read_rc != 0) step_failed(read_rc, step, self);
  // The sender is told of a failed read too. If sending this word fails as well, the read error is
  // the one returned.
  rc = send_status(s, read_rc, waits);
  if (read_rc != 0) return read_rc;
  if (rc != 0) {
    if (own_buffer) {  // the exchange failed: the caller gets no buffer to free
      char **target = static_cast<char **>(buffer);
      ZMEM_free(*target);
      *target = nullptr;
      *size = 0;
    }
    return step_failed(rc, "ZSOCK_safewrite", self);
  }
  return 0;
}

// Sends a number first, 1 for a value that follows and 0 for a null pointer, so the receiver can
// tell null from empty. The other side must use ZRPC_GetParameterStr, or the extra number is taken
// for the parameter.
ZV_EXPORT ResultCode ZRPC_PassParameterStr(SOCKET s, BYTE type, uint32_t length,
                                           const void *data, int waits) {
  const char *self = "ZRPC_PassParameterStr";
  if (type != ZRPC_TEXT && type != ZRPC_DATA) {
    ZMSTACK_Write(1, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  ResultCode rc = ZRPC_PassParameter(s, ZRPC_NUMBER, 4, data != nullptr ? 1 : 0, waits);
  if (rc != 0) return step_failed(rc, "ZRPC_PassParameter:pointer", self);
  if (data == nullptr) return 0;
  rc = ZRPC_PassParameter(s, type, length, reinterpret_cast<uintptr_t>(data), waits);
  if (rc != 0) return step_failed(rc, "ZRPC_PassParameter:data", self);
  return 0;
}

ZV_EXPORT ResultCode ZRPC_GetParameterStr(SOCKET s, BYTE type, uint32_t *size, void *buffer,
                                          int waits) {
  const char *self = "ZRPC_GetParameterStr";
  if (type != ZRPC_TEXT && type != ZRPC_DATA) {
    ZMSTACK_Write(1, ZE_GENERAL_EMPTY);
    return ZE_GENERAL_EMPTY;
  }
  // The size must not be 0 here, since ZRPC_GetParameter refuses a number with no room.
  uint32_t present = 0, four = 4;
  ResultCode rc = ZRPC_GetParameter(s, ZRPC_NUMBER, &four, &present, waits);
  if (ZV_FAILED(rc)) return step_failed(rc, "ZRPC_GetParameter:pointer", self);
  // A null from the sender succeeds with *size and buffer untouched, so the caller must set both
  // beforehand to recognise it.
  if (present == 0) return 0;
  rc = ZRPC_GetParameter(s, type, size, buffer, waits);
  if (ZV_FAILED(rc)) return step_failed(rc, "ZRPC_GetParameter:data", self);
  return rc;
}

}  // extern "C"
