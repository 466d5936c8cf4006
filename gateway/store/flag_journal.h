// The flag journal of a mailbox folder, "<folder>/flags.jnl": the flag changes made since
// the side files last carried them, so that a command changing the flags of many messages
// writes once for the folder instead of rewriting one side file per message.
//
// One record per line, appended:  "<uid> <flags> <side-file name> <crc>\n", uid, flags and
// crc as 8 lower-case hex digits, crc the CRC-32 of the line before " <crc>". A record holds
// for the side file of that name in the folder while that side file carries the same uid
// (a message that got a new uid carries its flags in its side file, see side_file.h); the
// last such record wins over the side file's flags key.
//
// Crash safety: records are appended without a sync, as flag-only side-file rewrites are. A
// line that is not whole or whose crc is wrong ends the journal: it and everything after it
// are ignored, and the next append cuts them off first. A kill therefore leaves each message
// with its old or its new flags, never a mixture that no command asked for.
//
// The journal grows until it is compacted (one record per side file, written as a new file
// replacing the old one) when it holds many more records than messages, and it is folded
// into the side files when the mailbox is loaded (each side file that differs is rewritten,
// then the journal is removed). Callers hold the folder lock; the journal's own state is
// guarded by a lock of its own, so any thread may read it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flag_journal {

constexpr char kFileName[] = "flags.jnl";

// One flag change: the side file (full path), the uid it carries, the new flags.
struct change {
  std::string side_file;
  uint32_t uid = 0;
  uint32_t flags = 0;
};

// The flags recorded for the side file carrying uid: true and *flags set when the journal of
// its folder holds a record for it, false otherwise (the side file's own key holds).
bool lookup(const std::string &side_file, uint32_t uid, uint32_t *flags);
// As lookup, for the side file name (no separator) in the folder whose store key is
// folder_key: for a caller that looks up every side file of one folder.
bool lookup_in(const std::string &folder_key, std::string_view name, uint32_t uid, uint32_t *flags);

// Appends the changes to their folders' journals: one write per folder. 0, or the failure of
// the write (nothing of that folder's changes is then recorded: a torn write is cut off by
// the next append).
uint32_t record(const std::vector<change> &changes);

// Writes the recorded flags into the folder's side files and removes the journal. 0, or the
// first failure (the journal then stays, so nothing is lost).
uint32_t fold(const std::string &folder);

// Parsing and formatting, apart from the file: one record's line, and the records of a
// journal's text in order; parse stops at the first line that is not a whole valid record
// and returns the length of the valid part.
std::string format_record(const std::string &name, uint32_t uid, uint32_t flags);
struct parsed_record {
  std::string name;
  uint32_t uid = 0;
  uint32_t flags = 0;
};
size_t parse(std::string_view text, std::vector<parsed_record> &out);

}  // namespace flag_journal
