// One IMAP synchronisation of a local folder: the server connection with its folder, and the
// local entry (`limapfmes`) whose construction carries one message's local change to the
// server. Used only by the IMAP synchroniser's files.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/imapcli.h"
#include "backends/sess/imap_deleted_marks.h"
#include "backends/sess/imap_parking.h"
#include "backends/sess/imap_sent_copies.h"
#include "backends/sess/imap_server_list.h"
#include "backends/sess/imap_upload_facts.h"
#include "backends/sess/sync_store.h"
#include "core/cfg_params.h"
#include "fs/pending_sync.h"

namespace imap_sync {

constexpr const char *kFunction = "SMTPSess::SyncFolderImap";
constexpr const char *kEntryFunction = "limapfmes C-tor";
// The client's completion without untagged data: the command was answered "OK" alone.
constexpr uint32_t kOkAlone = 0xE0640002u;

// 1 to 10 decimal digits: the only identifier text that goes into a UID command.
bool is_uid_text(const std::string &text);

// The server side of one synchronisation. The client is started and the folder selected
// when first needed; the first SELECT of the pass compares the folder's UIDVALIDITY with the
// one remembered in the local folder's attr file and, when it changed, matches the local
// copies with the server's messages again before any identifier is used.
class server_folder {
 public:
  // lot: where a logged-in connection of the account may wait (null: always a new one).
  server_folder(const CfgParams *cfg, UserParams &user, const smtpfolder &sf,
                sync_store::folder_pass &pass, imap_parking::lot *lot);

  // 0 or the pushed failure (step "imapcli.start").
  uint32_t ensure_started();
  // SELECT of the server folder (again: anew, unless no command went to the server since
  // the last one). 0 or the pushed failure.
  uint32_t select(bool again);
  bool selected() const { return selected_; }
  bool started() const { return started_; }
  uint32_t exists() const { return exists_; }
  const CfgParams *cfg() const { return cfg_; }
  const std::string &local_folder() const { return pass_.folder; }
  // What the last SELECT answer showed of the folder.
  const folder_state &state() const { return state_; }
  // Which server folder this is, for a remembered list: a CRC of server, login and mailbox
  // name (not the port: the same folder may be reached through another).
  uint32_t owner();
  // The server's mailbox name for SELECT and APPEND; 0 or the conversion's status (pushed
  // with step "host_to_utf7m" when push is set).
  int32_t mailbox(std::string &out, bool push);

  // UID STORE <uid> +FLAGS (\Deleted). A tagged OK alone (the message is already gone)
  // counts as success. 0 or the pushed failure (step "imapcli.uid").
  uint32_t store_deleted(const std::string &uid);
  // A local \Deleted to store on the server by store_marked_deleted; its mark is set.
  void deleted_to_store(const std::string &uid) { deleted_to_store_.push_back(uid); }
  // Makes the marks durable (one write for the pass), then stores each local \Deleted noted
  // since the last call. 0 or the pushed failure (step "deleted.lst" for the marks).
  uint32_t store_marked_deleted();
  // UID STORE <uid> -FLAGS (\Deleted): a client cleared the flag locally. As store_deleted.
  uint32_t store_undeleted(const std::string &uid);
  // EXPUNGE, then CLOSE; a tagged OK alone is success. 0 or the pushed failure.
  uint32_t expunge_and_close();
  // "<uidvalidity> <uidnext>" as the last SELECT showed them, the uidnext raised by the number
  // of messages this pass's APPENDs stored since, noted with an upload before its APPEND:
  // whatever the server stores from then on has that uid or a later one, and the uploads
  // before it are not counted in front of it. Empty when the server did not tell both.
  std::string upload_from() const;
  // Whether this upload is already in the server folder (the upload of a run that was killed
  // before it could keep the server's uid): a message of the same text, CRs aside, that no
  // local side file names and that no upload of this pass kept. from: what upload_from gave
  // before the APPEND; under this folder's UIDVALIDITY only uids from its uidnext on are
  // compared, oldest first, so later arrivals of the same size never hide the copy. Without
  // it, the newest messages of the size. uid: the first such one found.
  // A copy another local message names is that message's, so a second copy still goes up;
  // such copies are passed over without being counted among those compared.
  bool already_uploaded(const std::string &text, const std::string &from, std::string &uid);
  // APPEND; 0 or the client's code. uid: the server's uid of the stored message when the
  // server told it ([APPENDUID]) under the folder's UIDVALIDITY, else empty.
  uint32_t append(const std::string &flags, const std::string &date, const std::string &text,
                  std::string &uid);

  // A local message waiting to go up with others in one APPEND.
  struct upload {
    std::string side;  // its side file
    std::string eml;
    std::string flags;
    std::string date;
    std::string text;
    uint32_t flag_bits = 0;  // the side file's flags that flags names
    std::string uid;         // set by append_gathered: the server's uid, when it told it
  };
  // Whether uploads are gathered into one APPEND: the started client's server announced
  // MULTIAPPEND.
  bool gathers_uploads() const { return started_ && cli.multiappend(); }
  // Whether the upload of a local message of this size would lose it: the started client's
  // server announced no UIDPLUS, so the local copy would go and the server's come back by
  // download, which skips a message over the size limit.
  bool upload_would_not_come_back(size_t size) const;
  // Adds an upload whose side file notes it (saved without a sync: noted_side_file).
  void gather(upload u);
  void noted_side_file(const std::string &side) { notes_.add_file(side); }
  // The gathered uploads reached the pass's batch limits (count or bytes).
  bool gathered_full() const;
  // Sends the gathered uploads in one APPEND after making their notes durable; they are
  // moved to sent, each with its server uid when the server told them all. 0, or the
  // client's code (kServerError: the server refused the whole command, which stored none of
  // them).
  uint32_t append_gathered(std::vector<upload> &sent);

  // The local message eml went up as server uid (empty: the server did not tell it): kept as
  // that message's local copy (sync_store::adopt_upload, side and crflags as it sets them),
  // marked when flag_bits carry \Deleted, and passed over by the download. false, nothing
  // changed, when it cannot be: the download of the pass then brings the server's copy.
  bool keep_upload(const std::string &eml, const std::string &uid, uint32_t flag_bits,
                   std::string &side, uint32_t &crflags);
  // Server messages whose local copy is a message that went up in this pass.
  bool was_adopted(const std::string &uid) const { return adopted_.count(uid) != 0; }

  // What a local message had when it went up: the download of its server copy (the same
  // bytes under a new uid) keeps its flags and its date, which the copy would otherwise take
  // from the download. Kept on disk before the caller removes the local message, so that a
  // pass cut before its download leaves them to the next pass (imap_upload_facts.h).
  using uploaded_facts = imap_sync::uploaded_facts;
  void remember_upload(const std::string &text, uint32_t flags, const std::string &date);
  // The facts of an upload (of this pass or of one cut before its download) with exactly this
  // text, else null.
  const uploaded_facts *uploaded_copy(std::string_view text) const;
  // Takes the facts an earlier pass kept (at the start of a pass).
  void load_uploads();
  // The pass downloaded what was new on the server: the kept facts have served.
  void uploads_downloaded();

 private:
  bool taken_over_ = false;              // the connection was taken over, logged in
  imap_parking::selected_ahead ahead_;   // what it selected before it was taken over
  std::unique_ptr<zvcli::IMAPCLI> own_;  // before cli, which refers to it

 public:
  zvcli::IMAPCLI &cli;
  // The folder's \Deleted marks (loaded after the first SELECT of the pass).
  deleted_marks marks;
  // Sent: what the gateway sent, for the copies a client stores there.
  sent_message_ids sent_ids;

 private:
  uint32_t check_uidvalidity(const std::vector<std::string> &untagged);
  // The uids the last APPEND's completion gave for count messages, when its UIDVALIDITY is
  // the folder's; else empty.
  std::vector<std::string> appended_uids(size_t count) const;
  // Whether a local side file of the folder names uid (read once, on first need).
  bool claimed(const std::string &uid);

  std::vector<std::string> deleted_to_store_;  // uids, each with its mark set
  const CfgParams *cfg_;
  const UserParams &user_;
  const smtpfolder &sf_;
  sync_store::folder_pass &pass_;
  bool started_ = false;
  bool selected_ = false;
  uint32_t selected_at_ = 0;  // the client's tag counter right after the last SELECT
  bool uidv_checked_ = false;
  uint32_t exists_ = 0xFFFFFFFF;
  folder_state state_;
  // Messages the APPENDs since the last SELECT stored (see upload_from).
  uint64_t appended_since_select_ = 0;
  std::set<std::string> adopted_;
  std::set<std::string> claimed_;
  bool claimed_read_ = false;
  std::vector<upload> gathered_;
  uint64_t gathered_bytes_ = 0;
  // By text length and a 64-bit hash of the text; a hash shared by two uploads keeps neither
  // (nothing is guessed).
  upload_facts uploads_;
  bool uploads_kept_ = false;  // the folder's facts file may exist
  uint64_t uploads_end_ = 0;   // its length: where the next upload's line goes
  zv::PendingSync notes_;      // side files noting a gathered upload
};

// SELECT of a server folder (its name as the server lists it) as a folder pass sends it, ahead
// of the pass, on a connection to be parked for it: out gets the command and the answer (left
// empty when the SELECT failed, which is then off the error stacks). 0 or the client's code.
uint32_t select_ahead(zvcli::IMAPCLI &cli, const std::string &srvname,
                      imap_parking::selected_ahead &out);
// The UIDVALIDITY of a SELECT response, 0 when absent.
uint32_t parse_uidvalidity(const std::vector<std::string> &untagged);
// The header block of a message (up to the empty line), CRs removed.
std::string header_key(const std::string &text);
// Matches the folder's local copies with the server's messages again after a UIDVALIDITY
// change: a copy whose size and header equal a server message's gets that message's uid;
// one without a match loses its identifier and is uploaded again. 0 or the pushed failure.
uint32_t rematch_local_copies(server_folder &srv, sync_store::folder_pass &pass);
// Remembered UIDVALIDITY of the folder (attr [sync] uidvalidity), 0 when none.
uint32_t remembered_uidvalidity(const std::string &folder);
uint32_t remember_uidvalidity(const std::string &folder, uint32_t value);

}  // namespace imap_sync

// A local message of an IMAP folder. Building it settles the message's local change with the
// server (see imap_local_pass.cpp); the caller holds the folder's lock.
class limapfmes : public lsyncfmes {
 public:
  limapfmes(const smtpfolder &sf, const std::string &path, imap_sync::server_folder &srv,
            int erased);
  // Files to delete once the server has expunged the message (tombstones with a server
  // copy): a run killed before the EXPUNGE finds the tombstone again.
  std::vector<std::string> after_expunge;

 private:
  void tombstone_with_id(conf_file &cf, imap_sync::server_folder &srv);
  void flagged_with_id(conf_file &cf, imap_sync::server_folder &srv);
  void without_id(conf_file &cf, const smtpfolder &sf, imap_sync::server_folder &srv, int erased);
  void upload(conf_file &cf, const std::string &eml, imap_sync::server_folder &srv);
  // The server holds the message now (under uid when it told it): the message stays as the
  // local copy of uid, or, when that cannot be, is removed and comes back with the download.
  void went_up(imap_sync::server_folder &srv, const std::string &eml, const std::string &text,
               const std::string &uid, uint32_t flags, const std::string &date);
};
