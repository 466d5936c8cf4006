// The main dialog's model: first-run save of the defaults, Apply, OK, Cancel and the change of
// page, with failed saves and values out of range.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "conf_fixture.h"
#include "model/config_dialog.h"
#include "model/texts.h"

namespace {

using namespace tmrconf;
using conftest::ConfFixture;

class Dialog : public ConfFixture {};

TEST_F(Dialog, FirstRunSavesEveryDefaultThenSetup) {
  CRxconfigDlg dialog(CRxconfigDlg::kFull, messages_, prompt_);
  dialog.Init();
  EXPECT_TRUE(messages_.shown.empty());
  const struct {
    const char *section, *key;
    std::string value;
  } keys[] = {{"Init", "root_dir", data() + "/Root/"},
              {"TmrSmime", "InputMessageFlags", "4096"},
              {"TmrSmime", "SaveProcessedPath", data() + "/Results/"},
              {"TmrSmime", "InSaveType", "0"},
              {"TmrSmime", "InProcessedSort", "0"},
              {"TmrSmime", "OutputMessageFlags", "34848"},
              {"TmrSmime", "ArchiveFlags", "0"},
              {"TmrSmime", "ArchivePathIn", data() + "/Archive/In/"},
              {"TmrSmime", "ArchivePathOut", data() + "/Archive/Out/"},
              {"TmrSmime", "ArchiveInSort", "0"},
              {"TmrSmime", "ArchiveOutSort", "0"},
              {"TmrSmime", "NotifyFlags", "33"},
              {"Log", "UpdatePeriod", "0"},
              {"Log", "Filename", data() + "/Log/"},
              {"Log", "MaxFileSize", "524288"},
              {"Log", "DeleteFilePeriod", "30"},
              {"TmrSmime", "CertificateFlags", "11"},
              {"TmrSmime", "TimeCheckCrl", "24"},
              {"TmrSmime", "Setup", "0"}};
  for (const auto &k : keys) EXPECT_EQ(get(k.section, k.key), k.value) << k.key;
  EXPECT_EQ(dialog.modified, 0);

  // Setup is 0 now: a second dialog writes nothing, another program's value stays.
  put_number("TmrSmime", "InputMessageFlags", 0);
  CRxconfigDlg again(CRxconfigDlg::kFull, messages_, prompt_);
  again.Init();
  EXPECT_EQ(number("TmrSmime", "InputMessageFlags"), 0u);
}

TEST_F(Dialog, FirstRunKeepsWhatTheFileHolds) {
  write("[TmrSmime]\nNotifyFlags=1\n[Log]\nFilename=/var/log/z/\n");
  CRxconfigDlg dialog(CRxconfigDlg::kFull, messages_, prompt_);
  dialog.Init();
  EXPECT_EQ(number("TmrSmime", "NotifyFlags"), 1u);
  EXPECT_EQ(get("Log", "Filename"), "/var/log/z/");
  EXPECT_EQ(number("TmrSmime", "OutputMessageFlags"), 34848u);
  EXPECT_EQ(number("TmrSmime", "Setup"), 0u);
}

TEST_F(Dialog, FirstRunOfTheLogPageAlone) {
  CRxconfigDlg dialog(CRxconfigDlg::kLogOnly, messages_, prompt_);
  dialog.Init();
  EXPECT_EQ(dialog.PageIndexes(), std::vector<int>{kPageLog});
  EXPECT_EQ(get("Log", "Filename"), data() + "/Log/");
  EXPECT_EQ(number("TmrSmime", "Setup"), 0u);
  EXPECT_EQ(get("TmrSmime", "InputMessageFlags"), "<missing>");
  EXPECT_EQ(get("Init", "root_dir"), "<missing>");
}

TEST_F(Dialog, SetupStaysWhenAPageCannotSave) {
  // A data folder whose name holds a line break: no page may store a path in it.
  setenv("XDG_DATA_HOME", (dir_ + "/da\nta").c_str(), 1);
  CRxconfigDlg dialog(CRxconfigDlg::kFull, messages_, prompt_);
  dialog.Init();
  EXPECT_FALSE(messages_.shown.empty());
  EXPECT_EQ(get("TmrSmime", "Setup"), "<missing>");
}

TEST_F(Dialog, FailedSaveIsReportedAndKeepsTheMark) {
  // "Ошибка получения доступа" when the file cannot be opened, "Ошибка записи" for a refused
  // value; either way the dialog stays open with its changes.
  const struct Fault {
    const char *name;
    std::function<void()> make, repair;
    std::string edit;  // the results folder the person typed
    const char *message;
  } faults[] = {
      {"unreadable file",
       [&] {
         ASSERT_EQ(unlink(file().c_str()), 0);
         ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
       },
       [&] { ASSERT_EQ(rmdir(file().c_str()), 0); }, "/srv/results/",
       "\xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xEE\xEB\xF3\xF7\xE5\xED\xE8\xFF"},
      {"refused value", [] {}, [] {}, "/srv/re\nsults/",
       "\xCE\xF8\xE8\xE1\xEA\xE0 \xE7\xE0\xEF\xE8\xF1\xE8"},
  };
  for (const Fault &f : faults) {
    write("[TmrSmime]\nSetup=0\n");
    messages_.shown.clear();
    CRxconfigDlg dialog(CRxconfigDlg::kFull, messages_, prompt_);
    int apply_enabled = -1;
    dialog.on_modified = [&](bool on) { apply_enabled = on; };
    dialog.Init();
    EXPECT_EQ(apply_enabled, 0) << f.name;
    dialog.page(kPageOut)->values.boxes[0] = true;
    dialog.page(kPageIn)->values.edits[0] = f.edit;
    dialog.page(kPageOut)->SetModified();
    EXPECT_EQ(apply_enabled, 1) << f.name;
    f.make();
    const CRxconfigDlg::Decision d = dialog.OnOK();
    EXPECT_FALSE(d.end) << f.name;
    EXPECT_EQ(dialog.modified, 1) << f.name;
    EXPECT_EQ(apply_enabled, 1) << f.name;
    ASSERT_FALSE(messages_.shown.empty()) << f.name;
    EXPECT_EQ(messages_.shown[0].rfind(f.message, 0), 0u) << f.name << ": " << messages_.shown[0];

    // Repaired: the same changes are still pending and are saved.
    f.repair();
    dialog.page(kPageIn)->values.edits[0] = "/srv/results/";
    EXPECT_TRUE(dialog.OnOK().end) << f.name;
    EXPECT_EQ(number("TmrSmime", "OutputMessageFlags"), 0x8821u) << f.name;
    EXPECT_EQ(get("TmrSmime", "SaveProcessedPath"), "/srv/results/") << f.name;
    EXPECT_EQ(dialog.modified, 0) << f.name;
  }
}

TEST_F(Dialog, AFileThatCannotBeWrittenOpensReadOnly) {
  // The folder and the file can be read, not written: the table pages and the lock box show
  // the values disabled and saving writes nothing and says nothing. Run as an unprivileged
  // user in a child process (root may write anything).
  write("[TmrSmime]\nSetup=0\nInputMessageFlags|U=5\n");
  const std::string before = text();
  ASSERT_EQ(chmod(file().c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    CRxconfigDlg dialog(CRxconfigDlg::kFull, messages_, prompt_);
    dialog.Init();
    int failed = 0;
    for (int i : {kPageRoot, kPageIn, kPageOut, kPageLog})
      if (!dialog.page(i)->read_only()) failed |= 1;
    if (dialog.page(kPageIn)->values.boxes !=
        std::vector<bool>{true, false, true, false, false, false, false, false})
      failed |= 2;  // the stored values are shown
    dialog.page(kPageIn)->values.boxes[1] = true;
    dialog.page(kPageLog)->values.edits[2] = "7";
    dialog.page(kPageIn)->SetModified();
    if (!dialog.ApplyAll().saved) failed |= 4;
    if (!messages_.shown.empty()) failed |= 8;
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(dir_.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not read-only, 2: values not shown, 4: a save "
                                       "failed, 8: a message was shown, 100: no user to run as";
  EXPECT_EQ(text(), before);
}

TEST_F(Dialog, OkWithAValueOutOfRangeStaysOnItsPage) {
  write("[TmrSmime]\nSetup=0\n");
  CRxconfigDlg dialog(CRxconfigDlg::kFull, messages_, prompt_);
  dialog.Init();
  dialog.page(kPageCertificates)->values.boxes[2] = true;
  dialog.page(kPageLog)->values.edits[1] = "4194304";  // KB: too large for MaxFileSize
  dialog.SetModified(true);
  const CRxconfigDlg::Decision d = dialog.OnOK();
  EXPECT_FALSE(d.end);
  EXPECT_EQ(d.page, kPageLog);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_NE(messages_.shown[0].find("Maximum file size"), std::string::npos);
  EXPECT_EQ(get("TmrSmime", "CertificateFlags"), "<missing>");  // nothing saved yet
  EXPECT_EQ(dialog.modified, 1);

  dialog.page(kPageLog)->values.edits[1] = "1000";  // the largest the size spin allows
  EXPECT_TRUE(dialog.OnOK().end);
  EXPECT_EQ(number("TmrSmime", "CertificateFlags"), 0xFu);
  EXPECT_EQ(number("Log", "MaxFileSize"), 1000u << 10);
}

TEST_F(Dialog, OkAsksCancelDropsAndAPageChangeSaves) {
  write("[TmrSmime]\nSetup=0\n");
  CRxconfigDlg dialog(CRxconfigDlg::kFull, messages_, prompt_);
  dialog.Init();
  EXPECT_TRUE(dialog.OnOK().end);  // nothing changed: no question
  EXPECT_TRUE(messages_.asked.empty());

  dialog.page(kPageReceipts)->values.boxes[1] = true;
  dialog.SetModified(true);
  messages_.answer_yes = false;
  EXPECT_TRUE(dialog.OnOK().end);  // No: ends without saving
  EXPECT_EQ(messages_.asked.size(), 1u);
  EXPECT_EQ(get("TmrSmime", "NotifyFlags"), "<missing>");

  const CRxconfigDlg::Decision d = dialog.OnSelChanged(kPageLog);
  EXPECT_EQ(d.page, kPageLog);
  EXPECT_EQ(number("TmrSmime", "NotifyFlags"), 0x23u);
  EXPECT_EQ(dialog.modified, 0);
}

}  // namespace
