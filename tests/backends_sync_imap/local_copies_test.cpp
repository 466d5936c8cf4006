// The pass's local copies: names viewed in the lists kept, whole paths copied, paths made in
// the folder only for named copies.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backends/sess/imap_local_copies.h"

namespace {

zv::name_list names_of(const std::vector<std::string> &names) {
  zv::name_list out;
  for (const auto &n : names) out.add(n);
  return out;
}

// Many short lists (their text fits inside the list object itself) and whole paths added
// between them: every copy still reads its own side file afterwards.
TEST(LocalCopies, CopiesKeepTheirSideFilesWhileMoreListsAndPathsAreAdded) {
  imap_sync::local_copies copies;
  std::vector<std::pair<std::string, std::string>> expected;  // path, uid
  const std::string folder = "/store/alice/INBOX";
  for (int i = 0; i < 200; ++i) {
    const std::string name = "m" + std::to_string(i) + ".hdr";
    const zv::name_list &kept = copies.keep(names_of({name, "x.hid"}));
    const std::string uid = std::to_string(1000 + i);
    copies.add_named(kept[0], uid, static_cast<uint32_t>(i), 0);
    expected.emplace_back(folder + "/" + name, uid);
    if (i % 3 == 0) {
      const std::string whole = "/elsewhere/w" + std::to_string(i) + ".hdr";
      copies.add_path(whole, "7" + uid, 1, 2);
      expected.emplace_back(whole, "7" + uid);
    }
  }
  // Memory given back meanwhile is written over, so that a view into it would show.
  std::vector<std::vector<char>> filler;
  for (size_t bytes = 64; bytes <= 64 * 1024; bytes *= 2)
    for (int k = 0; k < 8; ++k) filler.emplace_back(bytes, 'Z');
  ASSERT_EQ(copies.size(), expected.size());
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(imap_sync::local_copies::path(copies[i], folder), expected[i].first) << i;
    EXPECT_EQ(copies[i].uid, expected[i].second) << i;
  }
}

}  // namespace
