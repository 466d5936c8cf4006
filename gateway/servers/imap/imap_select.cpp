// SELECT and EXAMINE: the private copy of a mailbox and the selection's opening answer.
#include "core/shared/cs_lock.h"
#include "core/text/mailbox_names.h"
#include "core/worker_threads.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_recent.h"

namespace {

// The flags a message of the store can carry (\Recent aside); $MDNSent is a keyword, so it
// goes without a backslash.
constexpr char kFlagList[] = "(\\Answered \\Flagged \\Deleted \\Seen \\Draft $MDNSent)";

// Takes its numbers from the session's own copy, so they agree with the message numbers later
// commands use, whatever happens to the shared entry meanwhile. The tagged line must stay last,
// because it ends the command for the client.
std::string opening_text(const imapbox &box, bool read_write, const std::string &tag) {
  std::string t = "* " + std::to_string(box.m_messages.size()) + " EXISTS\r\n";
  t += "* " + std::to_string(box.recent_count()) + " RECENT\r\n";
  // Zero means no unseen message, and the line is then left out.
  if (const uint64_t first = box.first_unseen(); first != 0)
    t += "* OK [UNSEEN " + std::to_string(first) + "] First unseen message\r\n";
  t += "* OK [UIDVALIDITY " + std::to_string(box.uid_validity) + "] UIDs valid\r\n";
  t += "* OK [UIDNEXT " + std::to_string(box.next_uid) + "] Predicted next UID\r\n";
  t += "* FLAGS " + std::string(kFlagList) + "\r\n";
  if (read_write) {
    t += "* OK [PERMANENTFLAGS " + std::string(kFlagList) + "] Flags permitted\r\n";
    t += tag + " OK [READ-WRITE] SELECT completed\r\n";
  } else {
    t += "* OK [PERMANENTFLAGS ()] Read-only mailbox\r\n";
    t += tag + " OK [READ-ONLY] EXAMINE completed\r\n";
  }
  return t;
}

// Both commands run the same steps; read_write decides whether \Recent is claimed, which answer is
// sent and which access mode is set.
int select_or_examine(thread_imap_ctx &ctx, const imap_command &cmd, bool read_write) {
  // Done before any check, so a SELECT that fails later leaves no mailbox selected. It also turns
  // the selected state into authenticated, which lets the next test accept a client that is
  // switching mailboxes.
  ctx.unselect();
  if (ctx.state != kImapAuthenticated) return ctx.bad_state(cmd);
  const imap_arg *arg = imap_arg_at(cmd, 0);
  if (!arg) return ctx.reply(cmd, "BAD Arguments are invalid");
  std::string name;
  int sent = 0;
  // The NO reply has already gone out on failure, so its result is passed on and nothing more is
  // sent.
  if (!imap_name_from_client(ctx, cmd, arg->text, name, &sent)) return sent;
  RootToSpecial(name);
  const std::string folder = ctx.folder_path(name);
  if (folder.empty()) return ctx.reply(cmd, "NO Cannot access mailbox");
  gw::AddToSynclist(folder);
  jlvl(read_write ? 1 : 4, "localpath: %s", folder.c_str());
  gle::position pos;
  if (!ctx.open_registered(folder, pos)) return ctx.reply(cmd, "NO Cannot access mailbox");
  {
    cs_lock guard(&pos->cs());
    // Tested again because the lock wasn't held here between open_registered and this point.
    if (!pos->loaded) return ctx.reply(cmd, "NO Cannot access mailbox");
    // Copied under the folder's lock, so the session gets one consistent state. This must precede
    // take_all_recent, or the copy would lose the bits it is meant to report.
    ctx.selected = std::make_unique<imapbox>(pos->ib);
    // The copy keeps the \Recent bits; a read-only selection leaves them to the next session.
    if (read_write) take_all_recent(pos->ib);
    if (read_write) jlvl(1, "pgle->ib.m_messages.size(): %d", int(pos->ib.m_messages.size()));
  }
  ctx.selected_pos = pos;
  ctx.state = kImapSelected;
  const int rc = ctx.send_response(opening_text(*ctx.selected, read_write, cmd.tag));
  // A negative result ends the connection, so access is set only once the answer has been accepted
  // for sending. Success returns 0 rather than the length.
  if (rc < 0) return rc;
  ctx.access = read_write ? kImapReadWrite : kImapReadOnly;
  return 0;
}

}  // namespace

int imap_select(thread_imap_ctx &ctx, const imap_command &cmd) {
  return select_or_examine(ctx, cmd, true);
}

int imap_examine(thread_imap_ctx &ctx, const imap_command &cmd) {
  return select_or_examine(ctx, cmd, false);
}
