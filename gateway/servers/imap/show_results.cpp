// The show-results queue: IMAP connection threads are the producers (STORE), the
// show-results thread is the one consumer.
#include "servers/imap/show_results.h"

#include <list>
#include <mutex>
#include <string>
#include <unordered_set>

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
  std::unordered_set<std::string> queued;  // the items' side-file names, ASCII lower case
};

// The form in which side-file names are compared: ASCII letters without case.
std::string queue_key(const std::string &fname) {
  std::string key = fname;
  for (char &c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

shres_queue &g_shreslist = *new shres_queue;

}  // namespace

void AddShresList(const std::string &folder, const imapmes &record) {
  jlvl(4, "Enter AddShresList: %s", record.fname().c_str());
  {
    std::lock_guard<std::mutex> guard(g_shreslist.lock);
    if (g_shreslist.queued.insert(queue_key(record.fname())).second)
      g_shreslist.items.push_back(shresitem{folder, record});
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
    jlvl(1, "Couldn't show result for %s", item.record.fname().c_str());
    ZMSTACK_Write(1, ZE_STEP_FAILED, ZE_STEP_FAILED, "read_file", "DRQ_ShowRes");
    gw::FlushErrorStacks();
  }
  // Producers only append, so the front is still the item just processed.
  std::lock_guard<std::mutex> guard(g_shreslist.lock);
  if (!g_shreslist.items.empty() &&
      store_text::equal_nocase(g_shreslist.items.front().record.fname(), item.record.fname())) {
    g_shreslist.queued.erase(queue_key(item.record.fname()));
    g_shreslist.items.pop_front();
  }
  return true;
}

void RegisterShowResults() {
  gw::SetShowResPass([] { return ShowResultsPass(showres_read_file); });
}
