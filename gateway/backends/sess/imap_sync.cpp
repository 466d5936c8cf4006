// SMTPSess::SyncFolderImap: one local folder of an IMAP account with its server folder.
// Order: local deletions reach the server and are expunged, local-only messages are
// uploaded, hidden and visible messages are settled, then the server's list decides which
// local copies are gone, which are \Deleted, and which messages are new.
// Only \Deleted travels both ways; \Seen, \Answered and \Flagged stay local.
#include "backends/sess/imap_sync.h"

#include "backends/sess/smtp_sess.h"
#include "core/shared/func_trace.h"
#include "core/text/mailbox_names.h"
#include "jlog/jlog.h"
#include "zcom_base.h"
#include "zcom_sock.h"

namespace {

const smtpfolder *server_counterpart(const UserParams &user, const std::string &folder) {
  for (const auto &sf : user.folders)
    if (stricmp_strings(sf.localpath, folder) == 0) return &sf;
  return nullptr;
}

bool is_account_folder(const CfgParams *cfg, const UserParams &user, const std::string &folder,
                       const char *name) {
  if (!cfg) return false;
  return stricmp_strings(folder, cfg->users_folder + user.email + "\\" + name) == 0;
}

// The passes up to the download; 0 to go on, or the result to return.
uint32_t local_then_list(imap_sync::sync_run &run, bool &stop) {
  // The first SELECT checks UIDVALIDITY before any stored uid is used.
  uint32_t rc = run.srv.select(false);
  if (rc) return rc;
  run.srv.marks.load(run.pass.folder, run.srv.state().uidvalidity);
  run.srv.load_uploads();
  if ((rc = imap_sync::push_cleared(run)) != 0) return rc;
  if ((rc = imap_sync::tombstone_pass(run)) != 0) return rc;
  if ((rc = imap_sync::side_file_pass(run, false)) != 0) return rc;
  if ((rc = imap_sync::side_file_pass(run, true)) != 0) return rc;
  if (ZSOCK_GetStop()) return stop = true, 0;
  // A fresh SELECT when this pass sent anything: uploads of this pass are on the list now.
  if ((rc = run.srv.select(true)) != 0) return rc;
  if ((rc = imap_sync::read_server_list(run)) != 0) return rc;
  if (ZSOCK_GetStop()) return stop = true, 0;
  if ((rc = imap_sync::settle_local(run)) != 0) return rc;
  if (ZSOCK_GetStop()) return stop = true, 0;
  return 0;
}

}  // namespace

uint32_t SMTPSess::SyncFolderImap(UserParams &user, const std::string &local_folder) {
  uint32_t result = 0;
  func_trace_ret trace(imap_sync::kFunction, 2, &result);
  const smtpfolder *sf = server_counterpart(user, local_folder);
  if (!sf) {
    jlvl(8, "This folder does not have a server counterpart to syncronize with");
    return result = sync_store::kNotFound;
  }
  imap_sync::sync_run run(*this, user, *sf, cfg);
  result = sync_store::prepare(*this, local_folder, user.email, imap_sync::kFunction, run.pass);
  if (result) return result;
  sync_store::remove_stale_prefetch(run.pass);
  run.receipt_folder = is_account_folder(cfg, user, local_folder, "Sent") ||
                       is_account_folder(cfg, user, local_folder, "Deleted");
  run.pass.receipt_naming = run.receipt_folder;
  bool stop = false;
  result = local_then_list(run, stop);
  if (result || stop) return result;
  result = imap_sync::download_new(run);
  if (ZSOCK_GetStop()) return result;
  if (result == 0) run.srv.uploads_downloaded();
  imap_sync::remember_server_list(run);
  run.srv.cli.leave();  // every command was answered: the BYE is not waited for
  sync_store::orphan_sweep(run.pass);
  return result;
}
