// The mailbox registry g_glelist, its entries and the scoped folder locks.
#include <thread>

#include "core/shared/cs_lock.h"
#include "jlog/jlog.h"
#include "store/imap_store.h"

namespace gw {
std::recursive_mutex g_cs_glelist;
}  // namespace gw

// Allocated with new, so no destructor runs for it at exit. A list keeps the positions held by
// folder locks valid while other entries are added.
std::list<gle> &g_glelist = *new std::list<gle>;
std::atomic<uint32_t> g_message_counter{0};

gle::gle() : cs_(std::make_unique<std::recursive_mutex>()) { jlvl(1, "gle C-tor"); }

// A mutex cannot be copied, so the copy gets its own, unlocked, even when the source's is held.
gle::gle(const gle &other)
    : loaded(other.loaded), ib(other.ib), cs_(std::make_unique<std::recursive_mutex>()) {
  jlvl(1, "gle copy C-tor");
}

gle::~gle() { jlvl(1, "gle D-tor"); }

// Brings spellings of one folder to one key: "a\b//c/" becomes "a/b/c", while a lone "/" stays.
std::string store_key(const std::string &path) {
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += c;
  }
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// Walks the list without locking, so the caller holds g_cs_glelist, as syncmbox does.
gle::position gle::find(const std::string &path) {
  const std::string key = store_key(path);
  jlvl(16, "gle::find(%s)", key.c_str());
  for (auto it = g_glelist.begin(); it != g_glelist.end(); ++it)
    if (it->ib.m_mailbox_folder.size() == key.size() && it->ib.m_mailbox_folder == key) return it;
  return g_glelist.end();
}

bool gle_valid(gle::position pos) {
  return !g_glelist.empty() && pos != g_glelist.end() && !pos->ib.m_mailbox_folder.empty();
}

// Does not look for a duplicate: syncmbox searches first and adds under the same registry lock.
gle::position add_gle(const gle &entry) {
  g_glelist.push_back(entry);
  auto pos = std::prev(g_glelist.end());
  pos->ib.m_mailbox_folder = store_key(pos->ib.m_mailbox_folder);
  return pos;
}

void put_mailbox(gle &entry, imapbox &&box, int32_t loaded) {
  {
    cs_lock guard(&gw::g_cs_glelist);
    std::swap(entry.ib, box);
    entry.loaded = loaded;
  }
  box = imapbox();  // the old records, freed outside the registry lock
}

void clear_glelist() {
  cs_lock guard(&gw::g_cs_glelist);
  g_glelist.clear();
}

syncmbox::syncmbox(const std::string &folder) {
  {
    cs_lock guard(&gw::g_cs_glelist);
    pos_ = gle::find(folder);
    if (pos_ == g_glelist.end()) {
      gle fresh;
      fresh.ib.m_mailbox_folder = folder;
      pos_ = add_gle(fresh);
    }
    jlvl(1, "syncmbox C-tor; mailbox folder: %s", pos_->ib.m_mailbox_folder.c_str());
  }
  // Waits for the folder only after the registry lock is released, so one busy folder does not
  // hold up lookups of others.
  pos_->cs().lock();
}

syncmbox::~syncmbox() {
  pos_->cs().unlock();
  jlvl(1, "syncmbox D-tor");
  std::this_thread::yield();
}

// Locks in key order, so pairs (a, b) and (b, a) both start with the smaller key and cannot
// deadlock each other. Two spellings of one folder take a single lock.
syncmbox_pair::syncmbox_pair(const std::string &a, const std::string &b) {
  const std::string ka = store_key(a), kb = store_key(b);
  if (ka == kb) {
    first_ = std::make_unique<syncmbox>(a);
    return;
  }
  if (ka < kb) {
    first_ = std::make_unique<syncmbox>(a);
    second_ = std::make_unique<syncmbox>(b);
  } else {
    first_ = std::make_unique<syncmbox>(b);
    second_ = std::make_unique<syncmbox>(a);
  }
}
