// Per-user crypto contexts: one S/MIME module context per enabled user, made at start-up and
// kept for the program's life in `g_cryptoctxlist`. Every call into the S/MIME module with a
// context's handle is made while holding that context's lock. Lock order: a thread holding a
// mailbox folder lock may take a crypto-context lock; never the other way round.
//
// Encoding may run on further module contexts of the same user, made on demand while every
// context of the user is busy (`lease_for_encoding`): one per thread encoding at the same
// moment, at most `kMaxEncodingContexts` in all. Each is set up like the first, every
// certificate check included, with the private key copied in memory from the first context,
// so a passphrase is never asked again. Decoding and the periodic check use the first one.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "tmrsmime.h"

class CfgParams;

class cryptoctx {
 public:
  explicit cryptoctx(CfgParams *cfg);
  // Copies address, handle and configuration pointer; the copy gets a lock of its own.
  cryptoctx(const cryptoctx &other);
  cryptoctx &operator=(const cryptoctx &) = delete;
  // Finalises the certificate state and closes the module context when the handle is set.
  ~cryptoctx();

  // The periodic certificate check (revocation lists, expiring keys, registration-authority
  // update) by [TmrSmime] CertificateFlags / TimeCheckCrl and the side file <main file>.rw.
  void PeriodicCRLUpdate();

  std::mutex &lock() { return *lock_; }

  // A module context of this user held (locked) for one encoding.
  struct Lease {
    cryptoctx *ctx = nullptr;
    std::unique_lock<std::mutex> hold;
  };
  // This context when it is free; else a free further context; else a new one made like this
  // one while fewer than kMaxEncodingContexts exist and none failed to be made; else this
  // context once it is free.
  Lease lease_for_encoding();
  // Further contexts made so far.
  size_t encoding_contexts_made();

  static constexpr size_t kMaxEncodingContexts = 16;

  std::string email;
  MHA_CTX *ctx = nullptr;
  CfgParams *cfg = nullptr;

 private:
  struct Extras;
  cryptoctx *make_extra(Extras &extras);

  std::unique_ptr<std::mutex> lock_;
  std::unique_ptr<Extras> extras_;
};

// One element per enabled user, filled on the main thread at start-up, not changed later.
extern std::list<cryptoctx> g_cryptoctxlist;

// The element whose address equals email (ASCII case ignored), or null.
cryptoctx *FindCryptoContext(const std::string &email);
