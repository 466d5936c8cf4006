// A bounded, thread-safe cache of what the read path made of one message file version,
// shared by every IMAP connection. Entries are charged with their size in bytes; when the
// charges pass the bound, the least recently used entries go. An entry larger than the
// bound is not kept at all. Values are shared and immutable: a reader keeps its entry
// alive while it uses it, even when the cache drops it meanwhile.
//
// Nothing here touches the disk: what the cache holds (the cleartext of protected messages
// among it) lives only in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "servers/imap/file_identity.h"

struct read_cache_stats {
  uint64_t hits = 0, misses = 0, evictions = 0;
  size_t entries = 0, charged = 0, bound = 0;
};

template <typename V>
class read_cache {
 public:
  // Bookkeeping charged per entry on top of the value's own bytes.
  static constexpr size_t kEntryOverhead = 256;

  explicit read_cache(size_t bound) : bound_(bound) {}
  read_cache(const read_cache &) = delete;
  read_cache &operator=(const read_cache &) = delete;

  // The entry of exactly this file version, or null.
  std::shared_ptr<const V> find(const file_identity &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(id);
    if (it == index_.end()) {
      ++stats_.misses;
      return nullptr;
    }
    ++stats_.hits;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  // Keeps value for id (replacing an entry of the same id), charged bytes + overhead.
  // Older versions of the same path are dropped: they can never be asked for again.
  void put(const file_identity &id, std::shared_ptr<const V> value, size_t bytes) {
    const size_t charge = bytes + kEntryOverhead + id.path.size();
    std::lock_guard<std::mutex> lock(mutex_);
    drop_path(id.path);
    if (charge > bound_) return;
    order_.push_front(node{id, std::move(value), charge});
    index_[id] = order_.begin();
    paths_[id.path] = order_.begin();
    charged_ += charge;
    trim(bound_);
  }

  // Forgets every version of a path.
  void forget(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_path(path);
  }

  // A new bound; entries beyond it go at once.
  void set_bound(size_t bound) {
    std::lock_guard<std::mutex> lock(mutex_);
    bound_ = bound;
    trim(bound_);
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.clear();
    index_.clear();
    paths_.clear();
    charged_ = 0;
  }

  read_cache_stats stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    read_cache_stats s = stats_;
    s.entries = index_.size();
    s.charged = charged_;
    s.bound = bound_;
    return s;
  }

 private:
  struct node {
    file_identity id;
    std::shared_ptr<const V> value;
    size_t charge;
  };
  using position = typename std::list<node>::iterator;

  void erase(position pos) {
    charged_ -= pos->charge;
    paths_.erase(pos->id.path);
    index_.erase(pos->id);
    order_.erase(pos);
  }

  void drop_path(const std::string &path) {
    auto it = paths_.find(path);
    if (it != paths_.end()) erase(it->second);
  }

  void trim(size_t bound) {
    while (charged_ > bound && !order_.empty()) {
      erase(std::prev(order_.end()));
      ++stats_.evictions;
    }
  }

  mutable std::mutex mutex_;
  size_t bound_;
  size_t charged_ = 0;
  std::list<node> order_;  // most recently used first
  std::unordered_map<file_identity, position, file_identity_hash> index_;
  std::unordered_map<std::string, position> paths_;  // the one version kept per path
  read_cache_stats stats_;
};
