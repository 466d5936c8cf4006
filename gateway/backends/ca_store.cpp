// The shared store of trusted certificates (see ca_store.h).
#include "ca_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "fs/file_ops.h"

namespace zvcli {
namespace {

std::string location(const char *env_name, const char *fallback) {
  const char *named = std::getenv(env_name);
  return named != nullptr ? named : fallback;
}

// What the store was read from: both locations and the file's identity, size and times
// (a file that cannot be stat'ed is recorded as such).
std::string source_key() {
  const std::string file = location(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  const std::string dir = location(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  std::string key = file + '\n' + dir + '\n';
  struct ::stat st;
  if (!zv::stat_path(file, st)) return key + "-";
  for (long long v :
       {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
        static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
        static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
        static_cast<long long>(st.st_ctim.tv_nsec)})
    key += std::to_string(v) + ' ';
  return key;
}

std::mutex g_lock;
X509_STORE *g_store = nullptr;  // one reference held here; freed when replaced
std::string g_key;

}  // namespace

X509_STORE *shared_ca_store() {
  const std::string key = source_key();
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_store == nullptr || key != g_key) {
    X509_STORE *fresh = X509_STORE_new();
    if (fresh == nullptr) return nullptr;
    if (X509_STORE_set_default_paths(fresh) != 1) {
      X509_STORE_free(fresh);
      return nullptr;
    }
    X509_STORE_free(g_store);  // contexts that use the old one keep their references
    g_store = fresh;
    g_key = key;
  }
  X509_STORE_up_ref(g_store);
  return g_store;
}

}  // namespace zvcli
