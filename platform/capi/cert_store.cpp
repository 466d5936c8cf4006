/*
 * Serves certificates and revocation lists from a folder or from an in-memory vector, an empty
 * path_ selecting the vector. Folder reads go through the shared cache behind cached_store, so a
 * successful write or an attempted deletion is followed by forget_store. Deleting works on the
 * files themselves, because it needs their names. Equality of two certificates means equal
 * encoding throughout, and a lookup without a match returns an empty Certificate.
 */
#include "capi/cert_store.h"

#include <cstdlib>

#include "capi/capi_error.h"
#include "capi/dir_listing.h"
#include "capi/store_cache.h"
#include "errors/win_error.h"
#include "fs/data_folder.h"
#include "fs/file_ops.h"

namespace zv::capi {

namespace {

constexpr size_t kMaxStoreFile = 1 << 20;  // a certificate or list file larger than this is skipped

// Checks type and size before reading, so a directory or an oversized file is never loaded. A file
// of exactly 1 MiB still passes.
bool read_small(const std::string &path, std::string &data) {
  struct ::stat st;
  if (!zv::stat_path(path, st) || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxStoreFile)
    return false;
  return zv::read_file(path, data) == 0;
}

// Creates missing parents first by recursion. A path that exists but is not a directory gives
// false.
bool make_dirs(const std::string &path) {
  struct ::stat st;
  if (zv::stat_path(path, st)) return S_ISDIR(st.st_mode);
  size_t slash = path.rfind('/');
  // The slash > 0 test ends the recursion at a top-level name: for "/a" the parent would be the
  // empty string.
  if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash))) return false;
  uint32_t rc = zv::make_dir(path, 0700);
  // 0x800700B7 is "already exists" as an HRESULT. It counts as success because another process may
  // create the folder between the stat and make_dir.
  return rc == 0 || rc == 0x800700B7u;
}

}  // namespace

std::string store_root() {
  const char *env = std::getenv("ZOLTAVEN_CERTSTORE");
  // A variable that is set but empty counts as unset. The trimming below stops at one character,
  // so a root of "/" survives.
  std::string root = env && *env ? env : zv::data_folder() + "/certstore";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::unique_ptr<CertStore> CertStore::open_folder(const std::string &path, bool create) {
  struct ::stat st;
  if (create && !make_dirs(path)) {
    set_last_error(kErrAccessDenied);
    return nullptr;
  }
  if (!zv::stat_path(path, st) || !S_ISDIR(st.st_mode)) {
    set_last_error(kErrPathNotFound);
    return nullptr;
  }
  // The listing is only a trial and its names are dropped. Without it an unreadable folder would
  // open normally, and the error would not reach the caller here.
  std::vector<std::string> names;
  uint32_t rc = zv::list_dir_sorted(path, names);
  if (rc != 0) {
    // Reduces an HRESULT to the plain Windows number, for example 0x80070005 to 5.
    set_last_error(rc & 0xFFFFu);
    return nullptr;
  }
  auto store = std::make_unique<CertStore>();
  store->path_ = path;
  return store;
}

std::unique_ptr<CertStore> CertStore::open_system(const std::string &location,
                                                  const std::string &store, bool create) {
  return open_folder(store_root() + "/" + location + "/" + store, create);
}

std::vector<Certificate> CertStore::certificates() const {
  if (is_memory()) return memory_;
  // A null result from the cache reads as an empty store, so callers cannot tell the two apart
  // here.
  auto contents = cached_store(path_);
  return contents ? contents->certificates : std::vector<Certificate>();
}

std::vector<Crl> CertStore::crls() const {
  if (is_memory()) return {};
  auto contents = cached_store(path_);
  return contents ? contents->crls : std::vector<Crl>();
}

Certificate CertStore::find_same(const Certificate &cert) const {
  for (auto &c : certificates())
    if (c.same_encoding(cert)) return c;
  return {};
}

Certificate CertStore::find_by_issuer_serial(const std::vector<uint8_t> &issuer,
                                             const std::vector<uint8_t> &serial) const {
  for (auto &c : certificates())
    if (c.same_issuer_serial(issuer, serial)) return c;
  return {};
}

uint32_t CertStore::add(const Certificate &cert, AddMode mode, bool *was_new, Certificate *stored) {
  if (!cert) {
    set_last_error(kErrInvalidParameter);
    return 0x80070057u;
  }
  Certificate existing = find_same(cert);
  // Written before the mode is looked at, so it is also valid when the call ends in kCryptExists.
  // A null certificate returns earlier and leaves it untouched.
  if (was_new) *was_new = !existing;
  if (existing && mode == AddMode::kNewOnly) {
    set_last_error(kCryptExists);
    return kCryptExists;
  }
  if (existing && mode == AddMode::kKeepExisting) {
    if (stored) *stored = existing;
    return 0;
  }
  if (is_memory()) {
    // Removing first keeps a single copy in the vector. The replacement goes to the end, so it
    // loses its old place in the insertion order.
    if (existing) remove(existing);
    memory_.push_back(cert);
  } else {
    auto der = cert.encoded();
    // The name comes from the encoding's hash, so writing the same certificate again targets the
    // same file.
    uint32_t rc = zv::write_file_atomic(
        path_ + "/" + cert.thumbprint() + ".cer",
        std::string_view(reinterpret_cast<const char *>(der.data()), der.size()));
    if (rc != 0) {
      set_last_error(rc);
      return rc;
    }
    // Drops the cached contents so that the next read sees the new file.
    forget_store(path_);
  }
  if (stored) *stored = cert;
  return 0;
}

uint32_t CertStore::remove(const Certificate &cert) {
  if (is_memory()) {
    for (auto it = memory_.begin(); it != memory_.end(); ++it) {
      if (it->same_encoding(cert)) {
        memory_.erase(it);
        return 0;
      }
    }
    set_last_error(kCryptNotFound);
    return kCryptNotFound;
  }
  std::vector<std::string> names;
  uint32_t found = kCryptNotFound;
  if (zv::list_dir_sorted(path_, names) != 0) return set_last_error(kCryptNotFound), kCryptNotFound;
  // Does not stop at the first match, since the same certificate may lie in the folder under
  // several names. A failed deletion ends the scan with that error and leaves later files alone.
  for (const auto &name : names) {
    if (!is_certificate_file_name(name)) continue;
    std::string data;
    if (!read_small(path_ + "/" + name, data)) continue;
    Certificate c =
        Certificate::decode(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    if (c && c.same_encoding(cert)) {
      uint32_t rc = zv::remove_file(path_ + "/" + name);
      forget_store(path_);
      if (rc != 0) return set_last_error(rc), rc;
      found = 0;
    }
  }
  // Set after the loop because decoding an unrelated file may have put its own error there in the
  // meantime.
  if (found != 0) set_last_error(found);
  return found;
}

std::vector<SystemStoreName> list_system_stores() {
  std::vector<SystemStoreName> out;
  std::string root = store_root();
  std::vector<std::string> locations;
  if (list_dir_cached(root, locations) != 0) return out;
  for (const auto &loc : locations) {
    struct ::stat st;
    if (!zv::stat_path(root + "/" + loc, st) || !S_ISDIR(st.st_mode)) continue;
    std::vector<std::string> stores;
    if (list_dir_cached(root + "/" + loc, stores) != 0) {
      out.push_back({loc, ""});  // an unreadable location: reported by the walk
      continue;
    }
    // Stray files beside the store folders are passed over.
    for (const auto &s : stores)
      if (zv::stat_path(root + "/" + loc + "/" + s, st) && S_ISDIR(st.st_mode))
        out.push_back({loc, s});
  }
  return out;
}

}  // namespace zv::capi
