// COPY (and UID COPY): messages of the selected mailbox duplicated into another mailbox of the
// user, byte for byte, with their internal dates and flags. Either every requested message is
// copied or, after a failure, none of this command's copies remains.
#include <vector>

#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/shared/kxcom_file.h"
#include "core/text/mailbox_names.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_flags.h"
#include "servers/imap/imap_message_args.h"
#include "store/message_file.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

// Index of the set argument: in the UID form the record may still start with the word COPY.
size_t first_copy_arg(const imap_command &cmd, bool uid_form) {
  if (uid_form && !cmd.argv.empty() && cmd.argv[0].kind == imap_arg::kAtom &&
      imap_word_equal(cmd.argv[0].text, "COPY"))
    return 1;
  return 0;
}

// The source's internal date; a record that was added without one has it in its side file.
std::string internal_date(const imapmes &source) {
  if (!source.InternalDate().empty()) return source.InternalDate();
  conf_file side(source.fname().c_str());
  std::string date;
  if (!ZV_FAILED(static_cast<uint32_t>(side.status))) side_file::get_internal_date(side, date);
  return date;
}

class copy_run {
 public:
  copy_run(thread_imap_ctx &ctx, const imap_command &cmd, bool uid_form, std::string set,
           std::string target)
      : ctx_(ctx), cmd_(cmd), uid_form_(uid_form), set_(std::move(set)),
        target_(std::move(target)) {}
  ~copy_run() { remove_copies(); }

  // Copies under both folder locks. 0 when the copies are in the target; otherwise the reply
  // text is in failure_, or a non-zero result ended the command (its reply has been sent).
  int run(const std::string &name);
  const std::string &failure() const { return failure_; }
  // The RFC 4315 code of the copies made ("[COPYUID v source dest] "), or empty.
  std::string copyuid_code() const;

 private:
  int walk(gle *target_entry);
  bool copy_one(const imapmes &source, gle *target_entry);
  bool fail(uint32_t rc, const char *step, const char *reply);
  void remove_copies();

  thread_imap_ctx &ctx_;
  const imap_command &cmd_;
  bool uid_form_;
  std::string set_, target_, host_, failure_;
  std::vector<imapmes> copies_;
  std::vector<uint32_t> source_uids_;  // the uids copies_ were made from, in the same order
  uint32_t uid_validity_ = 0;          // the target's
  bool kept_ = false;
};

bool copy_run::fail(uint32_t rc, const char *step, const char *reply) {
  store_text::push_step(rc, step, "imap_copy");
  ZMSTACK_Out(1, nullptr);
  failure_ = reply;
  return false;
}

void copy_run::remove_copies() {
  if (kept_) return;
  for (const auto &c : copies_) {
    zv::remove_file(c.fname());
    zv::remove_file(c.pathname());
  }
  copies_.clear();
  source_uids_.clear();
}

bool copy_run::copy_one(const imapmes &source, gle *target_entry) {
  if (!store_text::exists(source.pathname())) {
    // The code of RFC 5530 tells the client the messages went, not that the COPY is wrong.
    failure_ = "NO [EXPUNGEISSUED] Some of the requested messages no longer exist";
    return false;
  }
  std::string text;
  uint32_t rc = zv::read_file(source.pathname(), text);
  if (rc != 0 || text.empty() || text.size() > 0xFFFFFFFFull)
    return fail(rc ? rc : ZE_STEP_FAILED, "read_file_raw", "NO Error reading message file");
  if (host_.empty() && ZV_FAILED(rc = local_host_name(host_)))
    return fail(rc, "gethostname", "NO Error getting host name");
  imapmes copy;
  copy.set_pathname(new_message_path(target_, host_));
  copy.set_fname(copy.pathname() + ".hdr");
  copy.set_InternalDate(internal_date(source));
  copy.size = static_cast<uint32_t>(text.size());
  copy.flags = source.flags & ~kFlagRecent;  // the copy is new to its mailbox: recent there
  rc = KXCOM_WriteFile(copy.pathname().c_str(), text.data(), copy.size);
  if (ZV_FAILED(rc)) return fail(rc, "KXCOM_WriteFile", "NO Error writing message file");
  imapbox *box = target_entry && target_entry->loaded ? &target_entry->ib : nullptr;
  rc = allocate_uids(target_, box, 1, copy.uid, uid_validity_);
  const char *step = "allocate_uids";
  const char *reply = "NO Error reading mailbox attributes file";
  if (!ZV_FAILED(rc)) {
    rc = write_side_file(copy, step);
    reply = std::string_view(step).rfind("Save", 0) == 0 ? "NO Error saving hdr file"
                                                          : "NO Error writing hdr file";
  }
  if (ZV_FAILED(rc)) {
    zv::remove_file(copy.fname());
    zv::remove_file(copy.pathname());
    return fail(rc, step, reply);
  }
  copies_.push_back(copy);
  source_uids_.push_back(source.uid);
  return true;
}

std::string copy_run::copyuid_code() const {
  if (copies_.empty()) return {};
  std::vector<uint32_t> target_uids;
  for (const auto &c : copies_) target_uids.push_back(c.uid);
  return "[COPYUID " + std::to_string(uid_validity_) + " " + set_text(source_uids_) + " " +
         set_text(target_uids) + "] ";
}

int copy_run::walk(gle *target_entry) {
  uint32_t n = 0;
  for (const auto &m : ctx_.selected->m_messages) {
    ++n;
    int found = 0;
    const int rc = uid_form_ ? in_uid_set(ctx_, cmd_, set_, found, m.uid)
                             : in_sequence_set(ctx_, cmd_, set_, found, n);
    if (rc != 0) return rc;
    if (found && !copy_one(m, target_entry)) return 0;
  }
  return 0;
}

int copy_run::run(const std::string &name) {
  syncmbox_pair locks(target_, ctx_.selected->m_mailbox_folder);
  if (!ctx_.mailbox_selectable(name)) {
    failure_ = "NO Mailbox is not selectable";
    return 0;
  }
  gle::position pos;
  {
    cs_lock guard(&gw::g_cs_glelist);
    pos = gle::find(target_);
  }
  gle *entry = gle_valid(pos) ? &*pos : nullptr;
  const int rc = walk(entry);
  if (rc != 0 || !failure_.empty()) {
    remove_copies();
    return rc;
  }
  if (entry && entry->loaded)
    for (const auto &c : copies_) add_to_shared(entry->ib, c);
  kept_ = true;
  return 0;
}

}  // namespace

int imap_copy(thread_imap_ctx &ctx, const imap_command &cmd) {
  if (ctx.state != kImapSelected) return ctx.bad_state(cmd);
  const bool uid_form = imap_word_equal(cmd.command, "UID");
  const size_t first = first_copy_arg(cmd, uid_form);
  const imap_arg *set = imap_arg_at(cmd, first);
  if (!set) return ctx.reply(cmd, "BAD Need command argument(s)");
  std::string error = check_message_set(set->text, uid_form);
  if (error.empty() && !uid_form)
    error = check_sequence_range(
        set->text, ctx.selected ? static_cast<uint32_t>(ctx.selected->m_messages.size()) : 0);
  if (!error.empty()) return ctx.reply(cmd, error);
  const imap_arg *mailbox = imap_arg_at(cmd, first + 1);
  if (!mailbox) return ctx.reply(cmd, "BAD Specify mailbox name");
  std::string name;
  int rc = 0;
  if (!imap_name_from_client(ctx, cmd, mailbox->text, name, &rc)) return rc;
  RootToSpecial(name);
  if (!ctx.mailbox_exists(name)) return ctx.reply(cmd, "NO [TRYCREATE] No such mailbox");
  if (!ctx.selected || !gle_valid(ctx.selected_pos)) return ctx.reply(cmd, "BAD Internal error");
  copy_run copy(ctx, cmd, uid_form, set->text, ctx.folder_path(name));
  if ((rc = copy.run(name)) != 0) return rc;
  // Both folder locks are released: the updates take the selected folder's lock alone. A copy
  // into the selected mailbox is reported (EXISTS) before the completion.
  if ((rc = ctx.update_selected(cmd)) < 0) return rc;
  if (!copy.failure().empty()) return ctx.reply(cmd, copy.failure());
  return ctx.reply(cmd, "OK " + copy.copyuid_code() +
                           (uid_form ? "UID COPY completed" : "COPY completed"));
}
