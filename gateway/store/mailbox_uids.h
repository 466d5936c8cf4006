// Uids of single new messages of a mailbox, and hidden messages brought back into it.
#pragma once
#include <cstdint>
#include <string>

#include "store/imap_store.h"

namespace mailbox {

// Result codes of the uid allocation.
constexpr uint32_t kMailboxNotFound = 0xE0730007u;  // no attr file (or a path too long)
constexpr uint32_t kMailboxDeleted = 0xE073000Au;   // [status] deleted is 1

// Gives count consecutive uids of folder's mailbox from first, and its uid validity: the attr
// file must exist and the mailbox must not be deleted; then allocate_uids with the folder's
// loaded registry entry (if any). The caller holds the folder lock.
uint32_t next_uids(const std::string &folder, uint32_t count, uint32_t &first,
                   uint32_t &uid_validity);

// Brings a hidden message (its ".hdr.hid" side file) back into its mailbox: the side file is
// renamed back, gets a new uid and is saved, and the record is added to pos's mailbox
// (add_new). pos is the folder's registry entry; its folder lock is taken for the uid.
// 0x80070057 for a name without ".hid" or an invalid position; else 0 or the failure
// (pushed).
uint32_t restore_message(const std::string &folder, const std::string &hidden_side_file,
                         gle::position pos);

}  // namespace mailbox
