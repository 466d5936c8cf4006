// Filing of a message of the outbound queue into the sender's Sent, Deleted or Drafts
// folder once its submission is over.
//
// The filing folder comes from the configured account and a fixed target, the file name
// from the queued path's last component; nothing is taken from the message. The message
// file and its side file move together or not at all. When they cannot be moved, they stay
// in the outbound folder with the side file renamed to "<name>.eml.hdr.unfiled": kept for
// the person to look at, and no longer a queue entry that the submitter would send again.
#include "core/cfg_params.h"
#include "core/filing/filing_paths.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/func_trace.h"
#include "core/text/date_text.h"
#include "core/worker_threads.h"
#include "fs/file_ops.h"
#include "fs/pending_sync.h"
#include "jlog/jlog.h"
#include "store/imap_store.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

constexpr size_t kMaxConfPath = 260;

// Takes the queued pair out of the queue without losing it.
void park_queued(const std::string &queued_message) {
  const std::string side = queued_message + ".hdr";
  const uint32_t rc = zv::rename_no_replace(side, side + ".unfiled");
  if (rc != 0)
    jlvl(1, "Could not take %s out of the queue: 0x%X", side.c_str(), static_cast<unsigned>(rc));
  else
    jlvl(1, "Left in the outbound folder as %s.unfiled", side.c_str());
}

// Moves the message file and then its side file; on a failure of the second move the first
// is undone, so the pair is either moved whole or still queued.
uint32_t move_pair(const std::string &from, const std::string &to) {
  uint32_t rc = zv::rename_no_replace(from, to);
  if (rc != 0) return rc;
  rc = zv::rename_no_replace(from + ".hdr", to + ".hdr");
  if (rc != 0 && zv::rename_no_replace(to, from) != 0)
    jlvl(1, "Could not move %s back", to.c_str());
  return rc;
}

// Writes the filed side file's store keys into record; false after a failure (traced).
// Without a uid (its allocation failed) the uid key is left out; loading the folder gives
// the message one.
bool write_filed_side_file(const std::string &side_file, bool draft, bool have_uid, imapmes &record,
                           zv::PendingSync *pending) {
  conf_file cf(side_file.c_str());
  if (ZV_FAILED(static_cast<uint32_t>(cf.status))) {
    jlvl(1, "Failed to open %s", side_file.c_str());
    return false;
  }
  if (ZV_FAILED(side_file::put_pathname(cf, record.pathname))) {
    jlvl(1, "ui.PutString(pathname) failed");
    return false;
  }
  if (ZV_FAILED(side_file::put_internal_date(cf, record.InternalDate))) {
    jlvl(1, "ui.PutString(InternalDate) failed");
    return false;
  }
  if (have_uid && ZV_FAILED(side_file::put_uid(cf, record.uid))) {
    jlvl(1, "ui.PutULONG(uid) failed");
    return false;
  }
  if (ZV_FAILED(side_file::get_size(cf, &record.size))) {
    jlvl(1, "ui.GetULONG(size) failed");
    return false;
  }
  uint32_t flags = 0;
  if (ZV_FAILED(side_file::get_flags(cf, &flags))) {
    flags = 0;
    ZMSTACK_Clear(1);
  }
  flags |= kFlagRecent;
  if (draft) flags |= kFlagDraft;
  jlvl(4, "im.flags: %d", static_cast<int>(flags));
  if (ZV_FAILED(side_file::put_flags(cf, flags))) {
    jlvl(1, "ui.PutULONG(flags) failed");
    return false;
  }
  record.flags = flags;
  const uint32_t rc = pending ? cf.SaveNoSync() : cf.Save();
  if (ZV_FAILED(rc)) {
    jlvl(1, "cf.Save error: 0x%X", static_cast<unsigned>(rc));
    return false;
  }
  if (pending) pending->add_file(side_file);
  return true;
}

}  // namespace

void CSession::FromOutToFolder(const std::string &target, const std::string &queued_message,
                               const std::string &sender, zv::PendingSync *pending) {
  func_trace_line trace("CSession::FromOutToFolder", 1);
  const std::string account = filing::account_address(cfg, sender);
  const std::string name = filing::file_name_of(queued_message);
  if (!cfg || account.empty() || !filing::filing_target(target) || !filing::safe_component(name)) {
    jlvl(1, "No filing folder for sender %s, target %s, file %s", sender.c_str(), target.c_str(),
         name.c_str());
    park_queued(queued_message);
    trace.set_line(__LINE__);
    return;
  }
  const std::string folder = cfg->users_folder + account + target;
  imapmes record;
  record.pathname = folder + "/" + name;
  record.fname = record.pathname + ".hdr";
  jlvl(1, "Destination file name: %s", record.pathname.c_str());
  if (record.fname.size() >= kMaxConfPath) {
    jlvl(1, "Destination path too long: %s", record.fname.c_str());
    park_queued(queued_message);
    trace.set_line(__LINE__);
    return;
  }

  syncmbox lock(folder);
  const uint32_t moved = move_pair(queued_message, record.pathname);
  if (moved != 0) {
    jlvl(1, "Could not move %s to %s: 0x%X", queued_message.c_str(), record.pathname.c_str(),
         static_cast<unsigned>(moved));
    park_queued(queued_message);
    trace.set_line(__LINE__);
    return;
  }
  // The pair has left the queue: that change is flushed with the filed files.
  if (pending) pending->add_folder(filing::folder_of(queued_message));
  gle &entry = lock.entry();
  uint32_t uidv = 0;
  const uint32_t alloc =
      allocate_uids(folder, entry.loaded == 1 ? &entry.ib : nullptr, 1, record.uid, uidv, pending);
  if (ZV_FAILED(alloc)) jlvl(1, "ui.GetULONG(nuid) failed");
  record.InternalDate = imap_date_now();
  const bool written =
      write_filed_side_file(record.fname, target == "/Drafts", !ZV_FAILED(alloc), record, pending);
  if (ZV_FAILED(alloc) || !written) {
    gw::AddToSynclist(folder);
    trace.set_line(__LINE__);
    return;
  }
  if (entry.loaded == 1) entry.ib.add_new(record);
  trace.set_line(__LINE__);
}
