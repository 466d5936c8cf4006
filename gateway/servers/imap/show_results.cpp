// The show-results queue: IMAP connection threads are the producers (STORE), the
// show-results thread is the one consumer.
#include "servers/imap/show_results.h"

#include <list>
#include <mutex>

#include "core/worker_threads.h"
#include "jlog/jlog.h"
#include "servers/imap/show_results_queue.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

// The queue and its lock. Never destroyed: the show-results thread may still look at it
// while the process ends.
struct shres_queue {
  std::mutex lock;
  std::list<shresitem> items;
};
shres_queue &g_shreslist = *new shres_queue;

}  // namespace

void AddShresList(const std::string &folder, const imapmes &record) {
  jlvl(4, "Enter AddShresList: %s", record.fname.c_str());
  {
    std::lock_guard<std::mutex> guard(g_shreslist.lock);
    bool queued = false;
    for (const auto &item : g_shreslist.items)
      if (store_text::equal_nocase(item.record.fname, record.fname)) queued = true;
    if (!queued) g_shreslist.items.push_back(shresitem{folder, record});
  }
  jlvl(4, "Exit AddShresList");
}

std::vector<shresitem> ShresListSnapshot() {
  std::lock_guard<std::mutex> guard(g_shreslist.lock);
  return std::vector<shresitem>(g_shreslist.items.begin(), g_shreslist.items.end());
}

bool ShowResultsPass(const std::function<uint32_t(const shresitem &)> &open) {
  shresitem item;
  {
    std::lock_guard<std::mutex> guard(g_shreslist.lock);
    if (g_shreslist.items.empty()) return false;
    item = g_shreslist.items.front();
  }
  const uint32_t rc = open(item);
  if (ZV_FAILED(rc)) {
    jlvl(1, "Couldn't show result for %s", item.record.fname.c_str());
    ZMSTACK_Write(1, ZE_STEP_FAILED, ZE_STEP_FAILED, "read_file", "DRQ_ShowRes");
    gw::FlushErrorStacks();
  }
  // Producers only append, so the front is still the item just processed.
  std::lock_guard<std::mutex> guard(g_shreslist.lock);
  if (!g_shreslist.items.empty() &&
      store_text::equal_nocase(g_shreslist.items.front().record.fname, item.record.fname))
    g_shreslist.items.pop_front();
  return true;
}

void RegisterShowResults() {
  gw::SetShowResPass([] { return ShowResultsPass(showres_read_file); });
}
