#include "capi/store_cache.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include "capi/capi_error.h"
#include "capi/dir_listing.h"
#include "fs/file_age.h"
#include "fs/file_ops.h"

namespace zv::capi {

namespace {

constexpr size_t kMaxStoreFile = 1 << 20;  // a certificate or list file larger than this is skipped
constexpr size_t kMaxKeptStores = 256;     // folders remembered at once; more empties the cache

bool has_suffix(const std::string &s, const char *suffix) {
  std::string x(suffix);
  return s.size() > x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// The identity of one store file as stat saw it.
struct FileId {
  std::string name;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
  bool regular = false;
  bool operator==(const FileId &o) const {
    return std::tie(name, dev, ino, size, mtime_ns, ctime_ns, regular) ==
           std::tie(o.name, o.dev, o.ino, o.size, o.mtime_ns, o.ctime_ns, o.regular);
  }
};

struct Kept {
  std::vector<FileId> files;
  bool racy = false;
  std::shared_ptr<const StoreContents> contents;
};

std::mutex g_mutex;
// Never destroyed: the certificates in it must not be freed after OpenSSL's own clean-up at
// exit, which runs before the destructors of objects made at start-up.
std::map<std::string, Kept> &g_kept = *new std::map<std::string, Kept>;
std::atomic<uint64_t> g_generation{0};
std::atomic<uint64_t> g_reads{0};

// The hold of this thread: its depth, its number and the stores checked under it.
struct Hold {
  int depth = 0;
  uint64_t epoch = 0;
  std::map<std::string, std::shared_ptr<const StoreContents>> checked;
};
thread_local Hold t_hold;
std::atomic<uint64_t> g_epochs{0};

void new_epoch() {
  t_hold.epoch = ++g_epochs;
  t_hold.checked.clear();
}

// The certificate and list files of the folder with their identities; false when the folder
// cannot be listed (last error set). A file that vanished between the listing and its stat is
// left out.
bool identify(const std::string &path, std::vector<FileId> &out) {
  std::vector<std::string> names;
  uint32_t rc = list_dir_cached(path, names);
  if (rc != 0) {
    set_last_error(rc & 0xFFFFu);
    return false;
  }
  for (auto &name : names) {
    if (!is_certificate_file_name(name) && !is_crl_file_name(name)) continue;
    struct ::stat st;
    if (!zv::stat_path(path + "/" + name, st)) continue;
    FileId id;
    id.name = std::move(name);
    id.dev = uint64_t(st.st_dev);
    id.ino = uint64_t(st.st_ino);
    id.size = int64_t(st.st_size);
    id.mtime_ns = zv::time_ns(st.st_mtim);
    id.ctime_ns = zv::time_ns(st.st_ctim);
    id.regular = S_ISREG(st.st_mode);
    out.push_back(std::move(id));
  }
  return true;
}

// Reads and parses the files; racy tells whether one of them is too fresh to be trusted.
std::shared_ptr<StoreContents> load(const std::string &path, const std::vector<FileId> &files,
                                    bool &racy) {
  auto contents = std::make_shared<StoreContents>();
  // A file changed just before it was read may change again without a new time stamp: such a
  // store is read again at its next look-up.
  const int64_t fresh_from = zv::settled_before_ns();
  racy = false;
  for (const FileId &id : files) {
    if (id.mtime_ns >= fresh_from || id.ctime_ns >= fresh_from) racy = true;
    if (!id.regular || size_t(id.size) > kMaxStoreFile) continue;
    std::string data;
    if (zv::read_file(path + "/" + id.name, data) != 0 || data.size() > kMaxStoreFile) continue;
    auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    if (is_crl_file_name(id.name)) {
      Crl c = Crl::decode(bytes, data.size());
      if (c) contents->crls.push_back(std::move(c));
    } else {
      Certificate c = Certificate::decode(bytes, data.size());
      if (!c) continue;
      // OpenSSL fills a certificate's extension cache (key identifiers, usage) at its first
      // use, and later users read it without a lock: fill it here, before other threads get
      // the certificate.
      X509_check_purpose(c.get(), -1, 0);
      contents->certificates.push_back(std::move(c));
    }
  }
  ERR_clear_error();
  contents->generation = ++g_generation;
  ++g_reads;
  return contents;
}

std::shared_ptr<const StoreContents> look_up(const std::string &path, std::vector<FileId> &files);

}  // namespace

bool is_certificate_file_name(const std::string &name) {
  return has_suffix(name, ".cer") || has_suffix(name, ".crt") || has_suffix(name, ".pem") ||
         has_suffix(name, ".der");
}

bool is_crl_file_name(const std::string &name) { return has_suffix(name, ".crl"); }

std::shared_ptr<const StoreContents> cached_store(const std::string &path) {
  if (t_hold.depth > 0) {
    auto it = t_hold.checked.find(path);
    if (it != t_hold.checked.end()) return it->second;
  }
  std::vector<FileId> files;
  if (!identify(path, files)) return nullptr;
  std::shared_ptr<const StoreContents> contents = look_up(path, files);
  if (t_hold.depth > 0) t_hold.checked[path] = contents;
  return contents;
}

void hold_stores() {
  if (t_hold.depth++ == 0) new_epoch();
}

void release_stores() {
  if (t_hold.depth > 0 && --t_hold.depth == 0) t_hold.checked.clear();
}

uint64_t hold_epoch() { return t_hold.depth > 0 ? t_hold.epoch : 0; }

namespace {

std::shared_ptr<const StoreContents> look_up(const std::string &path, std::vector<FileId> &files) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_kept.find(path);
    if (it != g_kept.end() && !it->second.racy && it->second.files == files)
      return it->second.contents;
  }
  // Read outside the lock: other stores stay available meanwhile. Two threads that both
  // found the store changed both read it; the later result is kept.
  bool racy = false;
  std::shared_ptr<const StoreContents> contents = load(path, files, racy);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_kept.size() >= kMaxKeptStores && g_kept.find(path) == g_kept.end()) g_kept.clear();
  g_kept[path] = Kept{std::move(files), racy, contents};
  return contents;
}

}  // namespace

void forget_store(const std::string &path) {
  if (t_hold.depth > 0) new_epoch();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_kept.erase(path);
}

uint64_t store_reads() { return g_reads.load(); }

}  // namespace zv::capi
