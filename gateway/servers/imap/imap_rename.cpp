// RENAME: the new mailbox is created, the old one's side files move into it, the old one is
// marked deleted (INBOX and special folders stay, emptied) and the descendants follow.
#include "core/text/mailbox_names.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"
#include "store/store_text.h"

int create_ancestors(thread_imap_ctx &ctx, const std::string &name, const imap_command &cmd);

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

size_t hierarchy_levels_count(const std::string &name) {
  size_t n = 1;
  for (char c : name) n += c == '/';
  jlvl(4, "hierarchy_levels_count: %ld", static_cast<long>(n));
  return n;
}

// The steps that run under the folder locks of the old and the new mailbox.
int rename_locked(thread_imap_ctx &ctx, const imap_command &cmd, const std::string &from,
                  const std::string &to, const std::string &q) {
  if (!ctx.mailbox_selectable(from)) return ctx.reply(cmd, "NO Cannot access mailbox");
  int rc = create_ancestors(ctx, to, cmd);
  if (rc != 0) return rc;
  rc = ctx.create_mailbox(to, cmd, false);
  if (rc == 183) return ctx.reply(cmd, "NO Mailbox already exists");
  if (rc != 0) return rc;
  rc = ctx.move_messages(from, to, cmd);
  if (rc != 0) return rc;
  if (!store_text::equal_nocase(q, "INBOX")) {
    rc = ctx.delete_one_mailbox(from, cmd, true);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int imap_rename(thread_imap_ctx &ctx, const imap_command &cmd) {
  jlvl(4, "Enter %s", "imap_rename");
  if (ctx.state != kImapAuthenticated && ctx.state != kImapSelected) return ctx.bad_state(cmd);
  if (!imap_arg_at(cmd, 0) || !imap_arg_at(cmd, 1))
    return ctx.reply(cmd, "BAD Arguments are invalid");
  std::string from, to;
  int sent = 0;
  if (!imap_name_from_client(ctx, cmd, cmd.argv[0].text, from, &sent)) return sent;
  if (!from.empty() && is_sep(from.front())) from.erase(0, 1);
  if (!imap_name_from_client(ctx, cmd, cmd.argv[1].text, to, &sent)) return sent;
  if (!to.empty() && is_sep(to.front())) to.erase(0, 1);
  std::string q = from, p = to;
  RootToSpecial(q);
  RootToSpecial(p);
  if (q == p) return ctx.reply(cmd, "OK RENAME completed");
  // Well-formed, but this store moves a mailbox only within its own level: refused with NO
  // (BAD would tell the client its command was malformed).
  if (hierarchy_levels_count(from) != hierarchy_levels_count(to))
    return ctx.reply(cmd, "NO A mailbox can be renamed only within its hierarchy level");
  const std::string old_folder = ctx.folder_path(from), new_folder = ctx.folder_path(to);
  if (old_folder.empty()) return ctx.reply(cmd, "NO Cannot access mailbox");
  if (new_folder.empty()) return ctx.reply(cmd, "NO Failed to create: " + to);
  if (ctx.state == kImapSelected && ctx.selected &&
      store_key(old_folder) == ctx.selected->m_mailbox_folder)
    return ctx.reply(cmd, "NO The mailbox is selected and cannot be renamed");
  int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  {
    syncmbox_pair locks(old_folder, new_folder);
    rc = rename_locked(ctx, cmd, from, to, q);
  }
  if (rc == 0) rc = ctx.rename_descendants(from, to, cmd);
  // The registry follows the folders: every entry of both trees is loaded again.
  ctx.reload_tree(old_folder);
  ctx.reload_tree(new_folder);
  if (rc != 0) return rc;
  return ctx.reply(cmd, "OK RENAME completed");
}
