// \Recent as a session's own: a message is recent in the first read-write session that is
// told of it (at SELECT or by an update) and in no other. In the shared mailbox the bit means
// "no read-write session has been told of it yet"; in a session's copy it means "recent in
// this session". Taking the bit moves it from the shared record (and its side file, so that a
// reload of the folder does not hand it out again) to the session's copy.
#pragma once
#include <cstdint>

#include "store/imap_store.h"

// Takes the \Recent of a shared record for the calling session: the shared record and its side
// file lose it (a failed write is recorded on stack 1; the record loses it all the same, so no
// second session is given it). True when the record had it. The caller holds the folder lock
// and keeps the bit in its own copy.
bool take_recent(imapmes &shared);

// Takes \Recent of every shared record (SELECT: the session's copy was made just before).
void take_all_recent(imapbox &shared);

// The flags a session shows for a record: the shared flags, with the session's own \Recent.
inline uint32_t session_flags(uint32_t shared, uint32_t mine) {
  return (shared & ~kFlagRecent) | (mine & kFlagRecent);
}
// The flags a writer stores for a record: the new flags, with the shared record's \Recent.
inline uint32_t shared_flags(uint32_t wanted, uint32_t shared) {
  return (wanted & ~kFlagRecent) | (shared & kFlagRecent);
}
