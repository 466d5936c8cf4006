// The log page: the update-period buttons and their stored values, a period no button stands
// for kept as stored, the format keys it keeps, the debug level written as typed.
#include "model/log_page.h"

#include <gtest/gtest.h>

#include "conf_fixture.h"
#include "model/config_dialog.h"
#include "model/pages.h"
#include "model/texts.h"

namespace {

using namespace tmrconf;
using conftest::ConfFixture;

class LogPage : public ConfFixture {
 protected:
  std::unique_ptr<CRXProtokol> Page() {
    auto page = std::make_unique<CRXProtokol>(dialog_, messages_);
    page->Load();
    return page;
  }
  CRxconfigDlg dialog_{CRxconfigDlg::kFull, messages_, prompt_};
};

TEST_F(LogPage, StoredPeriodsShowTheirButtonOrNone) {
  const struct {
    uint32_t stored;
    std::vector<bool> boxes;  // "Не пересоздавать", by size, daily, monthly
    int64_t unshown;
  } cases[] = {{0, {true, false, false, false}, -1},  {1, {false, true, false, false}, -1},
               {3, {false, false, false, true}, -1},  {4, {false, false, true, false}, -1},
               {2, {false, false, false, false}, 2},  // one file a year
               {5, {false, false, false, false}, 5},  // would show two buttons
               {12, {false, false, false, false}, 12}};
  for (const auto &c : cases) {
    write("[Log]\nUpdatePeriod=" + std::to_string(c.stored) + "\nDeleteFilePeriod=30\n");
    auto page = Page();
    EXPECT_EQ(page->values.boxes, c.boxes) << c.stored;
    EXPECT_EQ(page->unshown_period, c.unshown) << c.stored;
    // Another value of the page changes: the period stays as stored.
    page->values.edits[2] = "45";
    ASSERT_TRUE(page->Save(SaveMode::kChanged)) << c.stored;
    EXPECT_EQ(number("Log", "UpdatePeriod"), c.stored) << c.stored;
    EXPECT_EQ(number("Log", "DeleteFilePeriod"), 45u) << c.stored;
  }
}

TEST_F(LogPage, PickedButtonStoresExactlyItsPeriod) {
  const struct {
    uint32_t stored;
    int button;
    uint32_t written;
  } cases[] = {{2, 2, 4}, {5, 0, 0}, {2, 3, 3}, {0, 1, 1}, {1, 2, 4}, {4, 3, 3}};
  for (const auto &c : cases) {
    write("[Log]\nUpdatePeriod=" + std::to_string(c.stored) + "\n");
    auto page = Page();
    page->values.boxes.assign(4, false);
    page->values.boxes[size_t(c.button)] = true;
    ASSERT_TRUE(page->Save(SaveMode::kChanged));
    EXPECT_EQ(number("Log", "UpdatePeriod"), c.written) << c.stored << " " << c.button;
  }
}

TEST_F(LogPage, FormatKeysAddedWhereMissingOthersKept) {
  write("[Log]\nHeadersNum=3\nHeader1=mine\n");
  auto page = Page();
  EXPECT_EQ(page->debug_level, "0x00000000");
  // Loading and saving without a change writes nothing.
  ASSERT_TRUE(page->Save(SaveMode::kChanged));
  EXPECT_EQ(get("Log", "RepeatCount"), "<missing>");
  EXPECT_EQ(get("Log", "dbglvl"), "<missing>");

  page->values.edits[1] = "1000";
  ASSERT_TRUE(page->Save(SaveMode::kChanged));
  EXPECT_EQ(number("Log", "HeadersNum"), 3u);
  EXPECT_EQ(get("Log", "Header1"), "mine");
  EXPECT_EQ(number("Log", "RepeatCount"), 3u);
  EXPECT_EQ(number("Log", "RepeatDelay"), 10u);
  EXPECT_EQ(number("Log", "IsGMT"), 0u);
  EXPECT_EQ(get("Log", "Delimiter"), ",");
  EXPECT_FALSE(get("Log", "Header2").empty());
  EXPECT_EQ(number("Log", "MaxFileSize"), 1000u << 10);
}

TEST_F(LogPage, FirstRunWritesTheDefaultsOfAMissingFile) {
  auto page = Page();
  EXPECT_EQ(page->values.boxes, (std::vector<bool>{true, false, false, false}));
  ASSERT_TRUE(page->Save(SaveMode::kFirstRun));
  EXPECT_EQ(number("Log", "UpdatePeriod"), 0u);
  EXPECT_EQ(number("Log", "MaxFileSize"), 512u << 10);
  EXPECT_EQ(number("Log", "HeadersNum"), 2u);
  EXPECT_EQ(get("Log", "Header1"), "Date,Time,Host,Module,Severity,Code,Text");
}

TEST_F(LogPage, DebugLevelWrittenAsTyped) {
  const struct {
    const char *typed;
    bool ok;
    uint32_t stored;
  } cases[] = {{"1f", true, 31},
               {"0x1F", true, 31},
               {"zz", true, 0},
               {"", true, 0},
               {"FFFFFFFF", true, 0xFFFFFFFFu},
               {"0x1FFFFFFFF", false, 7}};
  for (const auto &c : cases) {
    write("[Log]\ndbglvl=7\n");
    auto page = Page();
    EXPECT_EQ(page->debug_level, "0x00000007");
    dialog_.SetModified(false);
    EXPECT_EQ(page->OnDebugLevelChange(c.typed), c.ok) << c.typed;
    EXPECT_EQ(number("Log", "dbglvl"), c.stored) << c.typed;  // before any Apply
    EXPECT_EQ(dialog_.modified, c.ok ? 1 : 0) << c.typed;
  }
}

// The retention spin runs from 1 to 1000 days, the size spin from 10 to 1000 KB: a value
// typed outside is refused with the range message and nothing is written; stored values
// outside the range that the person leaves alone are kept.
TEST_F(LogPage, TypedLimitsOutsideTheSpinRangesRefused) {
  const struct {
    size_t edit;  // 1 size (KB), 2 retention (days)
    const char *typed;
    const char *refused;  // the range message's key, null when the value is taken
  } cases[] = {{2, "0", "DeleteFilePeriod"},
               {2, "1", nullptr},
               {2, "1000", nullptr},
               {2, "1001", "DeleteFilePeriod"},
               {2, "-5", "DeleteFilePeriod"},
               {1, "9", "Maximum file size"},
               {1, "10", nullptr},
               {1, "1000", nullptr},
               {1, "1001", "Maximum file size"},
               {1, "99999999999", "Maximum file size"}};
  for (const auto &c : cases) {
    write("[Log]\nUpdatePeriod=1\nMaxFileSize=4194304\nDeleteFilePeriod=5000\n");
    auto page = Page();
    ASSERT_EQ(page->values.edits[1], "4096");
    EXPECT_EQ(page->Validate(), "");  // stored outside the ranges, left alone
    page->values.edits[c.edit] = c.typed;
    const std::string refused = page->Validate();
    if (c.refused == nullptr) {
      EXPECT_EQ(refused, "") << c.typed;
      ASSERT_TRUE(page->Save(SaveMode::kChanged)) << c.typed;
      EXPECT_EQ(number("Log", c.edit == 1 ? "MaxFileSize" : "DeleteFilePeriod"),
                std::stoul(c.typed) << (c.edit == 1 ? 10 : 0));
      // The other stored value stays as it was.
      EXPECT_EQ(number("Log", c.edit == 1 ? "DeleteFilePeriod" : "MaxFileSize"),
                c.edit == 1 ? 5000u : 4194304u);
    } else {
      const uint32_t min = c.edit == 1 ? 10 : 1;
      EXPECT_EQ(refused, Format(tmrconf::text::kRangeError, c.refused, min, 1000u)) << c.typed;
      EXPECT_FALSE(page->Save(SaveMode::kChanged)) << c.typed;
      EXPECT_EQ(number("Log", "MaxFileSize"), 4194304u) << c.typed;
      EXPECT_EQ(number("Log", "DeleteFilePeriod"), 5000u) << c.typed;
    }
  }
}

}  // namespace
