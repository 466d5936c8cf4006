// Without a display every export answers at once with its headless answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tmrui.h"
#include "zcom_log.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Calls the exported window functions with no usable display and checks the fixed answers they
// give in place of a dialog. The fixture removes both display variables before each test and
// starts a clock; afterwards it requires that less than a second has passed, so an export waiting
// for a user or a display fails. One test names an unreachable display to reach the same answers
// through a failed toolkit start. The last one turns logging on and reads back what the dialogs
// would have shown.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Taken after the variables are cleared, so the measured time covers the test body.
    start_ = std::chrono::steady_clock::now();
  }
  void TearDown() override {
    // Also runs after a fatal failure in the body, so a slow answer is reported in that case too.
    EXPECT_LT(std::chrono::steady_clock::now() - start_, std::chrono::seconds(1));
  }
  std::chrono::steady_clock::time_point start_;
};

// A non-null address with no context behind it. It gets past a null check and works only as long
// as the export does not read through it.
MHA_CTX *fake_context() { return reinterpret_cast<MHA_CTX *>(0x10); }

TEST_F(Headless, ShowResultAnswers87) {
  MHA_RESULT r{};
  r.StatusDecrypt = 0;
  r.StatusSign = 1;
  r.Subject = const_cast<char *>("s");
  // With no display a complete call gives the same answer as the two incomplete ones below, so a
  // caller cannot tell them apart by the code.
  EXPECT_EQ(TMR_UIShowResult(nullptr, fake_context(), &r, 0), TMRUI_INVALID_PARAMETER);
  EXPECT_EQ(TMR_UIShowResult(nullptr, fake_context(), nullptr, 0), TMRUI_INVALID_PARAMETER);
  EXPECT_EQ(TMR_UIShowResult(nullptr, nullptr, &r, 0), TMRUI_INVALID_PARAMETER);
}

TEST_F(Headless, NotificationStatusAnswers1OrRefuses) {
  // Room for one entry: the fixed head followed by three texts of two bytes each.
  std::vector<unsigned char> buffer(RECIP_TABLE_ENTRY_HEAD + 6, 0);
  RecipTableEntry head{};
  // The lengths include the terminating NUL, so "a" counts as 2 and the three texts fill the 6
  // bytes after the head.
  head.len1 = head.len2 = head.len3 = 2;
  head.result = RECIP_RESULT_OK;
  // Only the packed head size is copied, because the texts begin right behind it.
  std::memcpy(buffer.data(), &head, RECIP_TABLE_ENTRY_HEAD);
  std::memcpy(buffer.data() + RECIP_TABLE_ENTRY_HEAD, "a\0b\0c\0", 6);
  RecipTableCounts counts{1, 0, 1};
  const auto *first = reinterpret_cast<const RecipTableEntry *>(buffer.data());
  // A well-formed table is accepted as if the user had pressed OK. The buffer is still checked
  // without a display, as the refusals below show.
  EXPECT_EQ(TMR_UIShowNotificationStatus(nullptr, &counts, static_cast<DWORD>(buffer.size()),
                                         first), TMRUI_IDOK);
  // A size that cuts the entry is a refusal, like Cancel.
  EXPECT_EQ(TMR_UIShowNotificationStatus(nullptr, &counts, 20, first), TMRUI_IDCANCEL);
  EXPECT_EQ(TMR_UIShowNotificationStatus(nullptr, nullptr, 0, nullptr), TMRUI_IDCANCEL);
}

TEST_F(Headless, GetUserInputKeepsTheConfiguredOptions) {
  // A value none of the calls should produce, so an export that leaves the output unwritten is
  // noticed.
  int choice = -7;
  EXPECT_EQ(GetUserInput(nullptr, 0x12, &choice), 0);
  // The options are mapped one by one and combined: 0x2 gives 1 and 0x10 gives 2, so 0x12 gives 3.
  // In the next call 0x8 also gives 2.
  EXPECT_EQ(choice, 0x3);
  EXPECT_EQ(GetUserInput(nullptr, 0x8, &choice), 0);
  EXPECT_EQ(choice, 0x2);
  EXPECT_EQ(GetUserInput(nullptr, 0x0, &choice), 0);
  EXPECT_EQ(choice, 0);
  // Without a place for the choice the call reports failure with 1, where success is 0.
  EXPECT_EQ(GetUserInput(nullptr, 0x1, nullptr), 1);
}

TEST_F(Headless, NotifyBoxGoesToStderr) {
  ::testing::internal::CaptureStderr();
  // The flags select the text printed to stderr. The box counts as confirmed, since nobody can
  // press a button.
  const int answer = TMR_UISendNotifyBox(nullptr, 0x13);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, TMRUI_IDOK);
  EXPECT_NE(err.find("Save signed and encrypted message."), std::string::npos) << err;
}

TEST_F(Headless, InitWindowsAnswerAtOnce) {
  // The answer does not depend on the state: 0 and the error state -1 both return OK.
  EXPECT_EQ(TMR_UIShowInit(nullptr, nullptr, nullptr, 0), TMRUI_IDOK);
  EXPECT_EQ(TMR_UIShowInit(nullptr, nullptr, nullptr, -1), TMRUI_IDOK);
  // No window exists, so there is no handle to return. Callers pass that null on to the delete
  // function, which has to accept it.
  EXPECT_EQ(TMR_UIShowUnmodalInit(nullptr, "t", "d", "p"), nullptr);
  TMR_UIDeleteUnmodalInit(nullptr);
  int not_a_window = 0;
  TMR_UIDeleteUnmodalInit(&not_a_window);  // never handed out: ignored
  EXPECT_EQ(TMR_UIShowManager(), nullptr);
}

// A display that is named but cannot be reached: the toolkit fails to start, the exports
// answer as without a display (and do not try again).
TEST_F(Headless, UnreachableDisplayFallsBack) {
  ::setenv("DISPLAY", ":987", 1);
  // The first round meets the failed toolkit start and the second runs after it. Both must fit
  // into the fixture's one second.
  for (int round = 0; round < 2; ++round) {
    int choice = 0;
    EXPECT_EQ(GetUserInput(nullptr, 0x10, &choice), 0);
    EXPECT_EQ(choice, 0x2);
    MHA_RESULT r{};
    r.StatusDecrypt = r.StatusSign = -1;
    EXPECT_EQ(TMR_UIShowResult(nullptr, fake_context(), &r, 0), TMRUI_INVALID_PARAMETER);
  }
  ::unsetenv("DISPLAY");
}

TEST_F(Headless, WhatWouldHaveBeenShownGoesToTheEventLog) {
  // The process id keeps the log files of test programs running at the same time apart.
  const std::string prefix = std::string(ZV_BINARY_DIR) + "/ui_headless_" +
                             std::to_string(::getpid());
  ::setenv("LANG", "en_US.UTF-8", 1);
  // Fatal, because without an open log the checks below would have nothing to read. The log ends
  // up in the prefix plus ".csv".
  ASSERT_EQ(ZLOG_SetLogParam(prefix.c_str(), 0, 0, 0, nullptr, "tmrui", 1, 0, 1, ','), 0u);
  MHA_RESULT r{};
  r.StatusDecrypt = -1;
  r.StatusSign = 2;
  r.Subject = const_cast<char *>("Quarterly report");
  EXPECT_EQ(TMR_UIShowResult(nullptr, fake_context(), &r, 0), TMRUI_INVALID_PARAMETER);
  int choice = 0;
  EXPECT_EQ(GetUserInput(nullptr, 0x2, &choice), 0);
  // State 3 has its own text about the other people's store, which is looked for in the log below.
  EXPECT_EQ(TMR_UIShowInit(nullptr, "Start", nullptr, 3), TMRUI_IDOK);
  // With a null title the built-in one is logged, hence "Tamrel system" below, while the given
  // prompt is kept.
  EXPECT_EQ(TMR_UIShowUnmodalInit(nullptr, nullptr, nullptr, "Insert the key"), nullptr);
  ::setenv("ZOLTAVEN_CERTSTORE", (prefix + "_no_stores").c_str(), 1);
  // The store path set above does not exist, so the manager's summary counts 0 certificates in
  // both stores.
  EXPECT_EQ(TMR_UIShowManager(), nullptr);
  std::ifstream in(prefix + ".csv", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ::unlink((prefix + ".csv").c_str());
  // The file is already read and deleted here, so a failed check below leaves no log behind.
  const std::string log = text.str();
  EXPECT_NE(log.find("TMR_UIShowResult (no display)"), std::string::npos) << log;
  EXPECT_NE(log.find("Certificate not found"), std::string::npos) << log;
  EXPECT_NE(log.find("Subject: Quarterly report"), std::string::npos) << log;
  EXPECT_NE(log.find("GetUserInput (no display): flags 2, choice 1"), std::string::npos) << log;
  EXPECT_NE(log.find("TMR_UIShowInit (no display): Start"), std::string::npos) << log;
  EXPECT_NE(log.find("Other people certificate store is absent."), std::string::npos) << log;
  EXPECT_NE(log.find("TMR_UIShowUnmodalInit (no display): Tamrel system"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Insert the key"), std::string::npos) << log;
  EXPECT_NE(log.find("TMR_UIShowManager (no display): Certificates (1.3.6.1.5.5.7.3.4); "
                     "Personal: 0; Other People: 0;"),
            std::string::npos)
      << log;
}

}  // namespace
