// CHECK: asks for a synchronisation of the selected folder and reports what changed.
#include "core/worker_threads.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"

int imap_check(thread_imap_ctx &ctx, const imap_command &cmd) {
  if (ctx.state != kImapSelected) return ctx.bad_state(cmd);
  if (ctx.selected) {
    jlvl(4, "Add to synclist: %s", ctx.selected->m_mailbox_folder.c_str());
    gw::AddToSynclist(ctx.selected->m_mailbox_folder);
  }
  const int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  if (!cmd.argv.empty()) return ctx.reply(cmd, "BAD No arguments are expected for this command");
  return ctx.reply(cmd, "OK CHECK completed");
}
