// The side file of a message in a mailbox folder, "<message>.eml.hdr": one [Message]
// section beside the message file. This module is the only one that knows its keys:
//   pathname      the message file
//   InternalDate  the IMAP internal date
//   size          the message file's length in bytes
//   uid           the message's uid in its mailbox
//   flags         the message flags (kFlag* in imap_store.h)
//   crflags       what protection the message carries (set by the synchroniser or the first
//                 opening)
//   hash          the message hash of a protected package; receipts are matched by it
//   archived      1 once the first opening's steps were done (or were not needed)
//   entryid       the message's id on the mail server; none when it has no server copy
//   reupload      1: the server copy was lost, the message is uploaded again
//   upload        1: an upload was started (a run killed after it looks on the server first)
//   uploadfrom    "<uidvalidity> <uidnext>" of the server folder before that upload: a copy the
//                 server stored has this uid or a later one (none from an older run)
//   storemark     the mark a local message carries into a MAPI store when it is written
//                 there (a run killed before the entryid was kept finds the message by it)
// A message filed into Sent keeps the [addresses] of its queue side file (outbound_queue.h).
//
// The accessors are the conf_file calls on those keys, with their result codes as they are:
// callers keep deciding what a missing key means. The caller holds the folder lock of the
// mailbox whose side file it reads or changes.
//
// Flags: changes of existing messages are recorded in the folder's flag journal
// (flag_journal.h) rather than in each side file. get_flags of an opened side file therefore
// answers the journal's flags for it when there are any; put_flags on an opened side file that
// the journal holds a record for records the new value there too, so the journal never hides
// it; put_uid brings the journal's flags into the file, since the journal's record names the
// old uid.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "store/imap_store.h"
#include "store/side_index.h"

class conf_file;

namespace side_file {

uint32_t get_pathname(const conf_file &side, std::string &value);
uint32_t put_pathname(conf_file &side, const std::string &value);
uint32_t get_internal_date(const conf_file &side, std::string &value);
uint32_t put_internal_date(conf_file &side, const std::string &value);
uint32_t get_size(const conf_file &side, uint32_t *value);
uint32_t put_size(conf_file &side, uint32_t value);
uint32_t get_uid(const conf_file &side, uint32_t *value);
uint32_t put_uid(conf_file &side, uint32_t value);
uint32_t get_flags(const conf_file &side, uint32_t *value);
uint32_t put_flags(conf_file &side, uint32_t value);
uint32_t get_crflags(const conf_file &side, uint32_t *value);
uint32_t put_crflags(conf_file &side, uint32_t value);
uint32_t get_hash(const conf_file &side, std::string &value);
uint32_t put_hash(conf_file &side, const std::string &value);
uint32_t get_archived(const conf_file &side, uint32_t *value);
uint32_t put_archived(conf_file &side, uint32_t value);
uint32_t get_entryid(const conf_file &side, std::string &value);
uint32_t put_entryid(conf_file &side, const std::string &value);
uint32_t remove_entryid(conf_file &side);

uint32_t get_reupload(const conf_file &side, uint32_t *value);
uint32_t put_reupload(conf_file &side, uint32_t value);
uint32_t get_upload(const conf_file &side, uint32_t *value);
uint32_t put_upload(conf_file &side, uint32_t value);
uint32_t remove_upload(conf_file &side);
uint32_t get_upload_from(const conf_file &side, std::string &value);
uint32_t put_upload_from(conf_file &side, const std::string &value);
uint32_t remove_upload_from(conf_file &side);
uint32_t get_store_mark(const conf_file &side, std::string &value);
uint32_t put_store_mark(conf_file &side, const std::string &value);

// The facts the side-file index keeps (side_index.h) of an opened side file: pathname,
// InternalDate, size, uid and flags (the file's own key, without the flag journal) as the
// get_* calls report them, step naming the failed one; crflags and entryid read quietly
// (a missing crflags is 0, a missing entryid leaves has_entryid false).
uint32_t read_facts(const conf_file &side, side_index::facts &out, const char *&step);

}  // namespace side_file

// True when text can be a side-file value: no CR, LF or NUL, so that no value can start a
// key or section line of its own.
bool side_value_ok(std::string_view text);

// Writes the side file of a new message ([Message] pathname, InternalDate, size, uid, flags)
// under record.fname: synced, or, when pending is given, without a sync and recorded there.
// 0, or the failure with step naming the failed put or save.
uint32_t write_side_file(const imapmes &record, const char *&step,
                         zv::PendingSync *pending = nullptr);
