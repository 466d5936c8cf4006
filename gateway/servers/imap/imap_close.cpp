// CLOSE: removes the \Deleted messages silently and leaves the selected state.
#include "core/process_globals.h"
#include "core/shared/cs_lock.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_deleted.h"

int imap_close(thread_imap_ctx &ctx, const imap_command &cmd) {
  if (ctx.state != kImapSelected) return ctx.bad_state(cmd);
  if (!cmd.argv.empty()) return ctx.reply(cmd, "BAD No arguments are expected for this command");
  if (!ctx.selected || ctx.selected_pos == g_glelist.end())
    return ctx.reply(cmd, "BAD Internal error");
  // The folder lock is taken before the registry lock, and both are held during the removal. A
  // mailbox opened without write access skips the removal.
  cs_lock folder(&ctx.selected_pos->cs());
  if (ctx.access == kImapReadWrite) {
    cs_lock registry(&gw::g_cs_glelist);
    remove_deleted(ctx, removal_mode::kKeepGoing, "imap_close");
  }
  const int rc = ctx.reply(cmd, "OK CLOSE completed");
  // When the reply cannot be sent, the mailbox stays selected and the negative result ends the
  // connection.
  if (rc < 0) return rc;
  ctx.unselect();
  return 0;
}
