// The receipt table handed to the receipts dialog: a 12-byte count record and packed entries
// of a 32-byte head followed by three NUL-terminated strings.
#include "tmrui.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Checks the receipt table's binary format from two sides: the fixed offsets of its records,
// compared with what a C function reports for indexes 0 to 2, and a packed buffer that is written
// and then read back. The buffer test appends a head and three strings for each row, then finds
// every entry again from the stored lengths alone. Writer and reader must therefore agree that the
// lengths include the terminating NUL.
extern "C" size_t c_tmrui_layout(int which);

namespace {

static_assert(sizeof(RecipTableCounts) == 12);
static_assert(sizeof(RecipTableEntry) == 32);
static_assert(RECIP_TABLE_ENTRY_HEAD == 32);

TEST(TmruiLayout, EntryHeadOffsets) {
  // Five 4-byte fields end at 20, and reserved fills 20 to 23, so SignTime starts on an 8-byte
  // boundary and ends at 32, the size of the head.
  const struct { size_t offset, expected; } table[] = {
      {offsetof(RecipTableEntry, len1), 0},    {offsetof(RecipTableEntry, len2), 4},
      {offsetof(RecipTableEntry, len3), 8},    {offsetof(RecipTableEntry, rtype), 12},
      {offsetof(RecipTableEntry, result), 16}, {offsetof(RecipTableEntry, reserved), 20},
      {offsetof(RecipTableEntry, SignTime), 24},
  };
  for (const auto &row : table) EXPECT_EQ(row.offset, row.expected);
  EXPECT_EQ(offsetof(RecipTableCounts, total), 0u);
  EXPECT_EQ(offsetof(RecipTableCounts, errors), 4u);
  EXPECT_EQ(offsetof(RecipTableCounts, successes), 8u);
  EXPECT_EQ(c_tmrui_layout(0), sizeof(RecipTableEntry));
  EXPECT_EQ(c_tmrui_layout(1), offsetof(RecipTableEntry, result));
  EXPECT_EQ(c_tmrui_layout(2), sizeof(RecipTableCounts));
}

// Packs entries as the gateway does and walks them as the dialog does: each entry starts
// RECIP_TABLE_ENTRY_HEAD + len1 + len2 + len3 bytes after the previous one.
TEST(TmruiLayout, PackedEntriesWalkByTheirLengths) {
  // The rows cover an empty name, bytes above 0x7F and a negative time, none of which may upset
  // the walk.
  struct Row { std::string name, address, type; uint32_t result; int64_t time; };
  const Row rows[] = {{"Alice", "alice@test.local", "SMTP", 2, 1700000000},
                      {"", "b@x", "EX", 0, 0},
                      {"\xC8\xE2\xE0\xED", "ivan@test.local", "SMTP", 1, -1}};
  std::vector<unsigned char> buffer;
  for (const Row &r : rows) {
    // The braces zero the fields that are not set below, so no indeterminate bytes reach the
    // buffer.
    RecipTableEntry head{};
    // The NUL is counted: "Alice" gives 6, its address 17 and "SMTP" 5, so the first entry takes
    // 32 + 6 + 17 + 5 = 60 bytes and the second starts at 60, which is not a multiple of 8.
    head.len1 = uint32_t(r.name.size() + 1);
    head.len2 = uint32_t(r.address.size() + 1);
    head.len3 = uint32_t(r.type.size() + 1);
    head.result = r.result;
    head.SignTime = r.time;
    const auto *p = reinterpret_cast<const unsigned char *>(&head);
    buffer.insert(buffer.end(), p, p + sizeof head);
    for (const std::string *s : {&r.name, &r.address, &r.type})
      buffer.insert(buffer.end(), s->c_str(), s->c_str() + s->size() + 1);
  }
  size_t pos = 0;
  for (const Row &r : rows) {
    // Stops the test here, because a wrong position would make the copy below read past the
    // buffer.
    ASSERT_LE(pos + RECIP_TABLE_ENTRY_HEAD, buffer.size());
    RecipTableEntry head;
    std::memcpy(&head, buffer.data() + pos, sizeof head);  // heads may be unaligned
    const char *strings = reinterpret_cast<const char *>(buffer.data() + pos + RECIP_TABLE_ENTRY_HEAD);
    EXPECT_EQ(std::string(strings), r.name);
    // As len1 includes the NUL, adding it lands on the first character of the address. An empty
    // name still takes one byte.
    EXPECT_EQ(std::string(strings + head.len1), r.address);
    EXPECT_EQ(std::string(strings + head.len1 + head.len2), r.type);
    EXPECT_EQ(head.result, r.result);
    EXPECT_EQ(head.SignTime, r.time);
    pos += RECIP_TABLE_ENTRY_HEAD + head.len1 + head.len2 + head.len3;
  }
  // The entries take 60, 40 and 58 bytes, so the walk must end at exactly 158.
  EXPECT_EQ(pos, buffer.size());
}

}  // namespace
