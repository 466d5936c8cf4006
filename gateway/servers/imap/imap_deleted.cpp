#include "servers/imap/imap_deleted.h"

#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_read_cache.h"
#include "servers/imap/imap_session.h"
#include "store/store_text.h"

uint64_t remove_deleted(thread_imap_ctx &ctx, removal_mode mode, const char *function,
                        std::string_view uid_set) {
  if (ctx.selected_pos == g_glelist.end()) return 0;
  auto &shared = ctx.selected_pos->ib.m_messages;
  const uint32_t star = ctx.selected ? ctx.selected->last_uid() : 0;
  uint64_t n = 0;
  for (auto it = shared.begin(); it != shared.end();) {
    ++n;
    bool valid = true;
    if (!(it->flags & kFlagDeleted) ||
        (!uid_set.empty() && !set_contains(uid_set, it->uid, star, valid))) {
      ++it;
      continue;
    }
    jlvl(4, "Deleting: %s", it->fname().c_str());
    const uint32_t rc = zv::rename_no_replace(it->fname(), it->fname() + ".dlt");
    if (rc != 0) {
      store_text::push_step(rc, "rename(header)", function);
      if (mode == removal_mode::kStopAtFailure) return n;
      ++it;
      continue;
    }
    // What the read caches made of the message cannot be asked for again: dropped now
    // rather than left to fill the caches up to their bounds.
    message_view_cache().forget(it->pathname());
    decoded_text_cache().forget(it->pathname());
    it = shared.erase(it);
  }
  return 0;
}
