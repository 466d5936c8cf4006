// Certificate stores: folders <store root>/<Location>/<Store>/ holding certificates (DER or
// PEM, written as <SHA-1 thumbprint>.cer) and revocation lists (*.crl), and memory stores.
// The store root is $ZOLTAVEN_CERTSTORE when set, else certstore/ in the data folder.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capi/certificate.h"
#include "capi/crl.h"

namespace zv::capi {

enum class AddMode {
  kKeepExisting,     // an equal certificate already there stays; success
  kReplaceExisting,  // an equal certificate is replaced
  kNewOnly,          // an equal certificate already there: CRYPT_E_EXISTS
};

class CertStore {
 public:
  // A memory store.
  CertStore() = default;
  // A folder store; `create` makes the folders when missing. Empty pointer with the last
  // error set when the folder cannot be had.
  static std::unique_ptr<CertStore> open_folder(const std::string &path, bool create);
  static std::unique_ptr<CertStore> open_system(const std::string &location,
                                                const std::string &store, bool create);

  bool is_memory() const { return path_.empty(); }
  const std::string &path() const { return path_; }

  // Certificates and lists in file-name order (memory: insertion order). Files that do not
  // decode are left out. A folder store is read once and kept while its files stay the same
  // (store_cache.h).
  std::vector<Certificate> certificates() const;
  std::vector<Crl> crls() const;

  // 0 or the error; *was_new tells whether the store lacked the certificate; *stored gets
  // the store's copy.
  uint32_t add(const Certificate &cert, AddMode mode, bool *was_new = nullptr,
               Certificate *stored = nullptr);
  // 0, or CRYPT_E_NOT_FOUND when the store lacks it.
  uint32_t remove(const Certificate &cert);
  // The store's certificate with this issuer and serial (least significant byte first).
  Certificate find_by_issuer_serial(const std::vector<uint8_t> &issuer,
                                    const std::vector<uint8_t> &serial_le) const;
  Certificate find_same(const Certificate &cert) const;

 private:
  std::string path_;
  std::vector<Certificate> memory_;
};

// The store root folder (no trailing "/").
std::string store_root();

// One system store of the machine.
struct SystemStoreName {
  std::string location;  // "CurrentUser", "LocalMachine", ...
  std::string store;     // "MY", "Root", "CA", "AddressBook", ...
};

// Every store folder below the root, locations and stores sorted by name.
std::vector<SystemStoreName> list_system_stores();

}  // namespace zv::capi
