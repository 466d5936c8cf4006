/* ZCOM: remote parameter exchange over a connected TCP socket. One side passes typed
 * parameters one at a time, the other receives them; each step is confirmed by a status
 * word. Numbers on the wire are big-endian. */
#ifndef ZCOM_RPC_H
#define ZCOM_RPC_H

#include <stdint.h>

#include "zcom_base.h"
#include "zcom_sock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter types. */
#define ZRPC_FUNCTION 1 /* function number: 4-byte payload */
#define ZRPC_NUMBER 2   /* unsigned number: 4-byte payload */
#define ZRPC_TEXT 3     /* text with its terminating NUL, length counts the NUL */
#define ZRPC_DATA 4     /* bytes */

#define ZS_RPC_HEADER_ACCEPTED 4u    /* status A: the receiver takes the header */
#define ZE_RPC_SERVER_ERROR 0xE06A0001u /* "Server returned this error: %lX" */
#define ZE_RPC_BAD_TYPE 0xE06A0002u  /* "Parameter type is: %d, expected type is: %d" */
#define ZE_RPC_NO_SPACE 0xE06A0003u  /* "Insufficient buffer space" */

/* Passes one parameter. For types 1 and 2 value_or_data is the number; for 3 and 4 it is
 * the address of length bytes (a text's length includes its NUL). 0 when the receiver took
 * both header and payload; 0xE06A0001 when it refused. */
ZV_EXPORT ResultCode ZRPC_PassParameter(SOCKET s, BYTE type, uint32_t length,
                                        uint64_t value_or_data, int waits);
/* Receives one parameter of the expected type. Types 1 and 2: *size not 0, buffer points to a
 * uint32_t. Types 3 and 4: with *size not 0 buffer is the caller's buffer of *size bytes and
 * *size becomes the received length; with *size 0 buffer is the address of a char pointer
 * that receives a new buffer of length + 1 bytes ending in NUL (free it with ZMEM_free; a
 * length of 0 gives null). Lengths above the configured maximum are refused, and a text must
 * end in its NUL within its length. Non-negative on success. */
ZV_EXPORT ResultCode ZRPC_GetParameter(SOCKET s, BYTE type, uint32_t *size, void *buffer,
                                       int waits);
/* Reads 4 bytes and converts them to host order. */
ZV_EXPORT ResultCode ZRPC_GetULONG(SOCKET s, int waits, uint32_t *value);
/* Reads a status: a non-negative one is returned as it came; a negative one is pushed as
 * 0xE06A0001 with the status and 0xE06A0001 is returned. */
ZV_EXPORT ResultCode ZRPC_GetReply(SOCKET s, int waits);
/* An optional text or data item: a type 2 presence parameter, then the item when data is not
 * null. */
ZV_EXPORT ResultCode ZRPC_PassParameterStr(SOCKET s, BYTE type, uint32_t length,
                                           const void *data, int waits);
/* The receiving side of ZRPC_PassParameterStr; an absent item leaves the buffer untouched. */
ZV_EXPORT ResultCode ZRPC_GetParameterStr(SOCKET s, BYTE type, uint32_t *size, void *buffer,
                                          int waits);
/* The largest length a receiver accepts from its peer (default 16 MiB; at least 4). */
ZV_EXPORT void ZRPC_SetMaxLength(uint32_t max_length);

#ifdef __cplusplus
}
#endif

#endif
