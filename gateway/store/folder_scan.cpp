/*
 * Keeps the scans in one process-wide map under a single mutex, keyed by store key, so spellings
 * of a path that differ only in separators reach the same entry. Keeping and taking both purge
 * aged entries, and taking moves the scan out, so two passes never share one. No timer runs: an
 * aged scan stays in memory until the next such call.
 */
#include "store/folder_scan.h"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "store/imap_store.h"

namespace folder_scan {
namespace {

using clock_type = std::chrono::steady_clock;

struct kept {
  clock_type::time_point at;
  std::unique_ptr<scan> s;
};

std::mutex g_lock;
std::map<std::string, kept> g_kept;  // by store key

size_t files_held() {
  size_t n = 0;
  for (const auto &[key, k] : g_kept) n += k.s->sides.size();
  return n;
}

void drop_old(clock_type::time_point now) {
  for (auto it = g_kept.begin(); it != g_kept.end();)
    it = now - it->second.at > std::chrono::seconds(kMaxAgeSeconds) ? g_kept.erase(it)
                                                                     : std::next(it);
}

}  // namespace

void keep(const std::string &folder, scan s) {
  const std::string key = store_key(folder);
  const auto now = clock_type::now();
  std::lock_guard<std::mutex> guard(g_lock);
  // The folder's older scan goes before the limit is checked, so it does not count against its
  // replacement; if that is then refused, the folder has none.
  g_kept.erase(key);
  drop_old(now);
  // With 150000 side files held, a scan of 50000 is still kept and one of 50001 is dropped.
  if (files_held() + s.sides.size() > kMaxFiles) return;
  g_kept[key] = kept{now, std::make_unique<scan>(std::move(s))};
}

std::unique_ptr<scan> take(const std::string &folder) {
  const std::string key = store_key(folder);
  std::lock_guard<std::mutex> guard(g_lock);
  drop_old(clock_type::now());
  const auto it = g_kept.find(key);
  if (it == g_kept.end()) return nullptr;
  std::unique_ptr<scan> out = std::move(it->second.s);
  g_kept.erase(it);
  return out;
}

bool subfolders(const std::string &folder, std::vector<std::string> &out) {
  const std::string key = store_key(folder);
  std::lock_guard<std::mutex> guard(g_lock);
  const auto it = g_kept.find(key);
  if (it == g_kept.end() || !it->second.s->listing.unchanged()) return false;
  out = it->second.s->listing.subdirs();
  return true;
}

void clear() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_kept.clear();
}

}  // namespace folder_scan
