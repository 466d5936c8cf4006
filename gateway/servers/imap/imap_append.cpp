// APPEND: a message from the client stored into one of the user's mailboxes, with the flags
// and the date the client gave. Every message joins the shared mailbox at once, so a client
// that has the mailbox selected hears of it (EXISTS) before the completion; a message for a
// folder of the user's own is then handed to the protected save, which replaces its file in
// place (same uid, same flags).
#include "core/text/date_text.h"
#include "core/text/mailbox_names.h"
#include "fs/file_ops.h"
#include "fs/pending_sync.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_message_args.h"
#include "servers/imap/protected_save.h"
#include "store/message_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

bool special_target(const std::string &path) {
  for (const char *name : kSpecialNames)
    if (path_has_component(path, name)) return true;
  return false;
}

class append_run {
 public:
  append_run(thread_imap_ctx &ctx, const imap_command &cmd) : ctx_(ctx), cmd_(cmd) {}
  // The result of the command's reply (or a negative send result).
  int run();

 private:
  std::string store_message(const std::string &name, const append_args &a,
                            const std::string &text);
  void start_protected_save();

  thread_imap_ctx &ctx_;
  const imap_command &cmd_;
  imapmes record_;
  uint32_t uid_validity_ = 0;
  zv::PendingSync pending_;  // the message's files, synced after the folder lock is released
};

// Records the failed step on stack 1 and gives the reply text.
std::string failed(uint32_t rc, const char *step, const char *reply) {
  store_text::push_step(rc, step, "imap_append");
  return reply;
}

// Writes the message file, takes its uid and writes its side file, all under the folder's
// lock: the synchroniser's sweep removes a message file it finds without a side file. The
// record joins the shared mailbox. The files are not synced here: other writers of the folder
// would wait for the disk too; the caller syncs them before the completion. The reply text of
// a failure, or empty; the caller sends it once the lock is released.
std::string append_run::store_message(const std::string &name, const append_args &a,
                                      const std::string &text) {
  const std::string folder = ctx_.folder_path(name);
  std::string host;
  uint32_t rc = local_host_name(host);
  if (ZV_FAILED(rc)) return failed(rc, "gethostname", "NO Error getting host name");
  record_.set_pathname(new_message_path(folder, host));
  record_.set_fname(record_.pathname() + ".hdr");
  record_.set_InternalDate(a.has_date ? a.date : imap_date_now());
  record_.size = static_cast<uint32_t>(text.size());
  record_.flags = a.flags;
  syncmbox lock(folder);
  gle &entry = lock.entry();
  if (!ctx_.mailbox_selectable(name)) return "NO Mailbox is not selectable";  // deleted meanwhile
  rc = text.empty()
           ? ZE_GENERAL_EMPTY
           : zv::write_file_atomic(record_.pathname(), text, 0600, zv::FileSync::kDeferred);
  if (ZV_FAILED(rc)) return failed(rc, "write_file_atomic", "NO Error writing message file");
  pending_.add_file(record_.pathname());
  rc = allocate_uids(folder, entry.loaded ? &entry.ib : nullptr, 1, record_.uid, uid_validity_,
                     &pending_);
  const char *step = "allocate_uids";
  const char *reply = "NO Error reading user info file";
  if (!ZV_FAILED(rc)) {
    rc = write_side_file(record_, step, &pending_);
    reply = std::string_view(step).rfind("Save", 0) == 0 ? "NO Error saving hdr file"
                                                          : "NO Error writing hdr file";
  }
  if (ZV_FAILED(rc)) {
    zv::remove_file(record_.pathname());
    return failed(rc, step, reply);
  }
  if (entry.loaded) add_to_shared(entry.ib, record_);
  if (!special_target(record_.pathname())) start_protected_save();
  return {};
}

// A message in a folder of the user's own is protected on a thread of its own, which waits
// for the folder's lock this command holds.
void append_run::start_protected_save() { StartProtectedSave(new imapmes(record_)); }

int append_run::run() {
  int rc = ctx_.update_selected(cmd_);
  if (rc < 0) return rc;
  if (ctx_.state != kImapAuthenticated && ctx_.state != kImapSelected) return ctx_.bad_state(cmd_);
  const imap_arg *mailbox = imap_arg_at(cmd_, 0);
  if (!mailbox) return ctx_.reply(cmd_, "BAD Specify mailbox");
  std::string name;
  if (!imap_name_from_client(ctx_, cmd_, mailbox->text, name, &rc)) return rc;
  RootToSpecial(name);
  if (!ctx_.mailbox_exists(name)) return ctx_.reply(cmd_, "NO [TRYCREATE] No such mailbox");
  if (!ctx_.mailbox_selectable(name)) return ctx_.reply(cmd_, "NO Mailbox is not selectable");
  append_args a;
  const std::string error = parse_append_args(cmd_.argv, 1, a);
  if (!error.empty()) return ctx_.reply(cmd_, error);
  std::string refusal = store_message(name, a, cmd_.argv[a.message_index].text);
  // The message is acknowledged only once its file, its side file and the next uid are on
  // the disk. The sync waits outside the folder lock, beside the other writers' syncs.
  if (const uint32_t synced = pending_.flush(); ZV_FAILED(synced) && refusal.empty())
    refusal = failed(synced, "fsync", "NO Error writing message file");
  if (!refusal.empty()) return ctx_.reply(cmd_, refusal);
  // The folder lock is released: the selected mailbox's lock may be taken now, and the
  // client hears of a message appended to it (EXISTS) before the completion.
  if ((rc = ctx_.update_selected(cmd_)) < 0) return rc;
  // RFC 4315: the uid the message got, for clients that keep a copy of the mailbox.
  return ctx_.reply(cmd_, "OK [APPENDUID " + std::to_string(uid_validity_) + " " +
                              std::to_string(record_.uid) + "] APPEND completed");
}

}  // namespace

int imap_append(thread_imap_ctx &ctx, const imap_command &cmd) {
  append_run run(ctx, cmd);
  return run.run();
}
