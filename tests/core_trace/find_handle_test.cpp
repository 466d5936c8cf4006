// Directory search: Windows name patterns, name order, the entry record, the end of a walk,
// and a failed search that closes nothing and does not fail its function.
#include "find_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

class FindFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zvfindXXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // name is the UTF-8 file name on disk.
  void file(const std::string &name, const std::string &content = "") {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }
  void folder(const std::string &name) { ::mkdir((dir_ + "/" + name).c_str(), 0755); }

  // Names a search hands out, in order; the last error after the walk.
  std::vector<std::string> walk(const std::string &pattern, uint32_t *end_error = nullptr) {
    std::vector<std::string> names;
    find_handle fh(pattern.empty() ? dir_ : dir_ + "/" + pattern);
    if (fh.found()) {
      do names.push_back(fh.data.cFileName);
      while (fh.next());
    }
    if (end_error) *end_error = fh.error;
    return names;
  }

  std::string dir_;
};

using Names = std::vector<std::string>;

TEST_F(FindFolder, PatternsMatchAsOnWindows) {
  file("a.eml");
  file("a.eml.hdr");
  file("B.EML.HDR");
  file("b.eml.hdr.hid");
  file("noext");
  file("\xD0\x9F\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xBE.hdr");  // "Письмо.hdr" in UTF-8
  file("\xE6\x97\xA5.hdr");  // a name windows-1251 cannot hold: never listed
  folder("alice@test.local");
  folder("sub.dir");

  // "Письмо.hdr" as the system's windows-1251 text.
  const std::string letter = "\xCF\xE8\xF1\xFC\xEC\xEE.hdr";
  const struct {
    const char *pattern;
    Names expected;
  } table[] = {
      {"*",
       {".", "..", "B.EML.HDR", "a.eml", "a.eml.hdr", "alice@test.local", "b.eml.hdr.hid", "noext",
        "sub.dir", letter}},
      {"*.*",
       {".", "..", "B.EML.HDR", "a.eml", "a.eml.hdr", "alice@test.local", "b.eml.hdr.hid", "noext",
        "sub.dir", letter}},
      {"*.hdr", {"B.EML.HDR", "a.eml.hdr", letter}},
      {"*.HDR", {"B.EML.HDR", "a.eml.hdr", letter}},
      {"*.hdr.hid", {"b.eml.hdr.hid"}},
      {"*@*", {"alice@test.local"}},
      {"?.eml", {"a.eml"}},
      {"a?eml", {}},                 // "?" never stands for the "."
      {"a.eml??", {"a.eml"}},        // trailing "?" may stand for nothing at the end
      {"*.", {".", "..", "noext"}},  // no extension
      {"B.EML.HDR.HID", {"b.eml.hdr.hid"}},
      {"\xEF\xE8\xF1\xFC\xEC\xEE.HDR", {letter}},  // Cyrillic letters compare without case
      {"*.h*", {"B.EML.HDR", "a.eml.hdr", "b.eml.hdr.hid", letter}},
      {"*hdr", {"B.EML.HDR", "a.eml.hdr", letter}},
      {"*.eml.hdr", {"B.EML.HDR", "a.eml.hdr"}},
      {"*l.hdr.hid", {"b.eml.hdr.hid"}},
      {"*.dir", {"sub.dir"}},
  };
  for (const auto &row : table) {
    uint32_t end = 0;
    EXPECT_EQ(walk(row.pattern, &end), row.expected) << row.pattern;
    EXPECT_EQ(end, row.expected.empty() ? zv::kErrorFileNotFound : zv::kErrorNoMoreFiles)
        << row.pattern;
  }
}

TEST_F(FindFolder, RecordHoldsAttributesSizeAndWriteTime) {
  file("data.eml", std::string(70000, 'x'));
  folder("INBOX");
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "/data.eml").c_str(), times, 0), 0);

  find_handle fh(dir_ + "/*.eml");
  ASSERT_TRUE(fh.found());
  EXPECT_STREQ(fh.data.cFileName, "data.eml");
  EXPECT_EQ(fh.data.dwFileAttributes, zv::kFileAttributeNormal);
  EXPECT_EQ(fh.data.nFileSizeHigh, 0u);
  EXPECT_EQ(fh.data.nFileSizeLow, 70000u);
  const uint64_t ticks = (uint64_t(fh.data.ftLastWriteTime.dwHighDateTime) << 32) |
                         fh.data.ftLastWriteTime.dwLowDateTime;
  EXPECT_EQ(ticks, (1700000000ull + 11644473600ull) * 10000000ull + 5);

  find_handle dirs(dir_ + "/INBOX");
  ASSERT_TRUE(dirs.found());
  EXPECT_EQ(dirs.data.dwFileAttributes & zv::kFileAttributeDirectory, zv::kFileAttributeDirectory);
  EXPECT_FALSE(dirs.next());
  EXPECT_EQ(dirs.error, zv::kErrorNoMoreFiles);
}

// A folder removal walks "*.*", skips names that begin with "." and removes the folder once the
// walk ends with "no more files": an empty folder must give exactly that.
TEST_F(FindFolder, EmptyFolderWalkEndsWithNoMoreFiles) {
  uint32_t end = 0;
  EXPECT_EQ(walk("*.*", &end), (Names{".", ".."}));
  EXPECT_EQ(end, zv::kErrorNoMoreFiles);
}

// The function goes on after a failed search; nothing is closed, and a search that opened is
// closed exactly once.
TEST_F(FindFolder, FailedSearchClosesNothingAndDoesNotFail) {
  const size_t open_before = zv::open_find_searches();
  {
    find_handle missing(dir_ + "/no-such-folder/*.*");
    EXPECT_FALSE(missing.found());
    EXPECT_EQ(missing.error, zv::kErrorPathNotFound);
    EXPECT_FALSE(missing.next());
    EXPECT_EQ(missing.error, zv::kErrorInvalidHandle);
    find_handle nothing(dir_ + "/*.eml");
    EXPECT_FALSE(nothing.found());
    EXPECT_EQ(nothing.error, zv::kErrorFileNotFound);
    EXPECT_EQ(zv::open_find_searches(), open_before);
  }
  EXPECT_EQ(zv::open_find_searches(), open_before);
  file("x.eml");
  {
    find_handle one(dir_ + "/*.eml");
    EXPECT_TRUE(one.found());
    EXPECT_EQ(zv::open_find_searches(), open_before + 1);
  }
  EXPECT_EQ(zv::open_find_searches(), open_before);
  EXPECT_FALSE(zv::FindClose(nullptr));
}

TEST_F(FindFolder, EntriesRemovedDuringTheWalkArePassedOver) {
  file("1.eml");
  file("2.eml");
  file("3.eml");
  find_handle fh(dir_ + "/*.eml");
  ASSERT_TRUE(fh.found());
  EXPECT_STREQ(fh.data.cFileName, "1.eml");
  ASSERT_EQ(::unlink((dir_ + "/2.eml").c_str()), 0);
  ASSERT_TRUE(fh.next());
  EXPECT_STREQ(fh.data.cFileName, "3.eml");
  EXPECT_FALSE(fh.next());
}

TEST(FindNameMatches, BadArgumentsAreRefused) {
  zv::WIN32_FIND_DATAA data;
  uint32_t error = 0;
  EXPECT_EQ(zv::FindFirstFileA("", &data, &error), nullptr);
  EXPECT_EQ(error, zv::kErrorInvalidParameter);
  EXPECT_EQ(zv::FindFirstFileA("/tmp/", &data, &error), nullptr);
  EXPECT_EQ(error, zv::kErrorFileNotFound);
  EXPECT_EQ(zv::FindFirstFileA("/tmp/*", nullptr, &error), nullptr);
  EXPECT_EQ(error, zv::kErrorInvalidParameter);
}

// Many stars against a long name stay quick (the matcher is not exponential).
TEST(FindNameMatches, ManyStarsStayQuick) {
  const std::string name(250, 'a');
  EXPECT_FALSE(zv::find_name_matches("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(zv::find_name_matches("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", name));
}

}  // namespace
