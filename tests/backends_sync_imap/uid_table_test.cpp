// Uids to the first place of a list's entries with them: duplicates, absent uids, long lists
// and an empty one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "backends/sess/imap_uid_table.h"

namespace {

auto table_of(const std::vector<std::string> &uids) {
  return imap_sync::uid_table(uids.size(),
                              [&uids](uint32_t at) { return std::string_view(uids[at]); });
}

TEST(UidTable, FindsTheFirstPlaceOfEachUidByteForByte) {
  const std::vector<std::string> uids = {"7", "12", "7", "007", "12", "4294967295", ""};
  const auto table = table_of(uids);
  const struct {
    const char *uid;
    uint32_t place;
  } cases[] = {{"7", 0}, {"12", 1},         {"007", 3},         {"4294967295", 5},
               {"", 6},  {"8", table.npos}, {"07", table.npos}, {"12 ", table.npos}};
  for (const auto &c : cases) EXPECT_EQ(table.find(c.uid), c.place) << '"' << c.uid << '"';
}

// Every uid of a list, and none besides: lists short and long (slots up to half full, whose
// runs of taken slots may cross the array's end and go on at its start), and an empty one.
TEST(UidTable, LongListsAndEmptyOnes) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{9}, size_t{5000}}) {
    std::vector<std::string> uids;
    for (size_t i = 0; i < count; ++i) uids.push_back(std::to_string(i * 3 + 1));
    const auto table = table_of(uids);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(table.find(uids[i]), i) << count;
    for (size_t i = 0; i < count + 10; ++i)
      ASSERT_EQ(table.find(std::to_string(i * 3 + 2)), table.npos) << count;
  }
}

}  // namespace
