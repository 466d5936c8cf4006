// The Content-Id an OLE attachment takes from the HTML body that names it, and the private
// temporary files its storage is copied into.
#include "backends/mapi/att_fields.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "backends/mapi/ole_temp_file.h"

using namespace mapiwrap;

namespace {

// A match changes html in place, putting CID: after the opening quote, and sets cid to the whole
// quoted text in angle brackets. Without a match html stays as it was and cid stays empty.
TEST(OleContentId, OnlyAQuotedFirstOccurrenceOfTheNameBecomesAReference) {
  struct Case {
    std::string html, name;
    bool found;
    std::string cid, after;
  };
  // In the second case the reference reaches back to the opening quote, so files/ becomes part of
  // the id. The fourth has a closing quote only. In the fifth the first occurrence is plain text,
  // and the quoted one after it is not tried. The empty name needs its own refusal, since a search
  // for it matches at position 0.
  const std::vector<Case> cases = {
      {"<img src=\"image001.png\">", "image001.png", true, "<image001.png>",
       "<img src=\"CID:image001.png\">"},
      {"<img src=\"files/image001.png\">", "image001.png", true, "<files/image001.png>",
       "<img src=\"CID:files/image001.png\">"},
      {"<img src=image001.png>", "image001.png", false, "", "<img src=image001.png>"},
      {"image001.png\"", "image001.png", false, "", "image001.png\""},
      {"see image001.png; <img src=\"image001.png\">", "image001.png", false, "",
       "see image001.png; <img src=\"image001.png\">"},
      {"<img src=\"\">", "", false, "", "<img src=\"\">"},
  };
  for (const Case &c : cases) {
    std::string html = c.html;
    std::string cid;
    EXPECT_EQ(ole_content_id(html, c.name, cid), c.found) << c.html;
    EXPECT_EQ(cid, c.cid) << c.html;
    EXPECT_EQ(html, c.after);
  }
}

class OleTempFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oletmpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // lstat reports on a link itself instead of its target. A missing path gives 0, which equals
  // none of the modes expected here.
  static unsigned mode_of(const std::string &path) {
    struct ::stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::string dir;
};

TEST_F(OleTempFile, EachReadingHasItsOwnPrivateFileThatGoesWithIt) {
  const std::string folder = dir + "/ole";
  // Declared outside the block so that the paths can be checked after both objects are destroyed.
  std::string first, second;
  {
    // Both are alive at once in one folder that doesn't exist yet: create has to make the folder
    // and pick a different name for each.
    ole_temp_file a(folder), b(folder);
    ASSERT_EQ(a.create(), S_OK);
    ASSERT_EQ(b.create(), S_OK);
    first = a.path();
    second = b.path();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(folder + "/", 0), 0u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(first), 0600u);
    EXPECT_EQ(mode_of(second), 0600u);
    std::u16string wide;
    ASSERT_TRUE(a.wide_path(wide));
    // The lengths agree because the path is plain ASCII, one UTF-16 unit for each byte.
    EXPECT_EQ(wide.size(), first.size());
  }
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
  // Only the files go with their objects; the folder stays for later readings.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(OleTempFile, AnOpenFolderIsMadePrivateAndALinkIsRefused) {
  const std::string open = dir + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  {
    ole_temp_file f(open);
    ASSERT_EQ(f.create(), S_OK);
    // create tightens a folder that already exists, here from 0755 to 0700.
    EXPECT_EQ(mode_of(open), 0700u);
  }
  const std::string target = dir + "/target";
  const std::string link = dir + "/link";
  // The target is already 0700, so the refusal below can only come from the link.
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ole_temp_file f(link);
  EXPECT_TRUE(FAILED(f.create()));
  EXPECT_TRUE(f.path().empty());
  // Nothing was created through the link before create failed.
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

}  // namespace
