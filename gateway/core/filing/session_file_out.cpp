// Filing of a message of the outbound queue into the sender's Sent, Deleted or Drafts
// folder once its submission is over.
//
// The filing folder comes from the configured account and a fixed target, the file name
// from the queued path's last component; nothing is taken from the message. When the pair
// cannot be filed it stays in the outbound folder with the side file renamed to
// "<name>.eml.hdr.unfiled": kept for the person to look at, and no longer a queue entry that
// the submitter would send again.
//
// A kill at any step leaves the message either still queued whole or filed whole: the filed
// side file is written under a staging name (straight, a name no reader takes), the message file
// gets its second name in the folder, the staged side file is renamed into place (the message is
// filed), and only then do the queued names go; in a pass that flushes its filings once, only
// after that flush, since a power loss can leave a side file renamed into place without its
// text. A pass that finds a queued message already filed (the same file under both names) just
// removes the queued names, after writing the filed side file again if it is not whole
// (QueuedAlreadyFiled).
#include "core/cfg_params.h"
#include "core/filing/filing_paths.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/func_trace.h"
#include "core/text/date_text.h"
#include "core/worker_threads.h"
#include "fs/file_ops.h"
#include "fs/pending_sync.h"
#include "fs/spare_files.h"
#include "jlog/jlog.h"
#include "store/imap_store.h"
#include "store/outbound_queue.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"
#include "zcom_conf.h"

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

constexpr char kStaged[] = ".prefetch";  // a name the store never lists

// Writes cf's text as the staged side file at path. The staging name is never listed and
// only a rename puts the file in place, so it is written straight, without a temporary file
// of its own: a kill in the middle leaves a cut staged file, which the next filing of the
// message replaces. With pending the file's sync is owed to the pass, else it is flushed
// before the rename.
bool write_staged(const conf_file &cf, const std::string &path, zv::PendingSync *pending) {
  std::string text;
  uint32_t rc = cf.Assemble(text);
  if (ZV_FAILED(rc)) {
    jlvl(1, "cf.Assemble error: 0x%X", static_cast<unsigned>(rc));
    return false;
  }
  zv::remove_file(path);  // a staged file of an interrupted filing
  rc = pending ? zv::create_new_file_deferred(path, text) : zv::create_new_file(path, text);
  if (rc != 0) {
    jlvl(1, "Could not write %s: 0x%X", path.c_str(), static_cast<unsigned>(rc));
    return false;
  }
  return true;
}

// The store keys of the filed side file put into cf, which is then written as path.
bool put_filed_keys(conf_file &cf, const std::string &path, bool draft, bool have_uid,
                    imapmes &record, zv::PendingSync *pending) {
  if (ZV_FAILED(side_file::put_pathname(cf, record.pathname()))) {
    jlvl(1, "ui.PutString(pathname) failed");
    return false;
  }
  if (ZV_FAILED(side_file::put_internal_date(cf, record.InternalDate()))) {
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
  return write_staged(cf, path, pending);
}

// Writes the filed side file (the queued one with the store keys) as path, whole; false
// after a failure (traced). Without a uid (its allocation failed) the uid key is left out;
// loading the folder gives the message one.
bool write_filed_side_file(const std::string &queued_side, const std::string &path, bool draft,
                           bool have_uid, imapmes &record, zv::PendingSync *pending) {
  conf_file cf(queued_side.c_str());
  if (ZV_FAILED(static_cast<uint32_t>(cf.status))) {
    jlvl(1, "Failed to open %s", queued_side.c_str());
    return false;
  }
  outbound::drop_queue_check(cf);  // the filed side file is written whole by its rename
  const bool written = put_filed_keys(cf, path, draft, have_uid, record, pending);
  cf.modified = 0;  // the queued side file stays as it is
  return written;
}

}  // namespace

bool CSession::FromOutToFolder(const std::string &target, const std::string &queued_message,
                               const std::string &sender, zv::PendingSync *pending) {
  func_trace_line trace("CSession::FromOutToFolder", 1);
  const std::string account = filing::account_address(cfg, sender);
  const std::string name = filing::file_name_of(queued_message);
  if (!cfg || account.empty() || !filing::filing_target(target) || !filing::safe_component(name)) {
    jlvl(1, "No filing folder for sender %s, target %s, file %s", sender.c_str(), target.c_str(),
         name.c_str());
    park_queued(queued_message);
    trace.set_line(__LINE__);
    return false;
  }
  const std::string folder = cfg->users_folder + account + target;
  imapmes record;
  record.set_pathname(folder + "/" + name);
  record.set_fname(record.pathname() + ".hdr");
  jlvl(1, "Destination file name: %s", record.pathname().c_str());
  if (record.fname().size() >= kMaxConfPath) {
    jlvl(1, "Destination path too long: %s", record.fname().c_str());
    park_queued(queued_message);
    trace.set_line(__LINE__);
    return false;
  }

  // The filed side file and the attr file's replacement (written by the configuration
  // layer) take spares made ahead of need.
  zv::keep_spares(folder, cfg->spare_workshop());
  ZCONF_KeepSpares(folder.c_str(), cfg->spare_workshop().c_str());
  syncmbox lock(folder);
  gle &entry = lock.entry();
  uint32_t uidv = 0;
  const uint32_t alloc =
      allocate_uids(folder, entry.loaded == 1 ? &entry.ib : nullptr, 1, record.uid, uidv, pending);
  if (ZV_FAILED(alloc)) jlvl(1, "ui.GetULONG(nuid) failed");
  record.set_InternalDate(imap_date_now());
  const std::string queued_side = queued_message + ".hdr";
  const std::string staged = record.fname() + kStaged;
  if (!write_filed_side_file(queued_side, staged, target == "/Drafts", !ZV_FAILED(alloc), record,
                             pending)) {
    zv::remove_file(staged);
    park_queued(queued_message);
    trace.set_line(__LINE__);
    return false;
  }
  uint32_t rc = zv::link_or_same(queued_message, record.pathname());
  // A side file of that name that is not this message's is never replaced.
  if (rc == 0) rc = zv::rename_no_replace(staged, record.fname());
  if (rc != 0) {
    jlvl(1, "Could not file %s as %s: 0x%X", queued_message.c_str(), record.pathname().c_str(),
         static_cast<unsigned>(rc));
    zv::remove_file(staged);
    if (zv::same_file(queued_message, record.pathname())) zv::remove_file(record.pathname());
    park_queued(queued_message);
    trace.set_line(__LINE__);
    return false;
  }
  // Filed: the queued names go, the side file first so that the queue never lists a
  // message whose file is gone; with pending once the filed side file is on disk.
  if (pending) {
    pending->add_file(record.fname());
    pending->add_removal(queued_side);
    pending->add_removal(queued_message);
  } else {
    zv::remove_or_keep(queued_side);
    zv::remove_file(queued_message);
  }
  if (ZV_FAILED(alloc)) {  // filed without a uid: loading the folder gives it one
    gw::AddToSynclist(folder);
    trace.set_line(__LINE__);
    return true;
  }
  if (entry.loaded == 1) entry.ib.add_new(record);
  trace.set_line(__LINE__);
  return true;
}

namespace {

// True when the filed side file names its message: written whole, not cut or emptied by a
// power loss after its rename.
bool filed_side_file_whole(const std::string &side) {
  conf_file cf(side.c_str());
  std::string pathname;
  const bool whole = !ZV_FAILED(static_cast<uint32_t>(cf.status)) &&
                     !ZV_FAILED(side_file::get_pathname(cf, pathname)) && !pathname.empty();
  if (!whole) ZMSTACK_Clear(1);
  return whole;
}

}  // namespace

bool CSession::QueuedAlreadyFiled(const std::string &queued_message, const std::string &sender) {
  const std::string account = filing::account_address(cfg, sender);
  const std::string name = filing::file_name_of(queued_message);
  if (!cfg || account.empty() || !filing::safe_component(name)) return false;
  for (const char *target : {"/Sent", "/Deleted", "/Drafts"}) {
    const std::string filed = cfg->users_folder + account + target + "/" + name;
    struct ::stat st;
    if (!zv::same_file(queued_message, filed) || !zv::stat_path(filed + ".hdr", st)) continue;
    if (!filed_side_file_whole(filed + ".hdr")) {
      // Sent already; the filing's side file was lost: filed again, durably, not sent again.
      jlvl(1, "Filed as %s without a whole side file; filed again", filed.c_str());
      zv::remove_file(filed + ".hdr");
      FromOutToFolder(target, queued_message, sender);
      return true;
    }
    jlvl(1, "Already filed as %s; taken out of the queue", filed.c_str());
    zv::remove_or_keep(queued_message + ".hdr");
    zv::remove_file(queued_message);
    return true;
  }
  return false;
}
