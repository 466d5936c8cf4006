// The import of an "EX" profile's users through this module's own MAPI logon, over a profile
// that mapix-admin makes: two users, one of them already configured with a certificate.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "conf_fixture.h"
#include "model/account_page.h"
#include "model/config_dialog.h"
#include "model/texts.h"

namespace {

using namespace tmrconf;

// SetUp makes a mailbox profile named Corp under the test's own folder; a test then writes the
// configuration files and after that calls Page(), which loads them. user() opens the profile's
// file anew, so its checks see what was saved and not what the page holds in memory.
class ExchangeImport : public conftest::ConfFixture {
 protected:
  void SetUp() override {
    ConfFixture::SetUp();
    home_ = dir_ + "/mapix";
    setenv("MAPIX_HOME", home_.c_str(), 1);
    for (const char *args :
         {"profile Corp", "user 'Alice Smith' alice@test.local", "user 'Bob Jones' bob@test.local",
          "store Corp 'Mailbox - Alice' mailbox --owner alice@test.local --default",
          "store Corp 'Mailbox - Bob' mailbox --owner bob@test.local",
          "store Corp 'Public Folders' public"}) {
      const std::string cmd = "MAPIX_HOME='" + home_ + "' " MAPIX_ADMIN " " + args + " 2>&1";
      // A failed command ends SetUp, and gtest then skips the test body, so no test runs over a
      // half-made profile.
      ASSERT_EQ(std::system(cmd.c_str()), 0) << args;
    }
  }
  void TearDown() override {
    unsetenv("MAPIX_HOME");
    ConfFixture::TearDown();
  }
  std::unique_ptr<CRXAccount> Page() {
    auto page = std::make_unique<CRXAccount>(dialog_, messages_);
    page->Load();
    return page;
  }
  conf_values user(const char *section) const {
    conf_file f((dir_ + "/" + profile_ + ".cfg").c_str(), conf_file::if_exists);
    conf_values v;
    // The results follow the order of the key lists: numbers[0] is enabled, bins[0] the issuer,
    // bins[1] the serial.
    f.GetValues(section, {"email"}, {"enabled"}, {"CertIssuer", "CertSerialNumber"}, v);
    return v;
  }
  std::string home_, profile_ = "Corp";
  CRxconfigDlg dialog_{CRxconfigDlg::kFull, messages_, prompt_};
};

TEST_F(ExchangeImport, UsersOfTheProfileBecomeItsAccountsKeepingTheConfiguredOnes) {
  write(
      "[Init]\nprofile=Corp\nprofile_type=EX\n[Profiles]\nnum=1\nprofile0=Corp\n"
      "profile_type0=EX\n");
  const std::vector<uint8_t> issuer = {0x30, 0x00}, serial = {0x05, 0x04};
  {
    conf_file f((dir_ + "/Corp.cfg").c_str(), conf_file::if_exists);
    // Bob starts as User0. The import puts Alice first, so his section has to move to User1 with
    // its certificate and flag.
    f.PutULONG("Users", "num", 1);
    f.PutString("User0", "email", "bob@test.local");
    f.PutBin("User0", "CertIssuer", issuer);
    f.PutBin("User0", "CertSerialNumber", serial);
    f.PutULONG("User0", "enabled", 1);
    ASSERT_EQ(f.Save(), 0u);
  }
  auto page = Page();
  ASSERT_FALSE(page->smtp());
  ASSERT_TRUE(page->OnImportUsers()) << ::testing::PrintToString(messages_.shown);
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(page->accounts, (std::vector<std::string>{"alice@test.local", "bob@test.local"}));
  const conf_values alice = user("User0"), bob = user("User1");
  EXPECT_EQ(alice.texts[0], "alice@test.local");
  EXPECT_TRUE(alice.bins[0].empty());  // not Bob's certificate
  // A number that is not in the file reads as 0xFFFFFFFF, so this shows that no enabled key was
  // left in Alice's section.
  EXPECT_EQ(alice.numbers[0], 0xFFFFFFFFu);
  EXPECT_EQ(bob.texts[0], "bob@test.local");
  EXPECT_EQ(bob.bins, (std::vector<std::vector<uint8_t>>{issuer, serial}));
  EXPECT_EQ(bob.numbers[0], 1u);
  page->OnAccountChange(1);
  // Serial bytes are stored least significant first and shown the other way round: 05 04 becomes
  // 04:05.
  EXPECT_EQ(page->values_shown.serial_text, "04:05");
  EXPECT_TRUE(page->values_shown.enabled);
}

TEST_F(ExchangeImport, AProfileTheLogonCannotOpenChangesNothing) {
  // user() builds its path from profile_, so this is set before it is called. SetUp made no
  // mailbox profile of this name, which is why the logon fails.
  profile_ = "Nowhere";
  write(
      "[Init]\nprofile=Nowhere\nprofile_type=EX\n[Profiles]\nnum=1\nprofile0=Nowhere\n"
      "profile_type0=EX\n");
  {
    conf_file f((dir_ + "/Nowhere.cfg").c_str(), conf_file::if_exists);
    f.PutULONG("Users", "num", 1);
    f.PutString("User0", "email", "bob@test.local");
    ASSERT_EQ(f.Save(), 0u);
  }
  auto page = Page();
  EXPECT_FALSE(page->OnAddAccount(""));
  EXPECT_EQ(messages_.shown, std::vector<std::string>{tmrconf::text::kMapiLogonError});
  // FakeMessages records captions in ShowAlone and not in Show, so this also checks which kind of
  // box was used.
  EXPECT_EQ(messages_.captions, std::vector<std::string>{"Tamrel-DRQ configuration"});
  EXPECT_EQ(page->accounts, std::vector<std::string>{"bob@test.local"});
  EXPECT_EQ(user("User0").texts[0], "bob@test.local");
}

}  // namespace
