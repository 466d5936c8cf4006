// The two caches of the IMAP read path, shared by every connection of the process:
// - the view cache: per message file version, what FETCH answers without the text (size,
//   ENVELOPE, BODY, BODYSTRUCTURE, header block) and whether the text is the stored one;
// - the text cache: the cleartext of opened protected messages, for BODY[] and SEARCH TEXT
//   (a plain message is served from its file).
// Both live in memory only and are bounded in bytes ([Init] view_cache_mb, text_cache_mb).
#pragma once
#include <cstddef>
#include <string>

#include "servers/imap/imap_message_view.h"
#include "servers/imap/read_cache.h"

constexpr size_t kDefaultViewCacheBytes = 64u << 20;
constexpr size_t kDefaultTextCacheBytes = 256u << 20;

read_cache<message_view> &message_view_cache();
read_cache<std::string> &decoded_text_cache();

// New bounds for both caches (from the configuration).
void set_read_cache_bounds(size_t view_bytes, size_t text_bytes);
