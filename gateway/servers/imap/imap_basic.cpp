// CAPABILITY, NOOP and LOGOUT.
#include "core/worker_threads.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"

int imap_capability(thread_imap_ctx &ctx, const imap_command &cmd) {
  const int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  if (!cmd.argv.empty()) return ctx.reply(cmd, "BAD No arguments are expected for this command");
  // The untagged list and the tagged completion go out in one send.
  return ctx.send_response("* CAPABILITY CHILDREN IMAP4rev1 UIDPLUS\r\n" + cmd.tag +
                           " OK CAPABILITY completed\r\n");
}

int imap_noop(thread_imap_ctx &ctx, const imap_command &cmd) {
  if (!cmd.argv.empty()) return ctx.reply(cmd, "BAD No arguments are expected for this command");
  // The folder is only queued for the fetch thread and NOOP does not wait for it, so what that
  // sync brings may be reported only by a later command.
  if (ctx.state == kImapSelected && ctx.selected) {
    jlvl(4, "Add to synclist: %s", ctx.selected->m_mailbox_folder.c_str());
    gw::AddToSynclist(ctx.selected->m_mailbox_folder);
  }
  const int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  return ctx.reply(cmd, "OK NOOP completed");
}

int imap_logout(thread_imap_ctx &ctx, const imap_command &cmd) {
  if (!cmd.argv.empty()) return ctx.reply(cmd, "BAD No arguments are expected for this command");
  ctx.unselect();
  ctx.send_response("* BYE Tamrel DRQ IMAP Server logging out\r\n" + cmd.tag +
                    " OK LOGOUT completed\r\n");
  // The dispatcher takes -1 from LOGOUT as a normal end and records no error. The send result is
  // not needed, as the connection ends either way.
  return -1;
}
