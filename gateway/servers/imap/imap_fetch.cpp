// FETCH (and UID FETCH, which reaches here with the command word "UID").
//
// Locking: the private copy of the selection belongs to this connection and is read without
// a lock. The selected folder's lock is taken per message, only for what touches the shared
// mailbox (whether another session expunged the message, \Seen in the side file and the
// shared record); messages are read, opened and written to the socket without it.
#include <sys/stat.h>

#include "core/shared/cs_lock.h"
#include "fs/file_ops.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_fetch_args.h"
#include "servers/imap/imap_fetch_message.h"
#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_message_args.h"
#include "servers/imap/imap_parser.h"
#include "servers/imap/imap_presence.h"
#include "servers/imap/imap_recent.h"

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

// Whether the item wants the message text whole (or a range of it) and nothing parsed out
// of it.
bool wants_whole_text(const fetch_item &item) {
  return item.kind == fetch_item_kind::kRfc822 ||
         (item.kind == fetch_item_kind::kSection && item.section.path.empty() &&
          item.section.kind == fetch_section_kind::kWhole);
}

// What the items of one FETCH need. whole_only: every item that needs the text wants it
// whole, so a message served as stored can be sent from its file.
struct fetch_needs {
  bool text = false, view = false, seen = false, flags = false, whole_only = true;
};

enum class gone_kind { kPresent, kMissing, kExpunged };

// A message whose file or side file is not there: still in the shared mailbox (a file lost under
// its record: the client hears of it), or expunged by another session and not yet reported here
// (passed over).
gone_kind classify_gone(thread_imap_ctx &ctx, const imapmes &record) {
  // An expunge takes the side file away first; the message file may stay a while.
  if (file_exists(record.pathname()) && file_exists(record.fname())) return gone_kind::kPresent;
  cs_lock guard(&ctx.selected_pos->cs());
  return ctx.selected_pos->ib.find_uid(record.uid) ? gone_kind::kMissing : gone_kind::kExpunged;
}

// The private copy takes the flags another session stored meanwhile, so that FETCH FLAGS
// answers the flags as they are and a read sets \Seen that another session took away. True
// when they changed (the answer then carries them: no later update would). The folder lock
// is held by the caller.
bool refresh_flags(thread_imap_ctx &ctx, imapmes &record) {
  const imapmes *shared = ctx.selected_pos->ib.find_uid(record.uid);
  if (!shared) return false;
  const uint32_t before = record.flags;
  record.flags = session_flags(shared->flags, record.flags);
  return record.flags != before;
}

struct message_result {
  int rc = 0;  // non-zero: the command ends with it
  gone_kind gone = gone_kind::kPresent;
};

// Answers one message: its untagged response is sent (large literals straight from the
// served text).
message_result answer_message(thread_imap_ctx &ctx, const imap_command &cmd,
                              const fetch_request &req, const fetch_needs &needs,
                              message_presence &presence, imapmes &record, uint32_t number,
                              bool uid_form) {
  message_result result;
  fetch_message msg(ctx, record);
  if (needs.text || needs.view) {
    if (!msg.load(needs.text, needs.whole_only)) {
      if (msg.read_failed()) result.gone = classify_gone(ctx, record);
      if (result.gone == gone_kind::kPresent) result.rc = ctx.reply(cmd, "NO Cannot read message");
      return result;
    }
  } else if (!presence.present(record.pathname())) {
    result.gone = classify_gone(ctx, record);
    if (result.gone != gone_kind::kPresent) return result;
  }
  bool flags_changed = false;
  if (needs.seen || needs.flags) {
    cs_lock guard(&ctx.selected_pos->cs());
    flags_changed = refresh_flags(ctx, record);
    bool seen_changed = false;
    if (needs.seen && (result.rc = msg.set_seen(cmd, seen_changed)) != 0) return result;
    flags_changed = flags_changed || seen_changed;
  }
  std::string out = "* " + std::to_string(number) + " FETCH (";
  for (size_t i = 0; i < req.items.size(); ++i) {
    if (i) out += ' ';
    const int rc = msg.answer(req.items[i], out);
    if (rc < 0) return result.rc = rc, result;
  }
  if (flags_changed && !has_kind(req, fetch_item_kind::kFlags))
    out += " FLAGS" + flags_to_list(record.flags);
  if (uid_form && !has_kind(req, fetch_item_kind::kUid))
    out += " UID " + std::to_string(record.uid);
  out += ")\r\n";
  const int rc = ctx.send_response(out);
  if (rc < 0) result.rc = rc;
  return result;
}

}  // namespace

int imap_fetch(thread_imap_ctx &ctx, const imap_command &cmd) {
  if (ctx.state != kImapSelected) return ctx.bad_state(cmd);
  const bool uid_form = imap_word_equal(cmd.command, "UID");
  fetch_request req;
  const std::string reply = parse_fetch_args(cmd.args, uid_form, req);
  if (!reply.empty()) return ctx.reply(cmd, reply);
  if (!ctx.selected || !gle_valid(ctx.selected_pos)) return ctx.reply(cmd, "BAD Internal error");

  fetch_needs needs;
  needs.text = any_item(req, &fetch_item::needs_text);
  needs.view = any_item(req, &fetch_item::needs_view);
  needs.seen = any_item(req, &fetch_item::sets_seen);
  needs.flags = has_kind(req, fetch_item_kind::kFlags);
  for (const auto &item : req.items)
    if (item.needs_text() && !wants_whole_text(item)) needs.whole_only = false;
  auto &messages = ctx.selected->m_messages;
  if (!uid_form) {
    const std::string range = check_sequence_range(req.set, static_cast<uint32_t>(messages.size()));
    if (!range.empty()) return ctx.reply(cmd, range);
  }
  const uint32_t star =
      uid_form ? ctx.selected->last_uid() : static_cast<uint32_t>(messages.size());
  message_presence presence(ctx.selected->m_mailbox_folder);
  bool missing = false, expunged = false;
  uint32_t number = 0;
  for (imapmes &record : messages) {
    ++number;
    bool valid = true;
    if (!set_contains(req.set, uid_form ? record.uid : number, star, valid)) continue;
    const message_result r =
        answer_message(ctx, cmd, req, needs, presence, record, number, uid_form);
    if (r.rc != 0) return r.rc;
    if (r.gone == gone_kind::kMissing) missing = true;
    if (r.gone == gone_kind::kExpunged) expunged = true;
  }
  // The file of a message went away under its record: the synchroniser or another session
  // is removing it, as STORE and COPY tell too (RFC 5530).
  if (missing)
    return ctx.reply(cmd, "NO [EXPUNGEISSUED] Some of the requested messages no longer exist");
  // The code of RFC 5530: the answer is complete but for messages expunged meanwhile.
  if (expunged) return ctx.reply(cmd, "OK [EXPUNGEISSUED] Some of the messages were expunged");
  return ctx.reply(cmd, uid_form ? "OK UID FETCH completed" : "OK FETCH completed");
}
