// Steps of one IMAP synchronisation of a local folder (SMTPSess::SyncFolderImap).
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "backends/sess/imap_local_copies.h"
#include "backends/sess/imap_sync_pass.h"
#include "backends/sess/smtp_sess.h"

namespace imap_sync {

// Everything one synchronisation works with; lives for the call.
struct sync_run {
  sync_run(SMTPSess &sess, UserParams &user, const smtpfolder &sf, const CfgParams *cfg)
      : sess(sess), user(user), sf(sf), srv(cfg, user, sf, pass, &sess.parked_imap()) {}
  SMTPSess &sess;
  UserParams &user;
  const smtpfolder &sf;
  sync_store::folder_pass pass;
  server_folder srv;
  local_copies local;             // local copies with a server uid
  std::vector<simapfmes> remote;  // the server folder's messages in server order
  bool receipt_folder = false;    // the account's Sent or Deleted: receipts named by hash
  // remote is the server's list as this pass read it (fetched or merged) and is remembered
  // after the pass.
  bool list_to_remember = false;
};

// Marked messages whose local copy has lost \Deleted (a client cleared it): UID STORE -FLAGS
// (\Deleted), and the mark goes. Runs before any EXPUNGE of the pass, so that no message a
// client kept is expunged on the server. 0 or the pushed failure.
uint32_t push_cleared(sync_run &run);
// Tombstones: UID STORE +FLAGS (\Deleted) per server copy, one EXPUNGE, then their files.
uint32_t tombstone_pass(sync_run &run);
// The server uids of the folder's tombstones as they are now: messages a client expunged
// since the tombstone pass, which the next pass deletes on the server.
std::set<std::string> tombstone_ids(sync_run &run);
// Visible (hidden false) or hidden side files into the local list.
uint32_t side_file_pass(sync_run &run, bool hidden);
// The server's list into run.remote: as remembered when the SELECT shows the folder
// unchanged, merged with UID FETCH ... (CHANGEDSINCE) when only its modification sequence
// moved, else FETCH 1:* (FLAGS UID RFC822.SIZE).
uint32_t read_server_list(sync_run &run);
// Keeps the list this pass read for the next one (a cache; a failure is only logged); the
// pass's run.remote goes into it, so this is the pass's last use of that list.
void remember_server_list(sync_run &run);
// Local copies gone from the server lose their side file; a server \Deleted is mirrored.
uint32_t settle_local(sync_run &run);
// Downloads the server's messages that have no local copy. 0 or the last failure.
uint32_t download_new(sync_run &run);

}  // namespace imap_sync
