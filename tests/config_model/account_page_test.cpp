// The accounts and profiles page: profiles and accounts added and deleted, an account's
// values loaded and saved, and the fault cases (certificate, names, current profile).
#include "model/account_page.h"

#include <gtest/gtest.h>

#include "conf_fixture.h"
#include "model/config_dialog.h"
#include "model/root_page.h"
#include "model/texts.h"
#include "password_scrambler.h"

namespace {

using namespace tmrconf;
using conftest::ConfFixture;

class AccountPage : public ConfFixture {
 protected:
  std::string profile_file(const char *name) const { return dir_ + "/" + name + ".cfg"; }
  void profile_put(const char *name, const std::function<void(conf_file &)> &puts) const {
    conf_file f(profile_file(name).c_str(), conf_file::if_exists);
    puts(f);
    ASSERT_EQ(f.Save(), 0u);
  }
  conf_values profile_get(const char *name, const char *section,
                          const std::vector<std::string> &texts,
                          const std::vector<std::string> &numbers,
                          const std::vector<std::string> &bins) const {
    conf_file f(profile_file(name).c_str(), conf_file::if_exists);
    conf_values v;
    f.GetValues(section, texts, numbers, bins, v);
    return v;
  }
  std::unique_ptr<CRXAccount> Page() {
    auto page = std::make_unique<CRXAccount>(dialog_, messages_);
    page->Load();
    return page;
  }
  void ThreeProfiles(const char *current) {
    write(std::string("[Init]\nprofile=") + current +
          "\n[Profiles]\nnum=3\nprofile0=a\nprofile_type0=SMTP\nprofile1=b\nprofile_type1=EX\n"
          "profile2=c\nprofile_type2=SMTP\n");
  }
  CRxconfigDlg dialog_{CRxconfigDlg::kFull, messages_, prompt_};
};

TEST_F(AccountPage, MissingFilesLoadNothingAndNewAccountDefaults) {
  auto page = Page();
  EXPECT_TRUE(page->profiles.empty());
  EXPECT_EQ(page->account, -1);
  EXPECT_TRUE(page->Save(SaveMode::kFirstRun));
  EXPECT_FALSE(exists());
  ASSERT_TRUE(page->OnAddProfile("home", "SMTP"));
  EXPECT_EQ(get("Profiles", "profile0"), "home");
  EXPECT_EQ(get("Profiles", "profile_type0"), "SMTP");
  EXPECT_EQ(number("Profiles", "num"), 1u);
  ASSERT_TRUE(page->OnAddAccount("Alice@Test.Local"));
  EXPECT_EQ(page->accounts, std::vector<std::string>{"alice@test.local"});
  const Account &a = page->values_shown;
  EXPECT_EQ(a.login, "alice@test.local");
  EXPECT_EQ(a.port, "143");
  EXPECT_EQ(a.protocol, 0);
  EXPECT_EQ(a.tls_in, 3);
  EXPECT_EQ(a.outport, "25");
  EXPECT_FALSE(page->OnAddAccount("ALICE@test.local"));
  EXPECT_EQ(messages_.shown.back(), tmrconf::text::kAccountExists);
  // Required values missing: nothing written, the message says which.
  EXPECT_FALSE(page->Save(SaveMode::kChanged));
  EXPECT_EQ(messages_.shown.back(), tmrconf::text::kServerWriteError);
  page->values_shown.server = "imap.test.local";
  page->values_shown.outserver = "smtp.test.local";
  page->values_shown.password = "пароль";  // not ASCII: stored in the "hex:" form
  ASSERT_TRUE(page->Save(SaveMode::kChanged));
  const conf_values v = profile_get("home", "User0", {"email", "server", "password", "conntype"},
                                    {"port", "usetlsin", "outport", "auth", "enabled"}, {});
  EXPECT_EQ(v.texts[0], "alice@test.local");
  EXPECT_EQ(v.texts[1], "imap.test.local");
  EXPECT_EQ(v.texts[2].rfind("hex:", 0), 0u);
  std::string password;
  ASSERT_TRUE(gw::PasswordFromStoredText(v.texts[2], password));
  EXPECT_EQ(password, "пароль");
  EXPECT_EQ(v.texts[3], "IMAP");
  EXPECT_EQ(v.numbers, (std::vector<uint32_t>{143, 3, 25, 3, 0}));
  EXPECT_EQ(profile_get("home", "Users", {}, {"num"}, {}).numbers[0], 1u);
  // Nothing of the certificate was chosen: none written.
  EXPECT_TRUE(profile_get("home", "User0", {}, {}, {"CertIssuer"}).bins[0].empty());
  EXPECT_EQ(get("alice@test.local", "CertIssuer"), "<missing>");
}

TEST_F(AccountPage, RememberedCertificateKeptUnlessChosen) {
  write("[Init]\nprofile=home\n[Profiles]\nnum=1\nprofile0=home\nprofile_type0=SMTP\n");
  const std::vector<uint8_t> issuer = {0x30, 0x00}, serial = {0x01, 0x02, 0x03};
  {
    conf_file f(file().c_str(), conf_file::if_exists);
    f.PutBin("bob@test.local", "CertIssuer", issuer);
    f.PutBin("bob@test.local", "CertSerialNumber", serial);
    ASSERT_EQ(f.Save(), 0u);
  }
  profile_put("home", [&](conf_file &f) {
    f.PutULONG("Users", "num", 1);
    f.PutString("User0", "email", "bob@test.local");
    f.PutString("User0", "server", "imap");
    f.PutString("User0", "outserver", "smtp");
    f.PutString("User0", "password", gw::StoredPasswordText("pw"));
    f.PutString("User0", "conntype", "POP3");
    f.PutULONG("User0", "port", 0);
    f.PutBin("User0", "CertIssuer", issuer);
    f.PutBin("User0", "CertSerialNumber", serial);
  });
  auto page = Page();
  EXPECT_EQ(page->values_shown.serial_text, "03:02:01");
  EXPECT_EQ(page->values_shown.port, "110");
  EXPECT_EQ(page->values_shown.login, "bob@test.local");
  EXPECT_EQ(page->values_shown.password, "pw");
  // Another change is saved; the certificate stays in both files.
  page->values_shown.enabled = true;
  page->values_shown.issuer_der.clear();  // what a view without a certificate would hold
  ASSERT_TRUE(page->Save(SaveMode::kChanged));
  EXPECT_EQ(bin("bob@test.local", "CertIssuer"), issuer);
  EXPECT_EQ(profile_get("home", "User0", {}, {"enabled"}, {"CertIssuer", "CertSerialNumber"}).bins,
            (std::vector<std::vector<uint8_t>>{issuer, serial}));
  EXPECT_EQ(number("bob@test.local", "enabled"), 1u);
  EXPECT_EQ(profile_get("home", "User0", {}, {"port"}, {}).numbers[0], 0u);  // not changed
  // A chosen certificate is what both files then remember, serial least significant first.
  CertChoice choice;
  choice.issuer_der = {0x30, 0x02, 0x31, 0x00};
  choice.serial_le = {0xA2, 0x01};
  choice.serial = "01:A2";
  page->OnCertificateChosen(choice);
  EXPECT_EQ(dialog_.modified, 1);
  ASSERT_TRUE(page->Save(SaveMode::kChanged));
  EXPECT_EQ(bin("bob@test.local", "CertSerialNumber"), choice.serial_le);
  EXPECT_EQ(profile_get("home", "User0", {}, {}, {"CertIssuer"}).bins[0], choice.issuer_der);
}

TEST_F(AccountPage, NamesRefused) {
  ThreeProfiles("a");
  auto page = Page();
  const struct {
    const char *name;
    const char *message;
  } cases[] = {{"A", tmrconf::text::kProfileExists}, {"new(1)", tmrconf::text::kBadName},
               {"x/y", tmrconf::text::kBadName},     {"", tmrconf::text::kBadName},
               {"a]b", tmrconf::text::kBadName},     {"t\tab", tmrconf::text::kBadName}};
  for (const auto &c : cases) {
    EXPECT_FALSE(page->OnAddProfile(c.name, "SMTP")) << c.name;
    EXPECT_EQ(messages_.shown.back(), c.message) << c.name;
  }
  EXPECT_EQ(number("Profiles", "num"), 3u);
  EXPECT_TRUE(BadAddress("x]@y"));
  EXPECT_TRUE(BadAddress("x\r@y"));
  EXPECT_FALSE(BadAddress("x@y"));
}

TEST_F(AccountPage, DeletingAProfileKeepsTheCurrentByName) {
  ThreeProfiles("c");
  auto root = std::make_unique<CProtPass>(dialog_, messages_, prompt_);
  root->Load();
  ASSERT_EQ(root->selected, 2);
  auto page = Page();
  ASSERT_EQ(page->profile, 2);
  page->OnProfileChange(0);
  int asked = 0;
  ASSERT_TRUE(page->OnDeleteProfile([&](const std::vector<Profile> &) { return ++asked, 0; }));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(get("Init", "profile"), "c");
  EXPECT_EQ(get("Profiles", "profile0"), "b");
  EXPECT_EQ(get("Profiles", "profile1"), "c");
  EXPECT_EQ(get("Profiles", "profile_type1"), "SMTP");
  EXPECT_EQ(number("Profiles", "num"), 2u);
  EXPECT_EQ(page->profile, 1);  // still "c"

  // Deleting the current one asks which becomes current.
  ASSERT_TRUE(page->OnDeleteProfile([&](const std::vector<Profile> &rest) {
    ++asked;
    EXPECT_EQ(rest.size(), 1u);
    return 0;
  }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(get("Init", "profile"), "b");
  EXPECT_EQ(get("Init", "profile_type"), "EX");
}

TEST_F(AccountPage, DeletingAnAccountRenumbers) {
  write("[Init]\nprofile=home\n[Profiles]\nnum=1\nprofile0=home\nprofile_type0=SMTP\n");
  profile_put("home", [](conf_file &f) {
    f.PutULONG("Users", "num", 3);
    for (int i = 0; i < 3; ++i)
      f.PutString(("User" + std::to_string(i)).c_str(), "email", "u" + std::to_string(i) + "@x");
  });
  auto page = Page();
  ASSERT_EQ(page->accounts.size(), 3u);
  page->OnAccountChange(1);
  ASSERT_TRUE(page->OnDeleteAccount());
  EXPECT_EQ(page->accounts, (std::vector<std::string>{"u0@x", "u2@x"}));
  EXPECT_EQ(profile_get("home", "User1", {"email"}, {}, {}).texts[0], "u2@x");
  EXPECT_EQ(profile_get("home", "Users", {}, {"num"}, {}).numbers[0], 2u);
  // An account added but never saved only leaves the list.
  ASSERT_TRUE(page->OnAddAccount("new@x"));
  ASSERT_TRUE(page->OnDeleteAccount());
  EXPECT_EQ(profile_get("home", "Users", {}, {"num"}, {}).numbers[0], 2u);
}

// Importing an "EX" profile's users: an address that was an account keeps its own section
// (certificate, enabled flag, other keys) under its new number; a new address never takes
// over what an earlier user left under its number; users gone from the profile leave.
TEST_F(AccountPage, ImportKeepsEachUsersOwnSection) {
  ThreeProfiles("b");
  const std::vector<uint8_t> gone_cert = {0x30, 0x01}, bob_cert = {0x30, 0x02};
  profile_put("b", [&](conf_file &f) {
    f.PutULONG("Users", "num", 2);
    f.PutString("User0", "email", "gone@test.local");
    f.PutBin("User0", "CertIssuer", gone_cert);
    f.PutULONG("User0", "enabled", 1);
    f.PutString("User1", "email", "bob@test.local");
    f.PutBin("User1", "CertIssuer", bob_cert);
    f.PutULONG("User1", "enabled", 1);
    f.PutString("User1", "note", "kept");
  });
  auto page = Page();
  ASSERT_EQ(page->accounts.size(), 2u);
  ASSERT_TRUE(page->ImportUsers({"alice@test.local", "x]@test.local", "Bob@Test.Local"}));
  EXPECT_EQ(messages_.shown, std::vector<std::string>{tmrconf::text::kBadName});
  EXPECT_EQ(page->accounts, (std::vector<std::string>{"alice@test.local", "Bob@Test.Local"}));
  EXPECT_EQ(profile_get("b", "Users", {}, {"num"}, {}).numbers[0], 2u);
  const conf_values alice = profile_get("b", "User0", {"email"}, {"enabled"}, {"CertIssuer"});
  EXPECT_EQ(alice.texts[0], "alice@test.local");
  EXPECT_EQ(alice.numbers[0], 0xFFFFFFFFu);  // missing
  EXPECT_TRUE(alice.bins[0].empty());
  const conf_values bob = profile_get("b", "User1", {"email", "note"}, {"enabled"}, {"CertIssuer"});
  EXPECT_EQ(bob.texts, (std::vector<std::string>{"Bob@Test.Local", "kept"}));
  EXPECT_EQ(bob.numbers[0], 1u);
  EXPECT_EQ(bob.bins[0], bob_cert);
  // The first account shown is the new one: no certificate, not enabled.
  EXPECT_EQ(page->account, 0);
  EXPECT_FALSE(page->values_shown.enabled);
  EXPECT_TRUE(page->values_shown.issuer_der.empty());
  std::ifstream in(profile_file("b"));
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str().find("gone@test.local"), std::string::npos) << all.str();
  EXPECT_EQ(all.str().find("EarlierUser"), std::string::npos) << all.str();
}

// Another account or profile is picked while the shown account has changes: the person is
// asked, Yes saves them first (a failed save keeps the account shown), No drops them.
TEST_F(AccountPage, LeavingAChangedAccountAsksWhetherToSave) {
  const struct {
    const char *name;
    const char *server;  // typed into the shown account; null: nothing typed
    bool yes, to_profile;
    bool asked, left;
    const char *stored;  // User0 server afterwards
  } cases[] = {
      {"unchanged", nullptr, true, false, false, true, "s0"},
      {"yes saves", "new", true, false, true, true, "new"},
      {"no drops", "new", false, false, true, true, "s0"},
      {"failed save stays", "", true, false, true, false, "s0"},
      {"profile change asks too", "new", false, true, true, true, "s0"},
  };
  for (const auto &c : cases) {
    write(
        "[Init]\nprofile=home\n[Profiles]\nnum=2\nprofile0=home\nprofile_type0=SMTP\n"
        "profile1=other\nprofile_type1=SMTP\n");
    profile_put("home", [](conf_file &f) {
      f.PutULONG("Users", "num", 2);
      for (const char *n : {"0", "1"}) {
        const std::string s = std::string("User") + n;
        f.PutString(s.c_str(), "email", std::string("u") + n + "@x");
        f.PutString(s.c_str(), "server", std::string("s") + n);
        f.PutString(s.c_str(), "outserver", "out");
        f.PutString(s.c_str(), "password", gw::StoredPasswordText("pw"));
      }
    });
    messages_.asked.clear();
    messages_.answer_yes = c.yes;
    auto page = Page();
    ASSERT_EQ(page->account, 0) << c.name;
    if (c.server != nullptr) page->values_shown.server = c.server;
    const bool left = page->LeaveAccount();
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(messages_.asked.size(), c.asked ? 1u : 0u) << c.name;
    if (c.asked) {
      EXPECT_EQ(messages_.asked[0], tmrconf::text::kAccountChanged) << c.name;
    }
    if (left && c.to_profile) {
      page->OnProfileChange(1);
      EXPECT_EQ(page->profile, 1) << c.name;
    } else if (left) {
      page->OnAccountChange(1);
      EXPECT_EQ(page->values_shown.server, "s1") << c.name;
      page->OnAccountChange(0);
    }
    if (!c.to_profile) {
      EXPECT_EQ(page->account, 0) << c.name;
      if (left) {
        EXPECT_EQ(page->values_shown.server, c.stored) << c.name;
      }
    }
    EXPECT_EQ(profile_get("home", "User0", {"server"}, {}, {}).texts[0], c.stored) << c.name;
  }
  // Adding a profile shows it next: a changed account is asked about first.
  {
    messages_.asked.clear();
    auto page = Page();
    page->values_shown.server = "added";
    messages_.answer_yes = true;
    ASSERT_TRUE(page->OnAddProfile("third", "SMTP"));
    EXPECT_EQ(messages_.asked.size(), 1u);
    EXPECT_EQ(profile_get("home", "User0", {"server"}, {}, {}).texts[0], "added");
    EXPECT_EQ(page->profiles[size_t(page->profile)].name, "third");
  }
  // An added account that is left unsaved with No leaves the list: nothing of it is written.
  messages_.answer_yes = false;
  auto page = Page();
  ASSERT_TRUE(page->OnAddAccount("new@x"));
  ASSERT_TRUE(page->LeaveAccount());
  page->OnAccountChange(1);
  EXPECT_EQ(page->accounts, (std::vector<std::string>{"u0@x", "u1@x"}));
  EXPECT_EQ(profile_get("home", "Users", {}, {"num"}, {}).numbers[0], 2u);
}

// In the whole dialog the root page's current profile is the same profile after one before
// it was deleted here, and saving the root page then keeps [Init] profile on it.
TEST_F(AccountPage, RootPageFollowsTheCurrentProfileByName) {
  ThreeProfiles("c");
  CRxconfigDlg dialog(CRxconfigDlg::kFull, messages_, prompt_);
  dialog.Init();
  auto &root = static_cast<CProtPass &>(*dialog.page(kPageRoot));
  auto &page = static_cast<CRXAccount &>(*dialog.page(kPageAccounts));
  ASSERT_EQ(root.selected, 2);
  page.OnProfileChange(0);
  ASSERT_TRUE(page.OnDeleteProfile([](const std::vector<Profile> &) { return 0; }));
  ASSERT_EQ(root.profiles.size(), 2u);
  ASSERT_EQ(root.selected, 1);
  EXPECT_EQ(root.profiles[1], "c(SMTP)");
  ASSERT_TRUE(root.Save(SaveMode::kChanged));
  EXPECT_EQ(get("Init", "profile"), "c");
  // Adding a profile whose name begins like an existing one is no duplicate.
  EXPECT_TRUE(page.OnAddProfile("cc", "EX"));
  EXPECT_EQ(root.selected, 1);
}

}  // namespace
