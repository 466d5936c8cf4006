// The page table and its engine: the tree, loading every key with its default, and saving
// exactly what the person changed on top of what others wrote meanwhile.
#include <gtest/gtest.h>

#include "conf_fixture.h"
#include "model/config_dialog.h"
#include "model/folder_text.h"
#include "model/page_table.h"
#include "model/pages.h"

namespace {

using namespace tmrconf;
using conftest::ConfFixture;

TEST(PageTree, ParentsFollowTheLevels) {
  int parents[kPageCount];
  TreeParents(kPageTable, kPageCount, parents);
  EXPECT_EQ(parents[0], -1);
  for (int i = 1; i < kPageCount; ++i) EXPECT_EQ(parents[i], 0) << i;

  // Deeper tables: a deeper level hangs under the previous record, an equal one beside the
  // nearest earlier record of its level, level 1 at the root.
  const uint8_t levels[] = {1, 2, 3, 3, 2, 1, 2};
  const int expected[] = {-1, 0, 1, 1, 0, -1, 5};
  PageDescriptor table[7] = {};
  for (int i = 0; i < 7; ++i) table[i].level = levels[i];
  int got[7];
  TreeParents(table, 7, got);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], expected[i]) << i;
}

TEST(EditNumber, LeadingDigitsWithinTheRange) {
  struct Case {
    const char *text;
    uint32_t max;
    bool ok;
    uint32_t value;
  } cases[] = {{"512", 4194303, true, 512},
               {"", 100, true, 0},
               {"12abc", 100, true, 12},
               {" +7", 100, true, 7},
               {"-0", 100, true, 0},
               {"-5", 100, false, 0},
               {"4194304", 4194303, false, 0},
               {"4294967295", 0xFFFFFFFFu, true, 0xFFFFFFFFu},
               {"4294967296", 0xFFFFFFFFu, false, 0},
               {"99999999999999999999999", 0xFFFFFFFFu, false, 0}};
  for (const Case &c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(ParseEditNumber(c.text, c.max, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// The flags word a page's boxes show.
uint32_t Shown(const CRXDlgCommon &page) {
  uint32_t v = 0;
  const CheckBoxGroup *g = page.descriptor().boxes;
  for (int i = 0; g != nullptr && i < g->count; ++i)
    if (page.values.boxes[size_t(i)]) v |= g->boxes[i].mask;
  return v;
}

struct Expected {
  int page;
  uint32_t flags;
  std::vector<std::string> edits;  // "<data>" stands for the program-data folder
  std::vector<int> combos;
};

class Table : public ConfFixture {
 protected:
  std::unique_ptr<CRXDlgCommon> Page(int index) {
    return MakePage(index, dialog_, messages_, prompt_);
  }
  void ExpectPages(const std::vector<Expected> &table) {
    for (const Expected &e : table) {
      auto page = Page(e.page);
      EXPECT_EQ(Shown(*page), e.flags) << e.page;
      std::vector<std::string> edits = e.edits;
      for (std::string &t : edits)
        if (t.rfind("<data>", 0) == 0) t = data() + t.substr(6);
      EXPECT_EQ(page->values.edits, edits) << e.page;
      EXPECT_EQ(page->values.combos, e.combos) << e.page;
    }
  }
  CRxconfigDlg dialog_{CRxconfigDlg::kFull, messages_, prompt_};
};

TEST_F(Table, MissingFileLoadsEveryDefault) {
  ExpectPages({{2, 0x1000, {"<data>/Results/"}, {0, 0}},
               {3, 0x8820, {}, {}},
               {4, 0, {"<data>/Archive/In/", "<data>/Archive/Out/"}, {0, 0}},
               {5, 0x21, {}, {}},
               {6, 0x1, {"<data>/Log/", "512", "30"}, {}},
               {7, 0xB, {"24"}, {}}});
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_FALSE(exists());
}

TEST_F(Table, ExistingFileLoadsEveryKey) {
  write(
      "[TmrSmime]\nInputMessageFlags=8211\nSaveProcessedPath=/srv/results/\nInSaveType=2\n"
      "InProcessedSort=7\nOutputMessageFlags=262145\nArchiveFlags=3\nArchivePathIn=/a/in/\n"
      "ArchivePathOut=/a/out/\nArchiveInSort=2\nArchiveOutSort=3\nNotifyFlags=4294967295\n"
      "CertificateFlags=4\nTimeCheckCrl=4294967295\n"
      "[Log]\nUpdatePeriod=3\nFilename=/var/log/z/\nMaxFileSize=1048576\nDeleteFilePeriod=0\n");
  ExpectPages({{2, 0x13, {"/srv/results/"}, {2, -1}},  // 0x2000 has no box; 7 is no item
               {3, 0x1, {}, {}},
               {4, 0x3, {"/a/in/", "/a/out/"}, {2, 3}},
               {5, 0x2F, {}, {}},  // all bits set: every box
               {6, 0x8, {"/var/log/z/", "1024", "0"}, {}},
               {7, 0x4, {"4294967295"}, {}}});
}

TEST_F(Table, SaveWritesOnlyChangesOverOtherWriters) {
  write("[TmrSmime]\nInputMessageFlags=8193\nSaveProcessedPath=/srv/results/\n");
  auto page = Page(2);
  page->values.boxes[2] = true;   // 0x4
  page->values.boxes[0] = false;  // 0x1
  page->values.combos[1] = 3;
  // Another program meanwhile: a bit of its own, a new path, a key of its own.
  put_number("TmrSmime", "InputMessageFlags", 0x42001);
  put("TmrSmime", "SaveProcessedPath", "/elsewhere/");
  put("TmrSmime", "Other", "kept");
  ASSERT_TRUE(page->Save(SaveMode::kChanged));
  EXPECT_EQ(number("TmrSmime", "InputMessageFlags"), 0x42004u);
  EXPECT_EQ(get("TmrSmime", "SaveProcessedPath"), "/elsewhere/");
  EXPECT_EQ(get("TmrSmime", "Other"), "kept");
  EXPECT_EQ(number("TmrSmime", "InProcessedSort"), 3u);
  EXPECT_EQ(get("TmrSmime", "InSaveType"), "<missing>");

  // Nothing changed since: the file is not written at all.
  ASSERT_EQ(unlink(file().c_str()), 0);
  EXPECT_TRUE(page->Save(SaveMode::kChanged));
  EXPECT_FALSE(exists());
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(Table, LogPageWritesItsSectionWithTheStoredScales) {
  auto page = Page(6);
  page->values.boxes = {false, false, false, true};  // "Update period" 8
  page->values.edits[1] = "800";
  ASSERT_TRUE(page->Save(SaveMode::kChanged));
  EXPECT_EQ(number("Log", "UpdatePeriod"), 3u);
  EXPECT_EQ(number("Log", "MaxFileSize"), 800u << 10);
  EXPECT_EQ(get("Log", "Filename"), "<missing>");
  EXPECT_EQ(get("TmrSmime", "UpdatePeriod"), "<missing>");
}

}  // namespace

namespace {

TEST(FolderChooser, PreselectionAndPickedText) {
  const struct {
    const char *edit, *preselected;
  } pre[] = {{"/srv/mail/", "/srv/mail"}, {"/", "/"}, {"/srv/mail", "/srv/mail"}, {"", ""}};
  for (const auto &c : pre) EXPECT_EQ(tmrconf::PreselectedFolder(c.edit), c.preselected) << c.edit;
  EXPECT_EQ(tmrconf::PickedFolderText("/srv/archive"), "/srv/archive/");
  EXPECT_EQ(tmrconf::PickedFolderText("/"), "/");
}

}  // namespace
