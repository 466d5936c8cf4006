// SUBSCRIBE and UNSUBSCRIBE: the user file's [Subscriptions] and the connection's list.
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/text/mailbox_names.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"
#include "zcom_base.h"

namespace {

// Keeps a user's subscribed mailbox names in two places, the indexed entries of the user file and
// the list in the connection. Both commands pass read_name first, then edit the file, save it and
// touch the list only once the save has succeeded, so a failed write leaves the list as it was.
// reload_subscriptions works in the other direction and fills the list from the file. Each access
// to the file is made under g_cs_userinfo; the two commands take g_cs_subscriptions before it, and
// new code has to keep that order to avoid a deadlock.
bool is_sep(char c) { return c == '/' || c == '\\'; }

// State, argument and conversion checks of both commands; false with sent set when a reply
// ended the command.
bool read_name(thread_imap_ctx &ctx, const imap_command &cmd, std::string &name, int &sent) {
  // The comma expression stores the reply's result in sent and then yields false, so the caller
  // returns sent unchanged.
  if (ctx.state != kImapAuthenticated && ctx.state != kImapSelected)
    return sent = ctx.bad_state(cmd), false;
  if (!imap_arg_at(cmd, 0)) return sent = ctx.reply(cmd, "BAD Specify mailbox"), false;
  if (imap_arg_at(cmd, 1)) return sent = ctx.reply(cmd, "BAD Unnecessary argument(s)"), false;
  return imap_name_from_client(ctx, cmd, cmd.argv[0].text, name, &sent);
}

}  // namespace

bool thread_imap_ctx::reload_subscriptions() {
  cs_lock info(&gw::g_cs_userinfo);
  const std::string path = user_path + "user";
  conf_file cf(path.c_str(), conf_file::if_exists);
  if (cf.status < 0) return false;
  conf_list subs;
  ReadConfList(cf, "Subscriptions", "s_", subs);
  // The list is replaced as a whole, and only after the file was opened; on the failure return
  // above, the old entries stay.
  subscriptions.assign(subs.begin(), subs.end());
  return true;
}

int imap_subscribe(thread_imap_ctx &ctx, const imap_command &cmd) {
  jlvl(4, "Enter %s", "imap_subscribe");
  int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  std::string name;
  int sent = 0;
  if (!read_name(ctx, cmd, name, sent)) return sent;
  // One separator is dropped at each end, so "/Work/" becomes "Work". A lone "/" is already empty
  // after this line, which is why the next one tests for empty again.
  if (!name.empty() && is_sep(name.back())) name.pop_back();
  if (!name.empty() && is_sep(name.front())) name.erase(0, 1);
  if (!ctx.mailbox_exists(name)) return ctx.reply(cmd, "NO No such mailbox");
  {
    // The folder lock covers just the selectable check and is released before the two user locks
    // are taken.
    syncmbox lock(ctx.folder_path(name));
    if (!ctx.mailbox_selectable(name)) return ctx.reply(cmd, "NO Mailbox is not selectable");
  }
  // Only a name without a separator can be a special folder here; a nested one skips the alias
  // step.
  if (name.find_first_of("/\\") == std::string::npos) {
    const std::string s = ToSpecial(name);
    if (IsSpecialFolder(s) && s != "INBOX" && ctx.register_alias(name) == 0)
      return ctx.reply(cmd, "NO No such mailbox");
  }
  cs_lock subs(&gw::g_cs_subscriptions);
  cs_lock info(&gw::g_cs_userinfo);
  const std::string path = ctx.user_path + "user";
  conf_file cf(path.c_str(), conf_file::if_exists);
  if (cf.status < 0) return ctx.reply(cmd, "NO Cannot access user info file");
  const uint32_t add = cf.AddIndexed("Subscriptions", "s_", name);
  // 183 means the name needs no new entry: the client gets OK, the file is not saved and the list
  // gets no second copy.
  if (add == 183) return ctx.reply(cmd, "OK SUBSCRIBE completed");
  if (ZV_FAILED(add)) return ctx.reply(cmd, "NO Cannot write to user info file");
  if (ZV_FAILED(cf.Save(path.c_str()))) return ctx.reply(cmd, "NO Cannot save user info file");
  ctx.subscriptions.push_back(name);
  return ctx.reply(cmd, "OK SUBSCRIBE completed");
}

int imap_unsubscribe(thread_imap_ctx &ctx, const imap_command &cmd) {
  jlvl(4, "Enter %s", "imap_unsubscribe");
  int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  std::string name;
  int sent = 0;
  if (!read_name(ctx, cmd, name, sent)) return sent;
  cs_lock subs(&gw::g_cs_subscriptions);
  uint32_t removed = 0;
  {
    cs_lock info(&gw::g_cs_userinfo);
    const std::string path = ctx.user_path + "user";
    conf_file cf(path.c_str(), conf_file::if_exists);
    if (cf.status < 0) return ctx.reply(cmd, "NO Cannot access user info file");
    removed = RemoveFromConfList(cf, "Subscriptions", "s_", name);
    // The file is saved only when an entry was really taken out; 1168 leaves it untouched and is
    // answered further down.
    if (removed != 1168 && !ZV_FAILED(removed) && ZV_FAILED(cf.Save(path.c_str())))
      return ctx.reply(cmd, "NO Cannot modify user subscriptions");
    if (ZV_FAILED(removed)) return ctx.reply(cmd, "NO Cannot modify user subscriptions");
  }
  ZMSTACK_Clear(3);
  if (removed == 1168) return ctx.reply(cmd, "NO Subscription not found");
  // remove() drops every equal entry, so a name listed twice is gone as well.
  ctx.subscriptions.remove(name);
  return ctx.reply(cmd, "OK UNSUBSCRIBE completed");
}
