// Parts of the MAPI folder synchronisation (MAPISess::SyncFolder): one run over a local
// folder and its MAPI folder, the local messages written into the store, the tombstones
// carried to the store, the archived mark mirrored, and store messages turned into MIME.
// Every function here runs under the session lock; those that touch a message's files take
// the folder's lock themselves.
#pragma once
#include <cstdint>
#include <string>

#include "backends/mapi/mpfolder.h"
#include "backends/sess/sync_store.h"

class MAPISess;

namespace mapisync {

constexpr char kOp[] = "MAPISess::SyncFolder";
constexpr uint32_t kStepFailed = 0xE0640002u;
// A message that could not be converted (either way): skipped this run, tried again at the
// next; an event-log line names it. Not a failure of the run.
constexpr uint32_t kSkipped = 1;

// One run over one folder.
struct run {
  MAPISess &sess;
  const mapiwrap::mpfolder &record;
  sync_store::folder_pass pass;
  bool sent = false;  // the record's path is "Sent"
};

// Writes the local message of side_path (a side file without entryid) into the record's
// folder and keeps the store message's entry id (raw bytes into id) in the side file. The
// side file gets a mark first, and the store message carries it, so a run killed between
// the store's save and the side file's finds the message by its mark instead of writing it
// twice. 0, kSkipped (the message cannot be converted), or the failure (recorded).
uint32_t write_local_message(run &r, const std::string &side_path, std::string &id);

// Deletes the store message of a tombstone (side_path, a ".dlt" side file) and then the
// side file; a tombstone without entryid only loses its side file. 0 or the failure.
uint32_t settle_tombstone(run &r, const std::string &side_path);

// Sets the archived mark on the store message of id (raw bytes) unless it carries it; the
// outcome is not looked at (the next run tries again).
void mirror_archived(run &r, const std::string &id);

// The MIME text of the store message id (raw bytes) and whether it carries the archived
// mark. 0, kSkipped (it cannot be opened or converted; event-log line written).
uint32_t store_message_text(run &r, const std::string &id, std::string &text, bool &archived);

// The entry id (raw bytes) of the message of folder that carries mark (the named property
// the two functions below share), or empty. 0 or the table's failure (recorded with op).
uint32_t find_marked(IMAPIFolder *folder, const std::string &mark, std::string &id, const char *op);
// Sets mark on a message (not saved).
HRESULT set_mark(IMessage *message, const std::string &mark);

// Lower-case hexadecimal text of raw entry-id bytes, and back.
std::string hex_of(const std::string &bytes);
std::string bytes_of(const std::string &hex);

}  // namespace mapisync
