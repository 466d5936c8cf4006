// The root page: the profile list, the root folder and what its save writes.
#include "model/root_page.h"

#include <gtest/gtest.h>

#include "conf_fixture.h"
#include "model/config_dialog.h"
#include "model/texts.h"

namespace {

using namespace tmrconf;
using conftest::ConfFixture;

// Open() stores Setup=0 ahead of the test's own sections, so Init loads the page without a
// first-run save that would add defaults such as root_dir. The page belongs to dialog_, and the
// returned reference is valid only as long as that lives.
class Root : public ConfFixture {
 protected:
  CProtPass &Open(const std::string &conf) {
    write("[TmrSmime]\nSetup=0\n" + conf);
    dialog_.Init();
    return *dynamic_cast<CProtPass *>(dialog_.page(kPageRoot));
  }
  CRxconfigDlg dialog_{CRxconfigDlg::kFull, messages_, prompt_};
};

// The name "work" occurs twice with different types, so a name alone does not identify an entry.
const char kProfiles[] =
    "[Profiles]\nnum=3\nprofile0=work\nprofile_type0=SMTP\nprofile1=home\nprofile_type1=EX\n"
    "profile2=work\nprofile_type2=EX\n";

TEST_F(Root, ListsProfilesAndSelectsTheLastOfTheCurrentName) {
  CProtPass &root = Open(std::string(kProfiles) + "[Init]\nprofile=work\nroot_dir=/srv/mail/\n");
  EXPECT_EQ(root.profiles, (std::vector<std::string>{"work(SMTP)", "home(EX)", "work(EX)"}));
  // Entries 0 and 2 both match the stored name "work", and the later one wins.
  EXPECT_EQ(root.selected, 2);
  EXPECT_EQ(root.root_dir, "/srv/mail/");
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(Root, MissingTypeStopsTheList) {
  CProtPass &root = Open(
      "[Profiles]\nnum=2\nprofile0=a\nprofile_type0=SMTP\nprofile1=b\n"
      "[Init]\nroot_dir=/srv/mail/\n");
  EXPECT_EQ(root.profiles, std::vector<std::string>{"a(SMTP)"});
  EXPECT_EQ(messages_.shown, std::vector<std::string>{text::kProfileTypeError});
  // Loading ends at the entry without a type, so the stored folder never reaches the page.
  EXPECT_EQ(root.root_dir, "");
  EXPECT_TRUE(root.Save(SaveMode::kChanged));  // nothing was changed: root_dir not emptied
  EXPECT_EQ(get("Init", "root_dir"), "/srv/mail/");
}

TEST_F(Root, SaveWritesTheChosenProfileFromTheList) {
  CProtPass &root = Open(std::string(kProfiles) + "[Init]\nprofile=gone\n");
  EXPECT_EQ(root.selected, -1);
  EXPECT_EQ(root.root_dir, data() + "/Root/");
  root.selected = 1;
  // Added after the page was loaded, to show that Save changes single keys and does not rewrite
  // the section from memory.
  put("Init", "other", "kept");
  ASSERT_TRUE(root.Save(SaveMode::kChanged));
  // Index 1 is looked up in the stored list, and the name and type are saved as separate keys, not
  // as the displayed "home(EX)".
  EXPECT_EQ(get("Init", "profile"), "home");
  EXPECT_EQ(get("Init", "profile_type"), "EX");
  EXPECT_EQ(get("Init", "root_dir"), "<missing>");  // unchanged default: not written
  EXPECT_EQ(get("Init", "other"), "kept");

  // Another selection and a list that lost its entries meanwhile.
  root.selected = 2;
  root.root_dir = "/new/root/";
  // The page still lists three profiles, but Save checks the index against the file, where 2 is
  // now beyond a count of 1. It fails only in part: the new root folder is written and the earlier
  // profile stays.
  put_number("Profiles", "num", 1);
  EXPECT_FALSE(root.Save(SaveMode::kChanged));
  EXPECT_EQ(messages_.shown, std::vector<std::string>{text::kBadIndex});
  EXPECT_EQ(get("Init", "root_dir"), "/new/root/");
  EXPECT_EQ(get("Init", "profile"), "home");
}

TEST_F(Root, DropDownReturnsToTheStoredProfile) {
  CProtPass &root = Open(std::string(kProfiles) + "[Init]\nprofile=home\n");
  // This choice is never saved, so opening the list drops it and selects "home", entry 1, again.
  root.selected = 0;
  root.OnProfileDropDown();
  EXPECT_EQ(root.selected, 1);
}

}  // namespace
