// The settings pages save an account, the advanced values and the log page; the gateway's
// configuration loader then reads exactly those values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "config_model/conf_fixture.h"
#include "core/cfg_params.h"
#include "core/process_globals.h"
#include "model/account_page.h"
#include "model/advanced_page.h"
#include "model/config_dialog.h"
#include "model/log_page.h"
#include "zcom.h"

namespace {

using namespace tmrconf;

// Drives the settings page models against a configuration in the fixture's folder and then loads
// it with `CfgParams`, so the two sides meet in the files on disk. The order matters: the main
// file is written before the dialog is built, the pages save one after another through that shared
// dialog, and `gw::g_confpath` is set before `CfgParams` is constructed, because its constructor
// takes no path.
class RoundTrip : public conftest::ConfFixture {};

TEST_F(RoundTrip, GatewayLoaderReadsWhatThePagesWrote) {
  write("[Init]\nprofile=work\nprofile_type=SMTP\nroot_dir=" + dir_ +
        "/store\n[Profiles]\nnum=1\nprofile0=work\nprofile_type0=SMTP\n[Log]\nFileName=" + dir_ +
        "/log/\n");
  CRxconfigDlg dialog(CRxconfigDlg::kFull, messages_, prompt_);
  CRXAccount accounts(dialog, messages_);
  accounts.Load();
  ASSERT_TRUE(accounts.OnAddAccount("Bob@Test.Local"));
  Account &a = accounts.values_shown;
  a.server = "pop.test";
  a.protocol = 1;
  a.port = "995";
  a.tls_in = 2;
  a.outserver = "smtp.test";
  a.outport = "465";
  a.tls_out = 2;
  a.auth = 1;
  a.login = "bob";
  // Non-ASCII letters, a line feed and a quote: a line-based file must bring all of them back
  // unchanged.
  a.password = "пароль\n\"x";
  ASSERT_TRUE(accounts.Save(SaveMode::kChanged));
  CRXAdvanced advanced(dialog, messages_);
  advanced.Load();
  advanced.subject_prefix = "";
  advanced.numbers = {"1143", "1025", "60", "50"};
  ASSERT_TRUE(advanced.Save(SaveMode::kChanged));
  CRXProtokol log(dialog, messages_);
  log.Load();
  ASSERT_TRUE(log.Save(SaveMode::kFirstRun));
  ASSERT_TRUE(messages_.shown.empty());

  std::strcpy(gw::g_confpath, file().c_str());
  ZMSTACK_Clear(3);
  CfgParams cfg;
  ASSERT_EQ(cfg.status, 0);
  EXPECT_EQ(cfg.imap_port, 1143u);
  EXPECT_EQ(cfg.smtp_port, 1025u);
  EXPECT_EQ(cfg.timeout, 60u);
  // The page takes megabytes and the loader turns them into bytes: 50 becomes 50 << 20 = 52428800.
  EXPECT_EQ(cfg.msg_size_limit, 50u << 20);
  EXPECT_EQ(cfg.subject_prefix, "");
  ASSERT_EQ(cfg.users.size(), 1u);
  const UserParams &u = cfg.users.front();
  EXPECT_EQ(u.email, "bob@test.local");
  EXPECT_EQ(u.conntype, "POP3");
  EXPECT_EQ(u.server, "pop.test");
  EXPECT_EQ(u.port, 995);
  EXPECT_EQ(u.username, "bob");
  EXPECT_EQ(u.password, "пароль\n\"x");
  EXPECT_EQ(u.usetlsin, 2);
  EXPECT_EQ(u.outserver, "smtp.test");
  EXPECT_EQ(u.outport, 465);
  EXPECT_EQ(u.usetlsout, 2);
  EXPECT_EQ(u.auth, 1);
}

}  // namespace
