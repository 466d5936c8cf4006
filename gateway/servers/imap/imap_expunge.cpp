// EXPUNGE: removes the \Deleted messages and tells the client which numbers went away.
// UID EXPUNGE removes only those of a uid set.
#include "core/shared/cs_lock.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_deleted.h"
#include "servers/imap/imap_message_args.h"

namespace {

// Removes the \Deleted messages of the selection (only those of uid_set when it is not empty)
// and reports the expunges before the completion.
int expunge_selected(thread_imap_ctx &ctx, const imap_command &cmd, const char *function,
                     std::string_view uid_set, const char *completed) {
  if (!ctx.selected || ctx.selected_pos == g_glelist.end())
    return ctx.reply(cmd, "BAD Internal error");
  cs_lock folder(&ctx.selected_pos->cs());
  if (ctx.access == kImapReadWrite) {
    const uint64_t failed = remove_deleted(ctx, removal_mode::kStopAtFailure, function, uid_set);
    // Records removed before the failure are reported with the next updates.
    if (failed != 0) return ctx.reply(cmd, "NO Cannot expunge: " + std::to_string(failed));
  }
  // The numbers count down as messages leave, so removing 2 and 3 of five reads "2" twice.
  const int rc = ctx.report_expunges(cmd, 0);
  if (rc < 0) return rc;
  return ctx.reply(cmd, completed);
}

}  // namespace

int imap_expunge(thread_imap_ctx &ctx, const imap_command &cmd) {
  const int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  if (ctx.state != kImapSelected) return ctx.bad_state(cmd);
  if (!cmd.argv.empty()) return ctx.reply(cmd, "BAD No arguments are expected for this command");
  return expunge_selected(ctx, cmd, "imap_expunge", {}, "OK EXPUNGE completed");
}

int imap_uid_expunge(thread_imap_ctx &ctx, const imap_command &cmd) {
  if (ctx.state != kImapSelected) return ctx.bad_state(cmd);
  if (cmd.argv.size() != 1 || cmd.argv[0].kind != imap_arg::kAtom)
    return ctx.reply(cmd, "BAD Specify an uid set");
  const std::string &set = cmd.argv[0].text;
  const std::string error = check_message_set(set, true);
  if (!error.empty()) return ctx.reply(cmd, error);
  return expunge_selected(ctx, cmd, "imap_uid_expunge", set, "OK UID EXPUNGE completed");
}
