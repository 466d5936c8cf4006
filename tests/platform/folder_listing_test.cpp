#include "fs/folder_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fs/file_ops.h"
#include "support/scratch.h"

namespace {

using TempDir = zvtest::ScratchDir;
using names_t = std::vector<std::string>;

void touch(const std::string &path) { ASSERT_EQ(zv::write_file_atomic(path, "x"), 0u); }

// The folder's times must be older than the clock at the listing for it to be kept.
void let_clock_pass() { ::usleep(30 * 1000); }

TEST(FolderListing, EveryChangeOfTheFolderSinceTheListingIsSeenAndAnUnchangedOneIsKept) {
  // Each change is made right after the listing, in the same clock tick as far as the file
  // system can tell, and must still be seen.
  const std::string cyr = "\xEF\xE8\xF1\xFC\xEC\xEE";  // a windows-1251 name
  struct change {
    const char *what;
    std::function<void(const std::string &)> make;
    names_t after;
  };
  const std::vector<change> table = {
      {"new file", [](const std::string &d) { touch(d + "/c"); }, {"a", "b", "c", cyr}},
      {"removed file", [](const std::string &d) { zv::remove_file(d + "/a"); }, {"b", cyr}},
      {"renamed file",
       [](const std::string &d) { zv::rename_no_replace(d + "/a", d + "/a.hid"); },
       {"a.hid", "b", cyr}},
      {"replaced by rename",
       [](const std::string &d) {
         touch(d + "/t");
         zv::rename_replace(d + "/t", d + "/b");
       },
       {"a", "b", cyr}},
      {"new folder", [](const std::string &d) { zv::make_dir(d + "/sub"); }, {"a", "b", "sub", cyr}},
  };
  for (const auto &c : table) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    touch(dir.path() + "/a");
    touch(dir.path() + "/b");
    touch(dir.path() + "/" + cyr);
    let_clock_pass();
    zv::folder_listing listing;
    ASSERT_EQ(listing.list(dir.path()), 0u);
    EXPECT_EQ(listing.names().strings(), (names_t{"a", "b", cyr}));
    EXPECT_TRUE(listing.unchanged());
    c.make(dir.path());
    EXPECT_FALSE(listing.unchanged());
    ASSERT_EQ(listing.refresh(), 0u);
    EXPECT_EQ(listing.names().strings(), c.after);
  }
}

TEST(FolderListing, AnotherFolderAtTheSamePathIsNotTheListedOne) {
  TempDir dir;
  const std::string box = dir.path() + "/box";
  ASSERT_EQ(zv::make_dir(box), 0u);
  touch(box + "/a");
  let_clock_pass();
  zv::folder_listing listing;
  ASSERT_EQ(listing.list(box), 0u);
  ASSERT_EQ(zv::rename_no_replace(box, dir.path() + "/old"), 0u);
  ASSERT_EQ(zv::make_dir(box), 0u);
  touch(box + "/z");
  EXPECT_FALSE(listing.unchanged());
  ASSERT_EQ(listing.refresh(), 0u);
  EXPECT_EQ(listing.names().strings(), names_t{"z"});
}

TEST(FolderListing, NamesAreStatedRelativeToTheListedFolder) {
  TempDir dir;
  const std::string cyr = "\xEF\xE8\xF1\xFC\xEC\xEE.eml.hdr";
  ASSERT_EQ(zv::write_file_atomic(dir.path() + "/" + cyr, "12345"), 0u);
  zv::folder_listing listing;
  struct ::stat st {}, by_path {};
  EXPECT_FALSE(listing.stat_name(cyr, st));  // nothing listed yet
  ASSERT_EQ(listing.list(dir.path()), 0u);
  ASSERT_TRUE(listing.stat_name(cyr, st));
  ASSERT_TRUE(zv::stat_path(dir.path() + "/" + cyr, by_path));
  EXPECT_EQ(st.st_ino, by_path.st_ino);
  EXPECT_EQ(st.st_size, 5);
  ASSERT_EQ(listing.names().size(), 1u);
  struct ::stat listed {};
  ASSERT_TRUE(listing.stat_listed(0, listed));  // the listed name, no copy of it
  EXPECT_EQ(listed.st_ino, by_path.st_ino);
  EXPECT_FALSE(listing.stat_listed(1, listed));
  EXPECT_FALSE(listing.stat_name("missing", st));
  EXPECT_FALSE(listing.stat_name("../" + cyr, st));
  EXPECT_EQ(listing.list(dir.path() + "/none"), 0x80070002u);  // as list_dir_sorted
  EXPECT_TRUE(listing.names().empty());
  EXPECT_FALSE(listing.unchanged());
}

// The names kept in one buffer come back in byte order (names that begin with another sort
// after it, bytes above 0x7F after ASCII), each whole, and can be searched as a sorted range.
TEST(FolderListing, NamesComeBackWholeInByteOrderAndCanBeSearched) {
  TempDir dir;
  const names_t made = {"b",
                        "a.b",
                        "a",
                        "ab",
                        "\xEF\xE8",
                        "\xEF",
                        "A",
                        "a.eml",
                        "a.eml.hdr",
                        "a.eml.hdr.dlt",
                        std::string(200, 'z')};
  for (const auto &name : made) touch(dir.path() + "/" + name);
  zv::folder_listing listing;
  ASSERT_EQ(listing.list(dir.path()), 0u);
  names_t sorted = made;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listing.names().strings(), sorted);
  const zv::name_list &names = listing.names();
  for (size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(names[i], sorted[i]);
    EXPECT_STREQ(names.c_str(i), sorted[i].c_str());
    const auto at = std::lower_bound(names.begin(), names.end(), std::string_view(sorted[i]));
    EXPECT_EQ(at - names.begin(), static_cast<std::ptrdiff_t>(i));
  }
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), std::string_view("a.e")));
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), std::string_view("zz")));
}

// Names about the length a name's length byte can hold (254, 255 and longer: the last two are
// counted) come back whole and in order, also where one begins with another or they differ
// only in their last byte.
TEST(FolderListing, NamesOfEveryLengthAboutTheLengthBytesLimitComeBackWhole) {
  names_t made;
  for (const size_t length : {0, 1, 2, 253, 254, 255, 256, 257, 511, 4000})
    for (const char last : {'a', 'b'}) made.push_back(std::string(length, 'n') + last);
  made.push_back("");
  made.push_back(std::string(255, 'n'));
  made.push_back(std::string(254, 'n'));
  zv::name_list names;
  for (auto at = made.rbegin(); at != made.rend(); ++at) ASSERT_TRUE(names.add(*at));
  names.sort();
  names_t sorted = made;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(names.strings(), sorted);
  for (size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(names[i].size(), sorted[i].size()) << i;
    EXPECT_STREQ(names.c_str(i), sorted[i].c_str());
  }
}

}  // namespace

namespace {

TEST(FolderListing, SubfoldersAreTheOnesTheSubfolderListingGives) {
  TempDir dir;
  const std::string d = dir.path();
  touch(d + "/file");
  ASSERT_EQ(zv::make_dir(d + "/box"), 0u);
  ASSERT_EQ(zv::make_dir(d + "/\xCF\xE0\xEF\xEA\xE0"), 0u);  // a windows-1251 folder name
  ASSERT_EQ(::symlink((d + "/box").c_str(), (d + "/to_box").c_str()), 0);
  ASSERT_EQ(::symlink((d + "/file").c_str(), (d + "/to_file").c_str()), 0);
  ASSERT_EQ(::symlink((d + "/none").c_str(), (d + "/dangling").c_str()), 0);
  zv::folder_listing listing;
  ASSERT_EQ(listing.list(d), 0u);
  names_t expected;
  ASSERT_EQ(zv::list_subdirs_sorted(d, expected), 0u);
  EXPECT_EQ(listing.subdirs(), expected);
  EXPECT_EQ(listing.subdirs(), (names_t{"box", "to_box", "\xCF\xE0\xEF\xEA\xE0"}));
  EXPECT_EQ(listing.names().size(), 6u);
}

// A folder's times prove a listing only when no change stamped from the listing's clock on
// can read back as the same time: on a file system that keeps whole seconds (or even
// seconds, or hundredths), a change later in the same step stores the very time the listing
// saw.
TEST(FolderListing, TimesInTheSameStepOfTheFileSystemAsTheClockProveNothing) {
  struct Case {
    const char *what;
    timespec mtime, ctime, clock;
    bool provable;
  };
  const Case cases[] = {
      {"nanosecond times older than the clock",
       {10, 123456789},
       {10, 123456789},
       {10, 200000000},
       true},
      {"nanosecond times of the clock's own tick",
       {10, 200000001},
       {10, 200000001},
       {10, 200000001},
       false},
      {"change time newer than the clock",
       {10, 123456789},
       {10, 300000001},
       {10, 200000000},
       false},
      {"whole seconds, clock later in that second", {10, 0}, {10, 0}, {10, 500000000}, false},
      {"whole seconds, clock in the next second (an even-second file system)",
       {10, 0},
       {10, 0},
       {11, 0},
       false},
      {"whole seconds, clock two seconds on", {10, 0}, {10, 0}, {12, 0}, true},
      {"whole-second change time, nanosecond modification time",
       {10, 123456789},
       {10, 0},
       {10, 900000000},
       false},
      {"hundredths, clock later in that hundredth",
       {10, 120000000},
       {10, 120000000},
       {10, 125000000},
       false},
      {"hundredths, clock in the next hundredth",
       {10, 120000000},
       {10, 120000000},
       {10, 130000000},
       true},
      {"step carried into the next second",
       {10, 990000000},
       {10, 990000000},
       {10, 999999999},
       false},
  };
  for (const Case &c : cases) {
    struct ::stat st {};
    st.st_mtim = c.mtime;
    st.st_ctim = c.ctime;
    EXPECT_EQ(zv::listing_provable(st, c.clock), c.provable) << c.what;
  }
}

}  // namespace
