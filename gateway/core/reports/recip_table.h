// Reading the receipt table of a sent message's side file into the packed form of the
// receipts dialog.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tmrui.h"

class conf_file;
struct nfmessage;

namespace recip_table {

// More entries than this are not shown (a table is one entry per recipient).
constexpr uint32_t kMaxRecipTableEntries = 10000;

// The counts and the packed entries (RecipTableEntry heads each followed by three
// NUL-terminated strings; heads after the first are unaligned: copy them out to read).
struct table {
  RecipTableCounts counts{};
  std::vector<uint8_t> buffer;
};

// [RecipTable] total; a missing key reads as 0 (and is no error).
uint32_t read_total(const conf_file &side, uint32_t &total);
// Reads and converts the message file named by the side file's pathname.
uint32_t load_sent_message(const conf_file &side, const std::string &side_path, nfmessage &sent,
                           const char *function);
// Entries 0 .. total-1 (at most kMaxRecipTableEntries); the first unreadable key ends it
// with its code (pushed).
uint32_t build(const conf_file &side, uint32_t total, table &out);

}  // namespace recip_table
