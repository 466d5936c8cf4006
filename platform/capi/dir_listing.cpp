#include "capi/dir_listing.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include "fs/file_age.h"
#include "fs/file_ops.h"

namespace zv::capi {

namespace {

constexpr size_t kMaxKeptFolders = 256;  // folders remembered at once; more empties the memory

struct FolderId {
  uint64_t dev = 0, ino = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FolderId &o) const {
    return std::tie(dev, ino, mtime_ns, ctime_ns) == std::tie(o.dev, o.ino, o.mtime_ns, o.ctime_ns);
  }
};

struct Listing {
  FolderId id;
  std::vector<std::string> names;
};

std::mutex g_mutex;
std::map<std::string, Listing> &g_kept = *new std::map<std::string, Listing>;
std::atomic<uint64_t> g_listings{0};

}  // namespace

uint32_t list_dir_cached(const std::string &dir, std::vector<std::string> &names) {
  struct ::stat st;
  if (!zv::stat_path(dir, st) || !S_ISDIR(st.st_mode)) return zv::list_dir_sorted(dir, names);
  const FolderId id{uint64_t(st.st_dev), uint64_t(st.st_ino), zv::time_ns(st.st_mtim),
                    zv::time_ns(st.st_ctim)};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_kept.find(dir);
    if (it != g_kept.end() && it->second.id == id) {
      names = it->second.names;
      return 0;
    }
  }
  // The identity was taken before the listing: a change while listing gives the folder a later
  // time, and the next look-up lists it again.
  ++g_listings;
  uint32_t rc = zv::list_dir_sorted(dir, names);
  // A folder changed just before it was listed may change again without a new time stamp:
  // it is listed again at every look-up until it has aged.
  const int64_t aged_before = zv::settled_before_ns();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (rc != 0 || id.mtime_ns >= aged_before || id.ctime_ns >= aged_before) {
    g_kept.erase(dir);
    return rc;
  }
  if (g_kept.size() >= kMaxKeptFolders && g_kept.find(dir) == g_kept.end()) g_kept.clear();
  g_kept[dir] = Listing{id, names};
  return rc;
}

uint64_t dir_listings() { return g_listings.load(); }

}  // namespace zv::capi
