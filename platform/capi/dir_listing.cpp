#include "capi/dir_listing.h"

#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <tuple>

#include "fs/file_ops.h"

namespace zv::capi {

namespace {

constexpr size_t kMaxKeptFolders = 256;  // folders remembered at once; more empties the memory
// A folder changed less than this before it was listed may change again without a new time
// stamp (coarse file-system clocks): it is listed again at every look-up until it has aged.
constexpr int64_t kRacyNs = 2'000'000'000;

int64_t ns_of(const struct timespec &t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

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

int64_t now_ns() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

}  // namespace

uint32_t list_dir_cached(const std::string &dir, std::vector<std::string> &names) {
  struct ::stat st;
  if (!zv::stat_path(dir, st) || !S_ISDIR(st.st_mode)) return zv::list_dir_sorted(dir, names);
  const FolderId id{uint64_t(st.st_dev), uint64_t(st.st_ino), ns_of(st.st_mtim), ns_of(st.st_ctim)};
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
  const int64_t aged_before = now_ns() - kRacyNs;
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
