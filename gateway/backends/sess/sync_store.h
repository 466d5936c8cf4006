// Store rules of a synchronised mailbox folder, shared by the POP3 and IMAP synchronisers:
// local and remote message entries, the matching of the two, the hide and restore rules,
// the storing of a downloaded message, the sweep of message files without side file and the
// removal of downloads left over by an interrupted run.
//
// Files of one message in a synchronised folder:
//   <name>.eml            the message as received, byte for byte
//   <name>.eml.hdr        visible side file (listed to the mail client)
//   <name>.eml.hdr.hid    hidden side file (kept, not listed)
//   <name>.eml.hdr.dlt    tombstone: expunged by the mail client, not yet settled
//   <name>.prefetch       a download that is not yet stored
// A message file is always in place before a side file names it, so a run killed at any
// point leaves either a complete message with its side file, or files that the next pass
// removes (a .prefetch, or an .eml without side file) and downloads again.
//
// Locking: every step that reads or changes a message's files or the folder's mailbox holds
// the folder's lock (taken per message); the registry lock is held only for the lookup.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_batch.h"
#include "fs/folder_listing.h"
#include "store/folder_scan.h"
#include "store/imap_store.h"

class CSession;
class conf_file;
class cryptoctx;

namespace sync_store {

// Results used by the synchronisers.
constexpr uint32_t kNotFound = 1168;  // nothing to do / file already gone (success)
constexpr uint32_t kStepFailed = 0xE0640002u;
constexpr uint32_t kFreeText = 0xE0640009u;
constexpr uint32_t kInfoText = 0x20640005u;

// Input rule bits of [TmrSmime] InputMessageFlags that the hide and restore rules read.
constexpr uint32_t kInputHideUnencrypted = 0x2;
constexpr uint32_t kInputHideUnsigned = 0x8;
// Protection flags (crflags).
constexpr uint32_t kCrEncrypted = 0x1;
constexpr uint32_t kCrSigned = 0x2;

// A configuration call's result as success (0) or failure: the configuration layer also
// answers with informational codes on success.
inline uint32_t conf_rc(uint32_t rc) { return (rc & 0x80000000u) ? rc : 0; }

}  // namespace sync_store

// A local message of a synchronised folder, read from one side file.
struct lsyncfmes {
  int32_t status = 0;     // negative: unusable, the synchronisation ends with it
  uint32_t size = 0;      // [Message] size
  std::string m_sUid;     // [Message] entryid; empty when there is no server copy
  std::string fname;      // the side file that was read
  int32_t m_bErased = 0;  // 1: tombstone, or reading it removed the local message
  uint32_t crflags = 0;   // [Message] crflags, 0 when missing

  // The entry of a side file whose server copy is known and that has nothing to settle.
  static lsyncfmes settled(std::string path, uint32_t size, const std::string &entryid,
                           uint32_t crflags) {
    lsyncfmes entry;
    entry.size = size;
    entry.m_sUid = entryid;
    entry.fname = std::move(path);
    entry.crflags = crflags;
    return entry;
  }
};

// A message the server lists.
struct ssyncfmes {
  int32_t status = 0;
  int32_t size = 0;
  std::string m_sUid;
};
struct spop3fmes : ssyncfmes {};
// m_ulFlags: 16 when the server reports \Deleted, plus 32 for \Draft.
struct simapfmes : ssyncfmes {
  uint32_t m_ulFlags = 0;
};

// Two entries denote the same message when their identifiers are equal byte for byte.
bool SameUid(const std::string &a, const std::string &b);
template <class A, class B>
bool SameUid(const A &a, const B &b) {
  return SameUid(a.m_sUid, b.m_sUid);
}

namespace sync_store {

// What one synchronisation of a folder works with.
struct folder_pass {
  CSession *sess = nullptr;
  std::string folder;           // the local folder path
  std::string email;            // the account
  const char *function = "";    // synchroniser's name in error entries
  gle::position pos{};          // the folder's registry entry
  cryptoctx *crypto = nullptr;  // the account's crypto context, or null
  uint32_t input_flags = 0;     // [TmrSmime] InputMessageFlags, read afresh
  // The user's own drafts: the input rules hide none of them (they carry no protection).
  bool keep_visible = false;
  // Downloads are named by their receipt hash (the Sent and Deleted folders of an account).
  bool receipt_naming = false;
  // The folder's names, listed once and shared by the steps of the pass (see current_names).
  zv::folder_listing listing;
  // What the store load saw of the folder's visible side files, while the listing (then
  // the load's) proves the folder unchanged since (see load_facts); they name their files by
  // places in that listing, so they are dropped before it is read again.
  std::vector<folder_scan::side> load_sides;
  std::recursive_mutex &lock() { return pos->cs(); }
};

// The folder's names as they are now (sorted): the pass's listing while the folder provably
// has had no entry added, removed or renamed since it was taken, else the folder listed
// again, so a step sees what an earlier step (or anyone else) changed. Empty when the folder
// cannot be listed.
const zv::name_list &current_names(folder_pass &pass);
// stat of a name of the folder, relative to the listing's handle when there is one.
bool stat_name(const folder_pass &pass, const std::string &name, struct ::stat &st);
// The facts of the visible side file name as the store load found them, when the folder has
// provably had no entry added, removed or renamed since that load (as of the last
// current_names), else null: the caller then stats and reads the file.
const folder_scan::side *load_facts(const folder_pass &pass, std::string_view name);

// Registry lookup (step "mbox_found"), crypto context, input flags (step "GetInputFlags").
// 0 or the pushed failure.
uint32_t prepare(CSession &sess, const std::string &folder, const std::string &email,
                 const char *function, folder_pass &pass);

// Reads the part of a side file that both entry kinds share (fname, crflags, size, entryid)
// into entry from cf, the side file opened by the caller (conf_file(path)), which then reads
// its own keys from it. has_entryid tells
// whether [Message] entryid was there. entry_function names the entry in error entries
// ("lpop3fmes C-tor" or "limapfmes C-tor"). Returns entry.status.
int32_t read_side_common(lsyncfmes &entry, conf_file &cf, const std::string &path,
                         const char *entry_function, bool &has_entryid);

// Whether the hide rule hides a message of this pass with these protection flags (its side
// file not a tombstone).
bool hide_rule_applies(const folder_pass &pass, uint32_t crflags);
// Hide rule for an entry read from a visible side file (the caller holds the folder lock):
// true when the message was hidden (side file renamed to .hid, record removed).
bool apply_hide_rule(folder_pass &pass, const lsyncfmes &entry);
// Whether a message with these protection flags is to be hidden under the input flags.
bool input_flags_hide(uint32_t crflags, uint32_t input_flags);
// Restore rule for an entry read from a hidden side file (the caller holds the folder lock):
// 0, or the pushed failure of restore_message.
uint32_t apply_restore_rule(folder_pass &pass, const lsyncfmes &entry);

// How a download was stored.
enum class store_outcome {
  kStored,       // files in place (visible, hidden or tombstone as classified)
  kWriteFailed,  // the .prefetch file could not be written
  kFailed,       // a later step failed; nothing of the message is left behind
};

// Stores one downloaded message: text and length, the server's identifier (entryid), the
// flags for the side file, and whether the file name carries the receipt hash (receipt
// folders of an IMAP account). 0 or the failure (pushed with pass.function).
// A batch of one (see download_batch).
uint32_t store_download(folder_pass &pass, const char *text, uint32_t length,
                        const std::string &remote_id, uint32_t flags, bool receipt_naming,
                        store_outcome &outcome);

// Downloads of one pass stored together. add() writes each message to its .prefetch file
// as it arrives and examines it (one parse: side-file kind, protection flags, date, receipt
// hash); commit() then, under the folder lock, takes the uids of the whole batch with one
// write of the attr file, writes every side file whole under a .prefetch name, flushes all
// files of the batch in one sweep, renames each message file and then its side file into
// place, flushes the folder, and only then lists the visible messages in the mailbox.
// A run killed before a message's side file is in place leaves .prefetch files (removed at
// the next pass start) or a message file without side file (removed by the orphan sweep):
// the message is downloaded again, never listed twice. Destroying a batch removes what was
// added and not committed.
class download_batch {
 public:
  explicit download_batch(folder_pass &pass);
  ~download_batch();
  download_batch(const download_batch &) = delete;
  download_batch &operator=(const download_batch &) = delete;

  // 0 or the failure (pushed); outcome kWriteFailed when the .prefetch could not be written.
  // archived: the side file gets archived = 1 (the server copy carries the mark). date: the
  // internal date to keep when given and not empty (else the message's own date, or now).
  uint32_t add(const char *text, uint32_t length, const std::string &remote_id, uint32_t flags,
               bool receipt_naming, store_outcome &outcome, bool archived = false,
               const std::string *date = nullptr);
  // 0 or the failure (pushed); on failure nothing of the batch is listed and its files go.
  uint32_t commit();
  std::size_t size() const;
  // The side file (its path) the last stored add() chose: commit() places it under this name.
  const std::string &last_side() const;

  struct item;

 private:
  void discard();
  uint32_t place(uint32_t first_uid);
  void record_placed(std::size_t placed);

  folder_pass &pass_;
  std::vector<item> items_;
  zv::file_batch files_;
};

// A local message that went up to the server, made the local copy of the server's message
// remote_id as its download would have stored it: its side file (the visible one, the
// hidden one, or the tombstone a client's EXPUNGE made of it meanwhile) gets the entry id,
// and the protection flags and the archive mark a download writes when it has none (taken
// from the message file as it is now), and loses its upload note; the message keeps its
// file, its uid, its flags and its internal date, so a client sees no change. The caller
// holds the folder lock.
// 0 with side set to the side file written and crflags to its protection flags; kNotFound
// (nothing changed) when no side file of eml is left, or in a folder whose downloads are
// named by their receipt hash for a message that carries one (sent receipts are found by
// that name: it goes the download's way); or the pushed failure of the read or the save.
uint32_t adopt_upload(folder_pass &pass, const std::string &eml, const std::string &remote_id,
                      std::string &side, uint32_t &crflags);

// Deletes every <folder>/*.eml that has neither <file>.hdr nor <file>.hdr.hid, with its
// mailbox record; run at the end of a pass that reached the server.
void orphan_sweep(folder_pass &pass);

// Deletes downloads left over by an interrupted run (<folder>/*.prefetch and their
// temporary files); run at the start of a pass. Returns the number removed.
uint32_t remove_stale_prefetch(folder_pass &pass);

// Pushes (code, step, function) as 0xE0640002 on error stack 1.
void push_step(uint32_t code, const char *step, const char *function);
// Writes a notice into the event log at once (pushed as information and flushed).
void event_notice(const std::string &text);

// Path checks for names that come from outside (server folder names, header hashes): no
// separators, no NUL or control bytes, not "." or "..", not empty.
bool safe_component(const std::string &name);
// Every "/"-separated component of a relative name passes safe_component.
bool safe_relative_path(const std::string &name);
// Hex digits only, not empty.
bool safe_hex(const std::string &text);

}  // namespace sync_store
