// The lines of a side-file index as the parse reads them (see side_index.h for their form):
// shared by the line-by-line parse and a snapshot's parse of an index in pieces, so that both
// believe a line by the same rules.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/side_index.h"

namespace side_index::lines {

constexpr size_t kEntryFields = 16;  // "E" and the fifteen values
constexpr size_t kSealFields = 3;    // "S", seconds, nanoseconds
// Longest index read: a record is about 200 bytes, so this is far above any folder.
constexpr size_t kMaxIndexBytes = 256u << 20;
// Longest line that can be valid: four text fields of at most 4096 characters, each escaped
// at most threefold, the numbers, the tabs and the crc.
constexpr size_t kMaxLine = 64 * 1024;

// The fields of one line without its newline, when its crc is right.
bool split_line(std::string_view line, std::vector<std::string_view> &fields);
// A seal line's fields (kSealFields of them, "S" first) read into its time.
bool read_seal(const std::vector<std::string_view> &fields, int64_t &sec, int64_t &nsec);
// One entry line's fields into out.e; with a folder given, a message path beside the side
// file is not copied but marked (out.beside).
bool parse_entry(const std::vector<std::string_view> &fields, std::string_view folder,
                 sealed_entry &out);
// Whether fields (of a line whose crc is right) are a seal's.
inline bool is_seal(const std::vector<std::string_view> &fields) {
  return fields[0] == "S" && fields.size() == kSealFields;
}

// Notes what this process read or wrote of the index at path: its status then and the length
// of its valid part (an append then goes there without reading the index again).
void remember(const std::string &path, const struct ::stat &st, uint64_t valid_end);
// Whether time a is earlier than time b.
bool before(int64_t a_s, int64_t a_ns, int64_t b_s, int64_t b_ns);

}  // namespace side_index::lines
