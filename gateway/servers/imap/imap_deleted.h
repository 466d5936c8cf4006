// Removal of the messages marked \Deleted from the selected mailbox, shared by CLOSE and
// EXPUNGE.
#pragma once
#include <cstdint>
#include <string_view>

class thread_imap_ctx;

// How a failed rename of a side file is handled.
enum class removal_mode {
  kKeepGoing,      // CLOSE: the message stays, the others are still removed
  kStopAtFailure,  // EXPUNGE: the walk ends at the failing message
};

// Walks the shared mailbox of the selection, numbering every record from 1, and removes each
// record flagged \Deleted: its side file is renamed to its own name followed by ".dlt" (never
// replacing a file of that name; the message file stays) and the record leaves the shared
// list. A failed rename is recorded on stack 1 as step "rename(header)" of function. The
// caller holds the selected folder's lock and has checked that the selection is read-write.
// Returns 0, or the walk number of the record whose rename failed in kStopAtFailure mode.
// uid_set, when not empty, limits the removal to the messages whose uids it holds ("*" being
// the last uid of the connection's copy).
uint64_t remove_deleted(thread_imap_ctx &ctx, removal_mode mode, const char *function,
                        std::string_view uid_set = {});
