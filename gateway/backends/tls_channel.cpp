/*
 * Runs the client side of a TLS connection over a socket the caller connected and still owns,
 * using non-blocking OpenSSL calls that share one wait routine. The calls build on each other:
 * _init makes the context, PerformClientHandshake makes the session and sets established_, and
 * VerifyServerCertificate then judges the certificate result kept from the handshake. The
 * handshake succeeds even with a bad certificate, so the caller must ask for that verdict before
 * sending data. write_all and read_some refuse to work until established_ is set, and DropContext
 * clears it.
 */
#include "tls_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

#include "ca_store.h"
#include "client_codes.h"

namespace zvcli {
namespace {

// Pushes the first queued OpenSSL error as a free text and empties the queue.
void drain_openssl_errors(const char *what) {
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    ZMSTACK_Write(ZMSTACK_LOG, kFreeText, (std::string(what) + ": " + text).c_str());
  }
  ERR_clear_error();
}

bool is_ip_literal(const std::string &s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// OpenSSL writes to sockets with write(); a peer that has gone away must not kill the process
// with SIGPIPE. The signal is blocked on this thread for the call and a pending one consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    // Looked up before blocking, so that the destructor can tell a SIGPIPE raised during the
    // guarded call from one that was waiting already and must be left for its owner.
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // The zero time-out takes the pending signal without waiting. This must come before the
        // old mask is restored, or unblocking would deliver the signal after all.
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

// Groups OpenSSL's verify results into the client's certificate codes. Only X509_V_OK gives 0; a
// result not listed becomes kCertChaining, so an unfamiliar failure is still a failure.
ResultCode cert_code(long verify_result) {
  switch (verify_result) {
    case X509_V_OK: return 0;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH: return kCertNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return kCertExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_CERT_UNTRUSTED: return kCertUntrustedRoot;
    case X509_V_ERR_INVALID_PURPOSE: return kCertWrongUsage;
    case X509_V_ERR_CERT_REVOKED: return kCertRevoked;
    default: return kCertChaining;
  }
}

}  // namespace

void TlsSession::CtxFree::operator()(SSL_CTX *c) const { SSL_CTX_free(c); }
void TlsSession::SslFree::operator()(SSL *s) const { SSL_free(s); }

TlsSession::TlsSession(const char *server, int fd, std::uint32_t timeout)
    : server_(server ? server : ""), fd_(fd), timeout_(timeout) {}

TlsSession::~TlsSession() { DropContext(); }

ResultCode TlsSession::_init(const char *subject) {
  if (subject != nullptr && *subject != '\0') return kSecNoCredentials;
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_) {
    drain_openssl_errors("SSL_CTX_new");
    return kSecNoCredentials;
  }
  // The trusted certificates are read once and shared while their file is unchanged.
  X509_STORE *trusted = nullptr;
  // The store is fetched only once the protocol floor is set, so a failure of the first step
  // leaves no store reference to release.
  if (SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION) != 1 ||
      (trusted = shared_ca_store()) == nullptr) {
    drain_openssl_errors("SSL_CTX setup");
    ctx_.reset();
    return kSecNoCredentials;
  }
  // SSL_CTX_set1_cert_store takes its own reference, so the one held here is dropped at once and
  // the context keeps the store alive.
  SSL_CTX_set1_cert_store(ctx_.get(), trusted);
  X509_STORE_free(trusted);
  // The chain is checked during the handshake; the result is judged by
  // VerifyServerCertificate before any application data are sent.
  SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_mode(ctx_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return 0;
}

// The budget belongs to the caller and shrinks only when a full second passes in silence: with 15
// rounds left, 15 idle polls lead to kTimedOut. A ready socket or an interrupted poll costs
// nothing. The stop flag is looked at before each poll, so a stop is noticed within about a
// second.
ResultCode TlsSession::wait_for(int ssl_error, std::uint32_t &rounds_left) {
  short events = ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  for (;;) {
    if (stop_requested()) return kStopSignal;
    if (rounds_left == 0) return kTimedOut;
    struct pollfd p = {fd_, events, 0};
    int n = ::poll(&p, 1, 1000);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kSelectError;
    }
    if (n == 0) {
      --rounds_left;
      continue;
    }
    return 0;
  }
}

ResultCode TlsSession::PerformClientHandshake() {
  if (!ctx_) return kSecInternalError;
  ERR_clear_error();
  ssl_.reset(SSL_new(ctx_.get()));
  if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1) {
    drain_openssl_errors("SSL_new");
    ssl_.reset();
    return kSecInternalError;
  }
  // The purpose and the expected name must be set before SSL_connect, because the chain is checked
  // against them during the handshake. An IP address gets no SNI, which carries host names only.
  X509_VERIFY_PARAM *param = SSL_get0_param(ssl_.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  bool ip = is_ip_literal(server_);
  int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, server_.c_str())
              : (SSL_set_tlsext_host_name(ssl_.get(), server_.c_str()) == 1 &&
                 SSL_set1_host(ssl_.get(), server_.c_str()) == 1);
  // An empty name is refused here because SSL_set1_host treats an empty string as a request for no
  // name check.
  if (!ok || server_.empty()) {
    drain_openssl_errors("server name");
    ssl_.reset();
    return kSecInternalError;
  }
  int flags = fcntl(fd_, F_GETFL, 0);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
    ssl_.reset();
    return kSecInternalError;
  }
  SigpipeGuard guard;
  // One budget covers the whole handshake and is not refilled between messages. A time-out or stop
  // signal during it is reported as kSecInternalError, not with the code of the wait.
  std::uint32_t rounds = timeout_;
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(ssl_.get());
    if (r == 1) break;
    int err = SSL_get_error(ssl_.get(), r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (ZV_FAILED(wait_for(err, rounds))) {
        ssl_.reset();
        return kSecInternalError;
      }
      continue;
    }
    drain_openssl_errors("SSL_connect");
    ssl_.reset();
    return kSecInternalError;
  }
  established_ = true;
  return 0;
}

ResultCode TlsSession::VerifyServerCertificate() {
  if (!ssl_ || !established_) return kSecInternalError;
  X509 *peer = SSL_get0_peer_certificate(ssl_.get());
  // This test comes first because SSL_get_verify_result also gives X509_V_OK when the peer
  // presented no certificate.
  if (peer == nullptr) return kCertInvalid;
  long v = SSL_get_verify_result(ssl_.get());
  if (v != X509_V_OK) {
    std::string text = "Server certificate of " + server_ + ": " +
                       X509_verify_cert_error_string(v);
    ZMSTACK_Write(ZMSTACK_LOG, kFreeText, text.c_str());
  }
  return cert_code(v);
}

ResultCode TlsSession::write_all(const void *data, std::size_t length) {
  if (!ssl_ || !established_) return kSendError;
  const char *p = static_cast<const char *>(data);
  SigpipeGuard guard;
  std::uint32_t rounds = timeout_;
  while (length > 0) {
    ERR_clear_error();
    std::size_t written = 0;
    int r = SSL_write_ex(ssl_.get(), p, length, &written);
    if (r == 1) {
      p += written;
      length -= written;
      // Progress refills the budget, so the time-out limits the silence between pieces and not the
      // whole transfer; a long message may take far longer than timeout_.
      rounds = timeout_;
      continue;
    }
    int err = SSL_get_error(ssl_.get(), r);
    // Either direction can be asked for, since TLS may have to read before it can write. The retry
    // passes the same p and length, as OpenSSL requires for an unfinished write.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      ResultCode w = wait_for(err, rounds);
      if (ZV_FAILED(w)) return w;
      continue;
    }
    drain_openssl_errors("SSL_write");
    return err == SSL_ERROR_ZERO_RETURN ? kPeerClosed : kSendError;
  }
  return 0;
}

// Returns after the first successful read, so the caller loops when it needs more. SSL_read_ex is
// tried before any wait, because decrypted bytes may be held in the session while the socket
// itself has nothing to read.
IoResult TlsSession::read_some(char *buf, std::size_t room) {
  IoResult res;
  if (!ssl_ || !established_) {
    res.code = kRecvError;
    return res;
  }
  if (room == 0) {
    res.code = kSecInsufficientMemory;
    return res;
  }
  SigpipeGuard guard;
  std::uint32_t rounds = timeout_;
  for (;;) {
    ERR_clear_error();
    std::size_t got = 0;
    int r = SSL_read_ex(ssl_.get(), buf, room, &got);
    if (r == 1) {
      res.bytes = got;
      return res;
    }
    int err = SSL_get_error(ssl_.get(), r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      ResultCode w = wait_for(err, rounds);
      if (ZV_FAILED(w)) {
        res.code = w;
        return res;
      }
      continue;
    }
    if (err == SSL_ERROR_ZERO_RETURN) {
      res.code = kPeerClosed;
    } else if ((err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) ||
               (err == SSL_ERROR_SSL &&
                ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
      res.code = kPeerClosed;  // connection cut without close_notify
    } else {
      drain_openssl_errors("SSL_read");
      res.code = kRecvError;
    }
    ERR_clear_error();
    return res;
  }
}

void TlsSession::DropContext() {
  // SSL_shutdown is an error before the handshake is complete, hence the test of established_.
  // Only the session is freed: ctx_ stays until the object is destroyed, and the socket stays
  // open. A second call does nothing.
  if (ssl_ && established_) {
    SigpipeGuard guard;
    ERR_clear_error();
    SSL_shutdown(ssl_.get());  // one attempt: close_notify, no wait for the answer
    ERR_clear_error();
  }
  established_ = false;
  ssl_.reset();
}

}  // namespace zvcli
