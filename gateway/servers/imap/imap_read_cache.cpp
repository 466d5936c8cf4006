#include "servers/imap/imap_read_cache.h"

read_cache<message_view> &message_view_cache() {
  static read_cache<message_view> cache(kDefaultViewCacheBytes);
  return cache;
}

read_cache<std::string> &decoded_text_cache() {
  static read_cache<std::string> cache(kDefaultTextCacheBytes);
  return cache;
}

void set_read_cache_bounds(size_t view_bytes, size_t text_bytes) {
  message_view_cache().set_bound(view_bytes);
  decoded_text_cache().set_bound(text_bytes);
}
