// TlsSession: the client side of one TLS connection over a TCP socket that the client has
// already connected (OpenSSL 3). TLS 1.2 or newer, the system trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured), SNI, and a certificate chain checked for the server's host name
// or IP address. The socket is switched to non-blocking mode; every wait lasts one-second
// rounds, at most the time-out, and ends early on the process-wide stop flag. Data that the
// TLS layer already holds are returned before the socket is waited on again.
#ifndef ZV_BACKENDS_TLS_CHANNEL_H
#define ZV_BACKENDS_TLS_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "conn_sock.h"
#include "zcom_base.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace zvcli {

class TlsSession {
 public:
  // server: host name or IP address the client connected to; fd stays owned by the client.
  TlsSession(const char *server, int fd, std::uint32_t timeout);
  ~TlsSession();
  TlsSession(const TlsSession &) = delete;
  TlsSession &operator=(const TlsSession &) = delete;

  // Creates the TLS context. A client-certificate subject is not supported (the system never
  // configures one): a non-empty subject gives kSecNoCredentials.
  ResultCode _init(const char *subject);
  // Runs the handshake. 0 when the channel is ready, else a channel status.
  ResultCode PerformClientHandshake();
  // 0 when the server's chain is trusted, valid and issued for the server name or address;
  // otherwise a certificate code (kCertNameMismatch, kCertExpired, kCertUntrustedRoot, ...).
  ResultCode VerifyServerCertificate();
  // Writes all bytes. 0 or a socket code (kStopSignal, kTimedOut, kSendError, ...).
  ResultCode write_all(const void *data, std::size_t length);
  // Reads what is available (at most room bytes, at least one); waits only when the TLS layer
  // holds nothing. kPeerClosed when the server closed the session.
  IoResult read_some(char *buf, std::size_t room);
  // Sends close_notify when the session was established, then frees the TLS state.
  void DropContext();
  bool established() const { return established_; }

 private:
  struct CtxFree { void operator()(SSL_CTX *c) const; };
  struct SslFree { void operator()(SSL *s) const; };
  // Waits for the socket after an SSL call asked for it; consumes one round per second.
  ResultCode wait_for(int ssl_error, std::uint32_t &rounds_left);

  std::string server_;
  int fd_;
  std::uint32_t timeout_;
  bool established_ = false;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace zvcli

#endif
