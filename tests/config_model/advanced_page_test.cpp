// The advanced page: [Init] subject_prefix, imap_port, smtp_port, timeout, msg_size_limit.
#include "model/advanced_page.h"

#include <gtest/gtest.h>

#include "conf_fixture.h"
#include "model/config_dialog.h"

namespace {

using namespace tmrconf;
using conftest::ConfFixture;

// The tests set the page's public fields as typing would, call Save and read the file back through
// the fixture. What Save writes depends on the values found by Load, so a test that needs a
// certain starting state writes the file before it calls Page().
class AdvancedPage : public ConfFixture {
 protected:
  std::unique_ptr<CRXAdvanced> Page() {
    auto page = std::make_unique<CRXAdvanced>(dialog_, messages_);
    page->Load();
    return page;
  }
  CRxconfigDlg dialog_{CRxconfigDlg::kFull, messages_, prompt_};
};

TEST_F(AdvancedPage, LoadsDefaultsOrTheStoredValues) {
  auto page = Page();  // no file
  EXPECT_EQ(page->subject_prefix, "[#] ");
  // The order is imap_port, smtp_port, timeout, msg_size_limit; the tests below pick a field by
  // this index.
  EXPECT_EQ(page->numbers, (std::array<std::string, 4>{"143", "25", "15", "20"}));
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_FALSE(exists());

  write("[Init]\nsubject_prefix=\nimap_port=1143\nsmtp_port=1025\ntimeout=60\n");
  page = Page();
  EXPECT_EQ(page->subject_prefix, "");  // stored empty: the gateway puts no prefix
  EXPECT_EQ(page->numbers, (std::array<std::string, 4>{"1143", "1025", "60", "20"}));
}

TEST_F(AdvancedPage, SavesOnlyTheChangedKeysOverOtherWriters) {
  write("[Init]\nsubject_prefix=[S] \nimap_port=1143\n");
  auto page = Page();
  page->subject_prefix = "";  // cleared by the person: kept empty
  page->numbers[2] = "30";
  put_number("Init", "imap_port", 2143);  // another program meanwhile
  ASSERT_TRUE(page->Save(SaveMode::kChanged));
  EXPECT_EQ(get("Init", "subject_prefix"), "");
  EXPECT_EQ(number("Init", "timeout"), 30u);
  // The page loaded 1143 and it was not changed there, so Save leaves the 2143 written meanwhile;
  // writing back the loaded value would undo it.
  EXPECT_EQ(get("Init", "imap_port"), "2143");
  // A default that is merely shown is no change, so kChanged does not write it; kFirstRun below
  // does.
  EXPECT_EQ(get("Init", "smtp_port"), "<missing>");
  EXPECT_EQ(get("Init", "msg_size_limit"), "<missing>");

  // First run: the defaults of the keys the file lacks.
  auto fresh = Page();
  ASSERT_TRUE(fresh->Save(SaveMode::kFirstRun));
  EXPECT_EQ(number("Init", "smtp_port"), 25u);
  EXPECT_EQ(number("Init", "msg_size_limit"), 20u);
  EXPECT_EQ(get("Init", "imap_port"), "2143");
  EXPECT_EQ(get("Init", "subject_prefix"), "");
}

TEST_F(AdvancedPage, RangesRefuseAndWriteNothing) {
  // The accepted port values run from 1 to 9999. 99999999999 does not fit in 32 bits and has to be
  // refused, not cut down to a smaller number.
  const struct {
    size_t field;
    const char *text;
    bool ok;
  } cases[] = {{0, "0", false},          {0, "1", true},  {0, "9999", true}, {0, "10000", false},
               {1, "", false},           {2, "4", false}, {2, "5", true},    {2, "120", true},
               {2, "130", false},        {3, "0", false}, {3, "200", true},  {3, "300", false},
               {3, "99999999999", false}};
  for (const auto &c : cases) {
    // Written again for each case, since an accepted save before it would leave its subject_prefix
    // in the file and spoil the check for a missing key.
    write("[Init]\ntimeout=15\n");
    auto page = Page();
    page->subject_prefix = "[X] ";
    page->numbers[c.field] = c.text;
    EXPECT_EQ(page->Validate().empty(), c.ok) << c.field << " " << c.text;
    // The dialog refuses the whole apply: nothing of the page (nor another) is written.
    page.reset();
    CRxconfigDlg dialog(CRxconfigDlg::kFull, messages_, prompt_);
    auto held = std::make_unique<CRXAdvanced>(dialog, messages_);
    held->Load();
    held->subject_prefix = "[X] ";
    held->numbers[c.field] = c.text;
    EXPECT_EQ(held->Save(SaveMode::kChanged), c.ok) << c.field << " " << c.text;
    // The prefix is a valid change made along with the tested field; when that field is refused,
    // the prefix must not reach the file either.
    EXPECT_EQ(get("Init", "subject_prefix"), c.ok ? "[X] " : "<missing>") << c.text;
  }
}

}  // namespace
