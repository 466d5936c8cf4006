// FETCH (and UID FETCH, which reaches here with the command word "UID").
#include <sys/stat.h>

#include "core/shared/cs_lock.h"
#include "fs/file_ops.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_fetch_args.h"
#include "servers/imap/imap_fetch_message.h"
#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_parser.h"

namespace {

bool file_exists(const std::string &path) {
  struct ::stat st;
  return zv::stat_path(path, st) && S_ISREG(st.st_mode);
}

bool any_item(const fetch_request &req, bool (fetch_item::*test)() const) {
  for (const auto &item : req.items)
    if ((item.*test)()) return true;
  return false;
}

bool has_kind(const fetch_request &req, fetch_item_kind kind) {
  for (const auto &item : req.items)
    if (item.kind == kind) return true;
  return false;
}

// The untagged response of one message into out: 0, or the result of a reply that ended the
// command.
int answer_message(thread_imap_ctx &ctx, const imap_command &cmd, const fetch_request &req,
                   imapmes &record, uint32_t number, bool uid_form, std::string &out) {
  fetch_message msg(ctx, record);
  if (any_item(req, &fetch_item::needs_text) && !msg.load())
    return ctx.reply(cmd, "NO Cannot read message");
  bool seen_changed = false;
  if (any_item(req, &fetch_item::sets_seen)) {
    const int rc = msg.set_seen(cmd, seen_changed);
    if (rc != 0) return rc;
  }
  out = "* " + std::to_string(number) + " FETCH (";
  for (size_t i = 0; i < req.items.size(); ++i) {
    if (i) out += ' ';
    msg.answer(req.items[i], out);
  }
  const bool flags_item = has_kind(req, fetch_item_kind::kFlags);
  if (seen_changed && !flags_item) out += " FLAGS" + flags_to_list(record.flags);
  if (uid_form && !has_kind(req, fetch_item_kind::kUid))
    out += " UID " + std::to_string(record.uid);
  out += ")\r\n";
  return 0;
}

}  // namespace

int imap_fetch(thread_imap_ctx &ctx, const imap_command &cmd) {
  if (ctx.state != kImapSelected) return ctx.bad_state(cmd);
  const bool uid_form = imap_word_equal(cmd.command, "UID");
  fetch_request req;
  const std::string reply = parse_fetch_args(cmd.args, uid_form, req);
  if (!reply.empty()) return ctx.reply(cmd, reply);
  if (!ctx.selected || !gle_valid(ctx.selected_pos)) return ctx.reply(cmd, "BAD Internal error");

  cs_lock guard(&ctx.selected_pos->cs());
  auto &messages = ctx.selected->m_messages;
  const uint32_t star = uid_form ? ctx.selected->last_uid() : static_cast<uint32_t>(messages.size());
  bool missing = false, expunged = false;
  uint32_t number = 0;
  for (imapmes &record : messages) {
    ++number;
    bool valid = true;
    if (!set_contains(req.set, uid_form ? record.uid : number, star, valid)) continue;
    if (!file_exists(record.pathname)) {
      // Gone with its record (another session expunged it and this one has not been told
      // yet): passed over. A file lost under a record is a fault the client hears of.
      if (ctx.selected_pos->ib.find_uid(record.uid)) missing = true;
      else expunged = true;
      continue;
    }
    std::string response;
    int rc = answer_message(ctx, cmd, req, record, number, uid_form, response);
    if (rc != 0) return rc;
    if ((rc = ctx.send_response(response)) < 0) return rc;
  }
  if (missing) return ctx.reply(cmd, "NO Some of the requested messages no longer exist");
  // The code of RFC 5530: the answer is complete but for messages expunged meanwhile.
  if (expunged) return ctx.reply(cmd, "OK [EXPUNGEISSUE] Some of the messages were expunged");
  return ctx.reply(cmd, std::string("OK ") + (uid_form ? "UID" : "") + " FETCH completed");
}
