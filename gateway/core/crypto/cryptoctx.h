// Per-user crypto contexts: one S/MIME module context per enabled user, made at start-up and
// kept for the program's life in `g_cryptoctxlist`. Every call into the S/MIME module with a
// context's handle is made while holding that context's lock. Lock order: a thread holding a
// mailbox folder lock may take a crypto-context lock; never the other way round.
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

  std::string email;
  MHA_CTX *ctx = nullptr;
  CfgParams *cfg = nullptr;

 private:
  std::unique_ptr<std::mutex> lock_;
};

// One element per enabled user, filled on the main thread at start-up, not changed later.
extern std::list<cryptoctx> g_cryptoctxlist;

// The element whose address equals email (ASCII case ignored), or null.
cryptoctx *FindCryptoContext(const std::string &email);
