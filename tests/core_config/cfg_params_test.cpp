/*
 * Loads a main file and its profile file through `CfgParams` and checks defaults, folders,
 * accounts, refusals and log rotation. The constructor takes no path: `SetUp` puts it into
 * `gw::g_confpath`, and each test writes tmrdrq.cfg and work.cfg into the scratch folder before it
 * constructs an object. The outcome is in `status`, 0 or negative. A load has effects that outlast
 * the object: created folders stay on disk, and the log size limit stays in force for later `jlvl`
 * calls.
 */
#include "core/cfg_params.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/process_globals.h"
#include "jlog/jlog.h"
#include "support/scratch.h"
#include "zcom.h"

namespace {

class ConfigLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    const std::string path = dir_ + "/tmrdrq.cfg";
    std::strcpy(gw::g_confpath, path.c_str());
    ZMSTACK_Clear(3);
  }

  void write(const std::string &name, const std::string &text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  // [Init] comes last in the text, so the lines in `init_extra` fall into that section.
  std::string main_text(const std::string &init_extra, const std::string &type = "SMTP") {
    return "[Log]\nFileName=" + dir_ + "/log/\ndbglvl=1\n[Init]\nprofile=work\nprofile_type=" +
           type + "\nroot_dir=" + dir_ + "/store\n" + init_extra;
  }
  bool is_dir(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  zvtest::ScratchDir scratch_;
  std::string dir_;
};

TEST_F(ConfigLoader, DefaultsFoldersAndAccounts) {
  write("tmrdrq.cfg", main_text(""));
  // The loader undoes the scrambling, so the file must hold the stored form and not the plain
  // password.
  const std::string pw = gw::StoredPasswordText("pa ss\"word");
  write("work.cfg",
        "[Users]\nnum=2\n"
        "[user0]\nconntype=POP3\nserver=pop.test\nemail=a@test\npassword=" + pw + "\n"
        "[USER1]\nconntype=pop3\nserver=imap.test\noutserver=smtp.test\noutport=587\n"
        "email=b@test\nusername=bee\npassword=" + pw + "\nusetlsin=2\nauth=1\n"
        "[user2]\nconntype=IMAP\nserver=x\nemail=c@test\npassword=x\n");
  CfgParams cfg;
  ASSERT_EQ(cfg.status, 0);
  EXPECT_EQ(cfg.timeout, 15u);
  EXPECT_EQ(cfg.msg_size_limit, 20u << 20);
  EXPECT_EQ(cfg.imap_port, 143u);
  EXPECT_EQ(cfg.smtp_port, 25u);
  EXPECT_EQ(cfg.profile_file, dir_ + "/work.cfg");
  EXPECT_EQ(cfg.profile_folder, dir_ + "/store/work/");
  EXPECT_EQ(cfg.out_folder, dir_ + "/store/work/out/");
  EXPECT_EQ(cfg.users_folder, dir_ + "/store/work/users/");
  EXPECT_TRUE(is_dir(cfg.users_folder));
  EXPECT_NE(cfg.users_folder_created, 0);
  EXPECT_EQ(cfg.log_prefix, dir_ + "/log/tmrdrq");

  // num=2 ends the reading after the second account, so [user2] is left out although it is
  // complete. [user0] and [USER1] are both found: the case of section names doesn't matter.
  ASSERT_EQ(cfg.users.size(), 2u);
  const UserParams &a = cfg.users.front(), &b = cfg.users.back();
  // This account sets neither port, username nor outserver: the port follows from POP3, the
  // username is the email address and the outgoing server is the incoming one.
  EXPECT_EQ(a.port, 110);
  EXPECT_EQ(a.username, "a@test");
  EXPECT_EQ(a.outserver, "pop.test");
  EXPECT_EQ(a.outport, 25);
  EXPECT_EQ(a.password, "pa ss\"word");
  // -1 marks a key that is absent, which keeps it distinct from a configured 0.
  EXPECT_EQ(a.usetlsin, -1);
  EXPECT_EQ(b.port, 143) << "conntype is compared case-sensitively";
  EXPECT_EQ(b.outserver, "smtp.test");
  EXPECT_EQ(b.outport, 587);
  EXPECT_EQ(b.username, "bee");
  EXPECT_EQ(b.usetlsin, 2);
  EXPECT_EQ(b.usetlsout, -1);
  EXPECT_EQ(b.auth, 1);

  // The folder now exists from the first load, so this object did not create it.
  CfgParams again;
  EXPECT_EQ(again.users_folder_created, 0) << "only the start that made the folder records it";
}

TEST_F(ConfigLoader, NumbersAndLimits) {
  struct Case {
    std::string extra;
    uint32_t limit, timeout, imap;
  };
  // The limit is given in megabytes, so 5 becomes 5 << 20 = 5242880 bytes. An explicit 0 is kept
  // as 0, whereas the unreadable "abc" falls back to the default of 20.
  const Case cases[] = {
      {"msg_size_limit=0\n", 0, 15, 143},
      {"msg_size_limit=5\ntimeout=30\nimap_port=10143\n", 5u << 20, 30, 10143},
      {"msg_size_limit=abc\n", 20u << 20, 15, 143},
  };
  write("work.cfg", "[Users]\nnum=0\n");
  for (const auto &c : cases) {
    write("tmrdrq.cfg", main_text(c.extra));
    CfgParams cfg;
    ASSERT_EQ(cfg.status, 0) << c.extra;
    EXPECT_EQ(cfg.msg_size_limit, c.limit) << c.extra;
    EXPECT_EQ(cfg.timeout, c.timeout) << c.extra;
    EXPECT_EQ(cfg.imap_port, c.imap) << c.extra;
  }
}

TEST_F(ConfigLoader, BrokenConfigurationsAreRefused) {
  struct Case {
    const char *what;
    std::string main, profile;
  };
  const std::string no_profile = "[Log]\nFileName=" + dir_ + "/log/\n[Init]\nroot_dir=/tmp\n";
  const Case cases[] = {
      {"no profile key", no_profile, "[Users]\nnum=0\n"},
      {"no root_dir", "[Init]\nprofile=work\n", "[Users]\nnum=0\n"},
      {"no users number", main_text(""), "[Other]\nx=1\n"},
      {"account without email", main_text(""), "[Users]\nnum=1\n[user0]\nconntype=IMAP\n"
                                               "server=s\npassword=p\n"},
      {"root folder parent missing", main_text("").replace(main_text("").find("/store"), 6,
                                                           "/no/such/store"),
       "[Users]\nnum=0\n"},
  };
  // Both files are rewritten for each case, so a failure comes from that case alone and not from
  // what an earlier one left behind.
  for (const auto &c : cases) {
    write("tmrdrq.cfg", c.main);
    write("work.cfg", c.profile);
    CfgParams cfg;
    EXPECT_LT(cfg.status, 0) << c.what;
    ZMSTACK_Clear(3);
  }
  ::unlink((dir_ + "/work.cfg").c_str());
  // The main file is valid again, so the removed work.cfg is the only reason left for the load to
  // fail.
  write("tmrdrq.cfg", main_text(""));
  CfgParams missing_profile;
  EXPECT_LT(missing_profile.status, 0);
}

// The account has no email, which is refused under SMTP; status 0 under EX therefore shows that
// the accounts were not read at all.
TEST_F(ConfigLoader, ProfileTypeExReadsNoAccountsAndMissingTypeIsEx) {
  write("work.cfg", "[Users]\nnum=1\n[user0]\nconntype=IMAP\n");
  write("tmrdrq.cfg", main_text("", "EX"));
  CfgParams ex;
  EXPECT_EQ(ex.status, 0);
  EXPECT_TRUE(ex.users.empty());
  // 18 is the length of "profile_type=SMTP" with its line feed, so the whole line disappears.
  write("tmrdrq.cfg", main_text("").replace(main_text("").find("profile_type=SMTP\n"), 18, ""));
  CfgParams none;
  EXPECT_EQ(none.profile_type, "EX");
}

// [Log] dbgmaxsize bounds the debug log: past it the file moves to "<file>.1" and a new one
// starts; missing or 0 gives 50 MB.
TEST_F(ConfigLoader, DebugLogIsRotatedAtTheConfiguredSize) {
  // The 4000 case must stay last, because the log lines written after the loop rely on the limit
  // it leaves behind. 52428800 is 50 << 20.
  struct Case {
    const char *key;
    uint32_t size;
  } cases[] = {{"", 52428800u}, {"dbgmaxsize=0\n", 52428800u}, {"dbgmaxsize=4000\n", 4000u}};
  write("work.cfg", "[Users]\nnum=0\n");
  for (const auto &c : cases) {
    write("tmrdrq.cfg", "[Log]\nFileName=" + dir_ + "/log/\ndbglvl=1\n" + c.key +
                            "[Init]\nprofile=work\nprofile_type=SMTP\nroot_dir=" + dir_ +
                            "/store\n");
    CfgParams cfg;
    ASSERT_EQ(cfg.status, 0) << c.key;
    EXPECT_EQ(cfg.dbgmaxsize, c.size) << c.key;
  }
  // The last load set 4000 bytes: 100 lines of about 100 bytes fill the file twice over.
  const std::string log = dir_ + "/log/tmrdrq_jlog.txt";
  for (int i = 0; i < 100; ++i) jlvl(1, "line %03d %s", i, std::string(70, 'x').c_str());
  struct stat current {
  }, kept{};
  ASSERT_EQ(::stat(log.c_str(), &current), 0);
  ASSERT_EQ(::stat((log + ".1").c_str(), &kept), 0);
  EXPECT_LE(current.st_size, 4000);
  EXPECT_LE(kept.st_size, 4000);
  // A file is moved away only when the next line would no longer fit, so it ends within about one
  // line of the limit.
  EXPECT_GT(kept.st_size, 3800);
  EXPECT_FALSE(is_dir(log + ".2"));
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The newest line must be in the current file, not in the one moved aside.
  EXPECT_NE(text.find("line 099 "), std::string::npos);
}

}  // namespace
