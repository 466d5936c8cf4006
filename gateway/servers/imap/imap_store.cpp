// STORE (and UID STORE): new flags for messages of the selected mailbox. A change of \Seen
// queues the message for the show-results thread; with [TmrSmime] InputMessageFlags 0x20,
// clearing \Seen also gives the message a new uid so that the client fetches it again.
#include <vector>

#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_message_args.h"
#include "servers/imap/imap_recent.h"
#include "servers/imap/show_results.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

constexpr uint32_t kRenewUidOnUnseen = 0x20;

// [TmrSmime] InputMessageFlags of the main configuration file; 0 when it cannot be read.
uint32_t input_message_flags() {
  cs_lock guard(&gw::g_cs_cfg);
  uint32_t value = 0;
  if (!g_pCfg || !g_pCfg->cf) return 0;
  if (ZV_FAILED(g_pCfg->cf->GetULONG("TmrSmime", "InputMessageFlags", &value))) return 0;
  return value;
}

// The argument text of STORE: in the UID form the record may still start with the word STORE.
std::string_view store_arguments(const imap_command &cmd, bool uid_form) {
  std::string_view args = cmd.args;
  if (uid_form) {
    const size_t blank = args.find(' ');
    if (imap_word_equal(args.substr(0, blank), "STORE"))
      args = blank == std::string_view::npos ? std::string_view() : args.substr(blank + 1);
  }
  return args;
}

// The shared record of a private one: by uid, or by side file when this connection has not
// yet learnt of a new uid.
imapmes *shared_record(imapbox &shared, const imapmes &m) {
  if (imapmes *s = shared.find_uid(m.uid)) return s;
  for (auto &s : shared.m_messages)
    if (store_text::equal_nocase(s.fname(), m.fname())) return &s;
  return nullptr;
}

// The new flags of a shared record; its \Recent stays as it is, whatever the command said.
uint32_t new_flag_word(const store_args &a, uint32_t old_flags) {
  const uint32_t flags = a.sign == '+'   ? (old_flags | a.flags)
                         : a.sign == '-' ? (old_flags & ~a.flags)
                                         : a.flags;
  return shared_flags(flags, old_flags);
}

// The walk of one STORE over the private copy, under the selected folder's lock: the new
// flags of every message named are worked out first and recorded in one write; only then are
// the records changed and the client told.
class store_walk {
 public:
  store_walk(thread_imap_ctx &ctx, const imap_command &cmd, const store_args &a, bool uid_form)
      : ctx_(ctx), cmd_(cmd), a_(a), uid_form_(uid_form) {}

  // 0 when every record was handled (missing_ tells whether some were gone), or the result
  // that ends the command (the reply has been sent).
  int run();
  bool missing() const { return missing_; }

 private:
  // One message named by the command: its private and shared record and the flag words.
  struct planned {
    imapmes *m;
    imapmes *s;
    uint64_t n;
    uint32_t old_flags;
    uint32_t flags;
  };
  int plan(std::vector<planned> &out);
  int apply(const planned &p);
  int renew_uid(imapmes &m, imapmes &queued);
  int fail(uint32_t rc, const char *step, const char *text);

  thread_imap_ctx &ctx_;
  const imap_command &cmd_;
  const store_args &a_;
  bool uid_form_;
  bool missing_ = false;
  int input_flags_ = -1;
};

int store_walk::fail(uint32_t rc, const char *step, const char *text) {
  store_text::push_step(rc, step, "imap_store");
  ZMSTACK_Out(1, nullptr);
  const int sent = ctx_.reply(cmd_, text);
  return sent == 0 ? 1 : sent;
}

// Gives the message the folder's next uid: the side file and the shared mailbox carry it;
// the private copy keeps the old uid, so this connection sees the old one expunged and the
// new one arrive at its next update, as every other connection does.
int store_walk::renew_uid(imapmes &m, imapmes &queued) {
  gle &shared = *ctx_.selected_pos;
  uint32_t uid = 0, uidv = 0;
  uint32_t rc = allocate_uids(ctx_.selected->m_mailbox_folder, shared.loaded ? &shared.ib : nullptr,
                              1, uid, uidv);
  if (ZV_FAILED(rc)) return fail(rc, "allocate_uids", "NO Error reading user info file");
  {
    conf_file side(m.fname().c_str());
    rc = static_cast<uint32_t>(side.status);
    if (!ZV_FAILED(rc)) rc = side_file::put_uid(side, uid);
    if (!ZV_FAILED(rc)) rc = side.Save();
    if (ZV_FAILED(rc)) return fail(rc, "PutULONG(nuid)", "NO Error writing hdr file");
  }
  queued.uid = uid;
  if (shared.loaded) {
    shared.ib.erase(m.fname());
    shared.ib.insert(queued);
  }
  return 0;
}

// The messages the command names, with their new flags. A message another session expunged,
// which this one has not been told of yet, is passed over: its side file is gone and the
// coming EXPUNGE tells the client.
int store_walk::plan(std::vector<planned> &out) {
  imapbox &shared = ctx_.selected_pos->ib;
  uint64_t n = 0;
  for (auto &m : ctx_.selected->m_messages) {
    ++n;
    int found = 0;
    const int rc = uid_form_ ? in_uid_set(ctx_, cmd_, a_.set, found, m.uid)
                             : in_sequence_set(ctx_, cmd_, a_.set, found, static_cast<uint32_t>(n));
    if (rc != 0) {
      store_text::push_step(static_cast<uint32_t>(rc), "IsMesInUidSet", "imap_store");
      return rc;
    }
    if (!found) continue;
    imapmes *s = shared_record(shared, m);
    if (!s) continue;
    if (!store_text::exists(m.pathname())) {
      missing_ = true;
      continue;
    }
    // The shared flags are the base: a change another session made meanwhile is kept.
    out.push_back(planned{&m, s, n, s->flags, new_flag_word(a_, s->flags)});
  }
  return 0;
}

int store_walk::apply(const planned &p) {
  imapmes &m = *p.m;
  p.s->flags = p.flags;
  m.flags = session_flags(p.flags, m.flags);
  int rc = 0;
  if (!a_.silent) {
    std::string line = "* " + std::to_string(p.n) + " FETCH (FLAGS" + flags_to_list(m.flags);
    if (uid_form_) line += " UID " + std::to_string(m.uid);
    line += ")\r\n";
    if ((rc = ctx_.send_response(line)) < 0) return rc;
  }
  jlvl(4, "old flags: %lu; new flags: %lu", static_cast<unsigned long>(p.old_flags),
       static_cast<unsigned long>(p.flags));
  const bool was_seen = p.old_flags & kFlagSeen, seen = p.flags & kFlagSeen;
  if (was_seen == seen) return 0;
  imapmes queued = m;
  queued.flags = p.flags;
  if (was_seen) {
    if (input_flags_ < 0) input_flags_ = static_cast<int>(input_message_flags() & 0x7FFFFFFF);
    if ((input_flags_ & kRenewUidOnUnseen) && (rc = renew_uid(m, queued)) != 0) return rc;
  }
  AddShresList(ctx_.selected->m_mailbox_folder, queued);
  return 0;
}

int store_walk::run() {
  std::vector<planned> named;
  int rc = plan(named);
  if (rc != 0) return rc;
  std::vector<flag_journal::change> changes;
  for (const auto &p : named)
    if (p.flags != p.old_flags)
      changes.push_back(flag_journal::change{p.s->fname(), p.s->uid, p.flags});
  if ((rc = ctx_.ModifyFlags(cmd_, changes)) != 0) {
    store_text::push_step(static_cast<uint32_t>(rc), "ModifyFlags", "imap_store");
    return rc;
  }
  for (const auto &p : named)
    if ((rc = apply(p)) != 0) return rc;
  return 0;
}

}  // namespace

int imap_store(thread_imap_ctx &ctx, const imap_command &cmd) {
  if (ctx.state != kImapSelected) return ctx.bad_state(cmd);
  if (ctx.access == kImapReadOnly) return ctx.reply(cmd, "NO Read-only mailbox");
  const bool uid_form = imap_word_equal(cmd.command, "UID");
  store_args a;
  const std::string error = parse_store_args(store_arguments(cmd, uid_form), uid_form, a);
  if (!error.empty()) return ctx.reply(cmd, error);
  jlvl(4, "flags to modify: %s", flags_to_list(a.flags).c_str());
  if (!ctx.selected || !gle_valid(ctx.selected_pos)) return ctx.reply(cmd, "BAD Internal error");
  if (!uid_form) {
    const std::string range =
        check_sequence_range(a.set, static_cast<uint32_t>(ctx.selected->m_messages.size()));
    if (!range.empty()) return ctx.reply(cmd, range);
  }
  store_walk walk(ctx, cmd, a, uid_form);
  {
    cs_lock guard(&ctx.selected_pos->cs());
    const int rc = walk.run();
    if (rc != 0) return rc;
  }
  // The code of RFC 5530: the others were stored, a message whose file went away was not.
  if (walk.missing() && !a.silent)
    return ctx.reply(cmd, "NO [EXPUNGEISSUED] Some of the requested messages no longer exist");
  return ctx.reply(cmd, uid_form ? "OK UID STORE completed" : "OK STORE completed");
}
