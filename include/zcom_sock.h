/* ZCOM: socket servers, outgoing connections, the stop flag and socket I/O in one-second
 * waits. Sockets are POSIX descriptors; failures are the system's result codes, and the
 * Windows Sockets error numbers (10048 address in use, 10054 connection reset, 10060 timed
 * out, 10061 refused, ...) travel as the message arguments. */
#ifndef ZCOM_SOCK_H
#define ZCOM_SOCK_H

#include <netdb.h>
#include <stdint.h>

#include "zcom_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int SOCKET;
typedef struct hostent HOSTENT;
#ifndef INVALID_SOCKET
#define INVALID_SOCKET (-1)
#endif

/* Socket codes (facility 105) and the general codes the calls return. */
#define ZS_SOCK_OK 0x20690000u          /* connected, resolved */
#define ZE_SOCK_ACCEPT 0xE0690001u      /* "accept() returned this error: %d" */
#define ZE_SOCK_SOCKET 0xE0690002u      /* "socket() returned this error: %d" */
#define ZE_SOCK_BIND 0xE0690003u        /* "Could not bind() to interface %s, port %d. Error: %d" */
#define ZE_SOCK_LISTEN 0xE0690004u      /* "listen() returned this error: %d" */
#define ZE_SOCK_RESOLVE 0xE0690005u     /* "Cannot resolve address [%s]: Error %d" */
#define ZE_SOCK_CONNECT 0xE0690006u     /* "connect() returned this error: %d" */
#define ZE_SOCK_NO_SERVER 0xE0690007u   /* "Could not connect to server %s" */
#define ZE_SOCK_SELECT 0xE0690008u      /* "select() returned this error: %d" */
#define ZE_SOCK_SEND 0xE0690009u        /* "send() returned this error: %d" */
#define ZE_SOCK_PEER_CLOSED 0xE069000Au /* "Peer closed connection" */
#define ZE_SOCK_TIMEOUT 0xE069000Bu     /* "The operation timed out" */
#define ZE_SOCK_RECV 0xE069000Cu        /* "recv() returned this error: %d" */
#define ZE_TERMINATION 0xE0640003u      /* "Termination signal received" */

/* What a listener hands to the thread of one accepted connection. The connection's thread
 * owns the block from its first instruction: it closes the socket and frees the block with
 * ZMEM_free. */
typedef struct ConnectionBlock {
  int32_t number; /* ordinal within the listener: 0, 1, 2, ... */
  SOCKET socket;
} ConnectionBlock;

/* The thread function of one connection; it receives the ConnectionBlock's address. */
typedef uint32_t (*ZSOCK_ConnectionProc)(void *block);

/* Creates, binds and opens a TCP listener (type must be 1) and starts its listener thread,
 * which starts one thread per accepted connection. bind_address is a dotted IPv4 address or
 * null for every interface. A listener bound to a loopback address closes, with an event-log
 * line, every connection whose peer process belongs to another user. The socket is returned
 * through listener (also after a failed bind); stop the server with ZSOCK_StopServer. */
ZV_EXPORT ResultCode ZSOCK_StartServer(SOCKET *listener, uint16_t port, int type,
                                       const char *bind_address, ZSOCK_ConnectionProc callback);
/* The pool form is not provided: its pre-started threads could never receive a socket, so
 * this behaves as ZSOCK_StartServer (pool_size is ignored). */
ZV_EXPORT ResultCode ZSOCK_StartServerEx(SOCKET *listener, uint16_t port, int type,
                                         const char *bind_address, ZSOCK_ConnectionProc callback,
                                         uint32_t pool_size);
/* Stops a server started here: wakes its listener thread, waits for it to end and closes the
 * listening socket (*listener becomes INVALID_SOCKET). A normal stop writes no error line.
 * Connection threads already started are not stopped. 0, or 0xE0640001 for a socket that is
 * no listener of this module (it is then only closed). */
ZV_EXPORT ResultCode ZSOCK_StopServer(SOCKET *listener);

/* 0 host name, 1 dotted IPv4 address, 2 decimal number, 3 invalid. */
ZV_EXPORT int ZSOCK_ServerNameType(const char *name);
/* The host entry of a name of the given kind (0 name, 1 dotted address, 2 decimal number).
 * The entry belongs to the calling thread and stays valid until its next call. */
ZV_EXPORT ResultCode ZSOCK_Resolve(HOSTENT **host, int kind, const char *name);
/* Connects a new IPv4 stream socket (type must be 1) to name:port. Waits for the connection
 * in one-second rounds, at most the configured connect waits, and ends on the stop flag.
 * 0x20690000 when connected; a created socket stays in *socket on failure. */
ZV_EXPORT ResultCode ZSOCK_Connect(SOCKET *socket, const char *name, uint16_t port, int type);
/* One-second waits that ZSOCK_Connect allows (default 30); values below 1 count as 1. */
ZV_EXPORT void ZSOCK_SetConnectWaits(int waits);

/* The process-wide stop flag: once set it stays set. */
ZV_EXPORT void ZSOCK_SetStop(void);
ZV_EXPORT int ZSOCK_GetStop(void);

/* One send / one receive: the byte count (at least 1) or a negative result code. waits is
 * the number of one-second waits without progress allowed. */
ZV_EXPORT int ZSOCK_timeout_write(SOCKET s, const char *data, int length, int waits);
ZV_EXPORT int ZSOCK_timeout_read(SOCKET s, char *buffer, int size, int waits);
/* The whole buffer / exactly length bytes, with one budget of waits for all of it: length on
 * success or a negative result code. Once the stop flag is set a transfer that still moves
 * ends within about a second. */
ZV_EXPORT int ZSOCK_safewrite(SOCKET s, const char *data, int length, int waits);
ZV_EXPORT int ZSOCK_saferead(SOCKET s, char *buffer, int length, int waits);

#ifdef __cplusplus
}
#endif

#endif
