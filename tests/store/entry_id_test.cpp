// A side file's entry id as the load keeps it for the pass: in place up to ten characters, on
// the heap beyond; every copy, move and assignment between the two forms keeps the text.
#include "store/entry_id.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/folder_scan.h"

namespace {

TEST(EntryId, EveryLengthAndEveryCopyOrMoveKeepsTheText) {
  const std::vector<std::string> texts = {
      "",
      "7",
      "4294967295",            // the longest server uid: in place
      "42949672950",           // one more: on the heap
      std::string("a\0b", 3),  // a zero byte inside
      std::string(4096, 'x'),  // the longest a side-file index holds
  };
  for (const std::string &a : texts) {
    const folder_scan::entry_id id(a);
    EXPECT_EQ(id.view(), a);
    EXPECT_EQ(static_cast<std::string>(id), a);
    folder_scan::entry_id copy(id);
    EXPECT_EQ(copy.view(), a);
    folder_scan::entry_id moved(std::move(copy));
    EXPECT_EQ(moved.view(), a);
    EXPECT_EQ(copy.view(), "") << "a moved-from id is empty";
    for (const std::string &b : texts) {
      folder_scan::entry_id target(b);
      target = id;
      EXPECT_EQ(target.view(), a) << b.size() << " <- " << a.size();
      folder_scan::entry_id other(b);
      other = std::move(target);
      EXPECT_EQ(other.view(), a) << b.size() << " <- " << a.size();
      EXPECT_EQ(target.view(), "");
      other = other;  // kept as it is
      EXPECT_EQ(other.view(), a);
    }
    EXPECT_EQ(id.view(), a) << "the source of the copies is unchanged";
  }
}

// The pass reads a scan's side as it reads the index's facts: the id as a string.
TEST(EntryId, ASideOfTheScanGivesItsIdAsAString) {
  std::vector<folder_scan::side> sides;
  sides.push_back({3, 17, 1, 20, 0, true, folder_scan::entry_id("17")});
  sides.push_back({5, 18, 0, 20, 0, true, folder_scan::entry_id("remote-message-18")});
  sides.reserve(100);  // moved to a larger vector
  const std::string first = sides[0].entryid, second = sides[1].entryid;
  EXPECT_EQ(first, "17");
  EXPECT_EQ(second, "remote-message-18");
  const std::string_view as_view = sides[1].entryid;
  EXPECT_EQ(as_view, "remote-message-18");
  EXPECT_EQ(sizeof(folder_scan::side), 32u);
}

}  // namespace
