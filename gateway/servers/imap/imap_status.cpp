// STATUS: counters of a mailbox from its shared copy in the registry.
#include "core/shared/cs_lock.h"
#include "core/text/mailbox_names.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_wire.h"

// Answers STATUS from a snapshot. imap_status resolves the mailbox name to a registered folder,
// copies the shared box under that folder's lock and then works from the copy alone, so the lock
// is held neither for the counting nor for the send. It walks the item arguments and lets
// status_item append one name and value for each. The untagged line goes out after the whole list
// has been accepted; an unknown item ends the command before that.
int status_item(std::string &response, const std::string &name, const imapbox &box) {
  struct item {
    const char *name;
    uint64_t value;
  };
  const item items[] = {{"MESSAGES", box.m_messages.size()},
                        {"RECENT", box.recent_count()},
                        {"UIDNEXT", box.next_uid},
                        {"UIDVALIDITY", box.uid_validity},
                        {"UNSEEN", box.unseen_count()}};
  for (const auto &i : items)
    if (imap_word_equal(name, i.name)) {
      // The table's spelling goes out, not the client's: "unseen" is answered as "UNSEEN 3". The
      // caller adds the separating blank.
      response += std::string(i.name) + " " + std::to_string(i.value);
      return 0;
    }
  return -1;
}

int imap_status(thread_imap_ctx &ctx, const imap_command &cmd) {
  int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  if (ctx.state != kImapAuthenticated && ctx.state != kImapSelected) return ctx.bad_state(cmd);
  const imap_arg *arg = imap_arg_at(cmd, 0);
  if (!arg) return ctx.reply(cmd, "BAD Specify mailbox");
  std::string response = "* STATUS " + imap_quote(arg->text) + " (";
  std::string name;
  int sent = 0;
  if (!imap_name_from_client(ctx, cmd, arg->text, name, &sent)) return sent;
  RootToSpecial(name);
  const std::string folder = ctx.folder_path(name);
  gle::position pos;
  if (folder.empty() || !ctx.open_registered(folder, pos))
    return ctx.reply(cmd, "NO Cannot access mailbox");
  imapbox box;
  {
    cs_lock guard(&pos->cs());
    box = pos->ib;
  }
  // Items: atoms "(A", "B", "C)" or "(", "A", ")" as the client spaced them.
  size_t i = 1;
  if (cmd.argv.size() <= i) return ctx.reply(cmd, "BAD Specify status data items");
  for (bool first = true, last = false; !last; first = false, ++i) {
    if (i >= cmd.argv.size()) return ctx.reply(cmd, "BAD Specify status data items");
    std::string item = cmd.argv[i].text;
    if (first) {
      // A quoted string that happens to start with "(" is refused here, because the opening item
      // has to be an atom.
      if (item.empty() || item.front() != '(' || cmd.argv[i].kind != imap_arg::kAtom)
        return ctx.reply(cmd, "BAD Status items must be enclosed in parentheses");
      item.erase(0, 1);
    }
    if (!item.empty() && item.back() == ')') {
      item.pop_back();
      last = true;
    }
    // A parenthesis standing alone leaves an empty item, which is skipped rather than looked up.
    if (!item.empty()) {
      if (status_item(response, item, box) != 0)
        return ctx.reply(cmd, "BAD Unknown status data item");
      response += ' ';
    }
  }
  if (response.back() == ' ') response.pop_back();
  response += ")\r\n";
  rc = ctx.send_response(response);
  if (rc < 0) return rc;
  // The loop's increment also runs after the closing item, so i is now the first index past the
  // list: with "(A" at 1 and "B)" at 2 it is 3.
  if (i < cmd.argv.size()) return ctx.reply(cmd, "BAD Unnecessary argument(s)");
  return ctx.reply(cmd, "OK STATUS completed");
}
