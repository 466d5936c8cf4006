#include "servers/imap/imap_read_cache.h"

#include "store/removal_notice.h"

namespace {

// A message record left its mailbox (whoever removed it): its file can never be asked for
// again, so what the caches made of it goes now rather than filling them to their bounds.
void forget_removed(const std::string &message_path) {
  message_view_cache().forget(message_path);
  decoded_text_cache().forget(message_path);
}

// Both caches, made together on first use; they take the store's removal notice then, so
// no entry is ever kept without it.
struct read_caches {
  read_cache<message_view> views{kDefaultViewCacheBytes};
  read_cache<std::string> texts{kDefaultTextCacheBytes};
  read_caches() { store_notice::set_message_removed(forget_removed); }
  ~read_caches() { store_notice::set_message_removed(nullptr); }
};

read_caches &caches() {
  static read_caches both;
  return both;
}

}  // namespace

read_cache<message_view> &message_view_cache() { return caches().views; }

read_cache<std::string> &decoded_text_cache() { return caches().texts; }

void set_read_cache_bounds(size_t view_bytes, size_t text_bytes) {
  message_view_cache().set_bound(view_bytes);
  decoded_text_cache().set_bound(text_bytes);
}
