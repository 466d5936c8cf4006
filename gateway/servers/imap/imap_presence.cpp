#include "servers/imap/imap_presence.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/file_ops.h"
#include "servers/imap/file_identity.h"
#include "store/store_text.h"

namespace {

// A folder's listing is used again by later commands while the folder's own identity is
// what it was when it was listed. File times come from a coarse clock: a name added in the
// same tick as the listing would leave them unchanged, so a listing taken less than
// kSettledNs after the folder's last change is not used again.
constexpr int64_t kSettledNs = 1000000000;
constexpr size_t kMaxFolders = 256;

using name_set = std::vector<std::string>;  // sorted

struct kept_listing {
  file_identity version;
  std::shared_ptr<const name_set> names;
};

std::mutex g_mutex;
std::unordered_map<std::string, kept_listing> g_kept;
std::atomic<uint64_t> g_listings{0};

int64_t ns_of(int64_t sec, int64_t nsec) { return sec * 1000000000 + nsec; }

int64_t now_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t.tv_sec, t.tv_nsec);
}

bool version_of(const std::string &folder, file_identity &v) {
  struct ::stat st;
  if (!zv::stat_path(folder, st)) return false;
  v = identity_of(folder, st);
  return true;
}

// When the folder last changed (its names or its inode).
int64_t changed_ns(const file_identity &v) {
  return std::max(ns_of(v.mtime_sec, v.mtime_nsec), ns_of(v.ctime_sec, v.ctime_nsec));
}

std::shared_ptr<const name_set> kept_names(const std::string &folder, const file_identity &v) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_kept.find(folder);
  if (it == g_kept.end() || it->second.version != v) return nullptr;
  return it->second.names;
}

void keep_names(const std::string &folder, const file_identity &v,
                std::shared_ptr<const name_set> names) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_kept.size() >= kMaxFolders && g_kept.count(folder) == 0) g_kept.clear();
  g_kept[folder] = kept_listing{v, std::move(names)};
}

// The folder's names: kept from an earlier command while the folder is unchanged, else
// listed now (and kept when the folder had settled). Null when it cannot be listed.
std::shared_ptr<const name_set> folder_names(const std::string &folder) {
  file_identity before;
  const bool known = version_of(folder, before);
  if (known) {
    if (auto names = kept_names(folder, before)) return names;
  }
  const int64_t listed_at = now_ns();
  std::vector<std::string> names;
  if (zv::list_dir_sorted(folder, names) != 0) return nullptr;
  g_listings.fetch_add(1, std::memory_order_relaxed);
  // Kept sorted as listed: a look-up is a binary search over the names, with no copy or
  // hash of the name asked for.
  auto set = std::make_shared<const name_set>(std::move(names));
  file_identity after;
  if (known && version_of(folder, after) && after == before &&
      listed_at - changed_ns(before) >= kSettledNs)
    keep_names(folder, before, set);
  return set;
}

}  // namespace

bool message_presence::present(const std::string &pathname) {
  std::string folder = folder_;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = pathname.rfind('/');
  if (slash == std::string::npos || pathname.compare(0, slash, folder) != 0 ||
      slash != folder.size())
    return store_text::exists(pathname);
  if (!listed_) {
    listed_ = true;
    names_ = folder_names(folder);
  }
  if (!names_) return store_text::exists(pathname);
  const std::string_view name = std::string_view(pathname).substr(slash + 1);
  return std::binary_search(names_->begin(), names_->end(), name,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

uint64_t message_presence::listings() { return g_listings.load(std::memory_order_relaxed); }
