// Events into files with a fixed clock: names by period, size rotation, headers by language,
// loading [Log], the stack-1 sink, csv quoting read back by Python, and another writer's lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common_log/log_test_util.h"
#include "zcom_conf.h"
#include "zcom_log.h"

using zvtest::FixedClock;
using zvtest::read_all;
using zvtest::TempFolder;

namespace {

// Runs the event log against real files in a temporary folder and compares what lands in them with
// expected text. A FixedClock pins the time, parameters come from set_params, a configuration file
// or a caller's LogParams, and ZLOG_Event with a null first argument uses the loaded ones. Those
// parameters, the message stacks and the language variables belong to the process, so a test sets
// what it needs instead of relying on an earlier one. The fixture therefore resets the language
// and clears the stacks before a test, and clears the stacks again after it.
class LogEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    // By POSIX convention LC_ALL and LC_MESSAGES outrank LANG, so they are removed; a test can
    // then choose the language by changing LANG alone. Resetting it here also undoes what the
    // language test leaves behind.
    setenv("LANG", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    ZMSTACK_Clear(3);
  }
  void TearDown() override { ZMSTACK_Clear(3); }
  // Module parameters with two headers "a,b" / "c,d".
  void set_params(uint32_t period, uint32_t max_size = 1000, uint32_t headers_num = 2,
                  char delimiter = ',', uint32_t repeat_count = 1, uint32_t repeat_delay = 0) {
    // The second header is spelled as windows-1251 bytes, one per letter, because the file content
    // is compared byte for byte. Passing headers_num 1 hides it without changing the array.
    const char *headers[] = {"Date,Time,Host,Module,Severity,Code,Text",
                             "\xC4\xE0\xF2\xE0,\xC2\xF0\xE5\xEC\xFF"};  // Дата,Время
    // Kept in the fixture so that csv() can add the tail the period calls for, e.g. "202403.csv".
    prefix_ = dir_ / "tmrdrq";
    // The 1 before the delimiter asks for UTC stamps, so the expected 12:34:56 does not depend on
    // the machine's time zone.
    ASSERT_EQ(ZLOG_SetLogParam(prefix_.c_str(), period, max_size, headers_num, headers,
                               "tmrdrq", repeat_count, repeat_delay, 1, delimiter),
              0u);
  }
  std::string csv(const std::string &tail) { return prefix_ + tail; }
  TempFolder dir_;
  std::string prefix_;
};

const std::string kEnglishHeader = "Date,Time,Host,Module,Severity,Code,Text\n";

}  // namespace

TEST_F(LogEvent, EachUpdatePeriodGivesItsFileName) {
  FixedClock clock;  // 5 March 2024 12:34:56 UTC
  struct Case {
    uint32_t period;
    const char *tail;
  } cases[] = {{2, "2024.csv"}, {3, "202403.csv"}, {4, "20240305.csv"}, {0, ".csv"},
               {1, "1#.csv"}};
  // The tails all differ, so each case starts a new file and the whole content can be compared:
  // one header and one line. Period 1 finds no numbered file yet and begins with 1#.
  for (const auto &c : cases) {
    set_params(c.period);
    ASSERT_EQ(ZLOG_Event(nullptr, 0, 0x20640005, "period %u", c.period), 0u);
    std::string text = read_all(csv(c.tail));
    EXPECT_EQ(text, kEnglishHeader + "05.03.2024,12:34:56," + [] {
      char h[261];
      // The Host column holds this machine's name, so the expected line has to ask for it at run
      // time.
      gethostname(h, sizeof h);
      return std::string(h);
    }() + ",tmrdrq,Info,0x20640005,period " + std::to_string(c.period) + "\n")
        << c.tail;
  }
}

TEST_F(LogEvent, SizeRotationMovesToTheNextNumber) {
  FixedClock clock;
  // The limit is 200 bytes. Files 1 and 2 hold 301 bytes and count as full, file 3 holds 6 and
  // still takes lines.
  set_params(1, 200);
  zvtest::write_all(csv("1#.csv"), std::string(300, 'x') + "\n");
  zvtest::write_all(csv("2#.csv"), std::string(300, 'x') + "\n");
  zvtest::write_all(csv("3#.csv"), "small\n");
  zvtest::write_all(csv("03#.csv"), std::string(300, 'x') + "\n");  // leading zero: ignored
  zvtest::write_all(csv("#.csv"), std::string(300, 'x') + "\n");    // no digits: ignored
  ASSERT_EQ(ZLOG_Event(nullptr, 2, 0xE0640009, "into three"), 0u);
  std::string three = read_all(csv("3#.csv"));
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // old content must survive, as events are appended.
  EXPECT_EQ(three.rfind("small\n", 0), 0u);
  EXPECT_NE(three.find("into three"), std::string::npos);
  EXPECT_EQ(three.find("Date,"), std::string::npos);  // not created by us: no header
  EXPECT_FALSE(zvtest::exists(csv("4#.csv")));

  // write_all replaces the content, leaving 251 bytes, which is over the limit of 200; the next
  // event has to open number 4.
  zvtest::write_all(csv("3#.csv"), std::string(250, 'y') + "\n");  // file 3 is full now
  ASSERT_EQ(ZLOG_Event(nullptr, 2, 0xE0640009, "into four"), 0u);
  std::string four = read_all(csv("4#.csv"));
  EXPECT_EQ(four.rfind(kEnglishHeader, 0), 0u);
  EXPECT_NE(four.find("into four"), std::string::npos);
  // The header is 41 bytes and the first line is short, so file 4 is still below 200 and takes
  // this event too.
  ASSERT_EQ(ZLOG_Event(nullptr, 2, 0xE0640009, "again four"), 0u);
  four = read_all(csv("4#.csv"));
  // The search starts at 1 to step over the header at position 0; another match would be a
  // repeated header.
  EXPECT_EQ(four.find(kEnglishHeader, 1), std::string::npos);  // one header per file
  EXPECT_NE(four.find("again four"), std::string::npos);
}

TEST_F(LogEvent, HeaderOfTheUsersLanguageOnlyInNewFiles) {
  FixedClock clock;
  struct Case {
    const char *lang;
    uint32_t headers_num;
    std::string header;
    const char *severity;
  } cases[] = {
      {"en_US.UTF-8", 2, kEnglishHeader, "Error"},
      {"ru_RU.UTF-8", 2, "\xC4\xE0\xF2\xE0,\xC2\xF0\xE5\xEC\xFF\n", "\xCE\xF8\xE8\xE1\xEA\xE0"},
      {"ru_RU.UTF-8", 1, "", "\xCE\xF8\xE8\xE1\xEA\xE0"},  // no Russian header: none at all
      {"C", 1, kEnglishHeader, "Error"},
  };
  for (const auto &c : cases) {
    // The language changes before the parameters are set and the events written, so both steps run
    // under the same one.
    setenv("LANG", c.lang, 1);
    set_params(0, 1000, c.headers_num);
    // The cases share one file name. A file left by the previous case would already exist and get
    // no header, so it is removed first.
    unlink(csv(".csv").c_str());
    ASSERT_EQ(ZLOG_Event(nullptr, 3, 0xE0640009, "first"), 0u);
    // A second event shows that the header is not repeated once the file exists.
    ASSERT_EQ(ZLOG_Event(nullptr, 3, 0xE0640009, "second"), 0u);
    std::string text = read_all(csv(".csv"));
    EXPECT_EQ(text.substr(0, c.header.size()), c.header) << c.lang << " " << c.headers_num;
    std::string body = text.substr(c.header.size());
    // Two events must give exactly two lines after the header. In the case with the empty header
    // the prefix comparison above matches anything, so this count is what proves that no header
    // was written.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 2) << body;
    EXPECT_NE(body.find(std::string(",") + c.severity + ","), std::string::npos);
  }
}

TEST_F(LogEvent, LoadsLogSectionFromTheConfiguration) {
  FixedClock clock;
  std::string cfg = dir_ / "tmrdrq.cfg";
  // IsGMT is left out on purpose. The delimiter reaches the file as two characters, a backslash
  // and a t, and the loader has to turn them into one tab.
  zvtest::write_all(cfg, "[Log]\nFileName=" + dir_.path() +
                             "/zlog\nUpdatePeriod=4\nMaxFileSize=100000\nHeadersNum=1\n"
                             "Header1=Date,Time,Text\nModule=zcomtest\nRepeatCount=3\n"
                             "RepeatDelay=10\nDelimiter=\\t\n");
  ASSERT_EQ(ZLOG_GetLogParam(cfg.c_str()), 0u);  // IsGMT missing: local time, still loads
  ASSERT_EQ(ZLOG_Event(nullptr, 1, 0x60650002, "a, b"), 0u);
  // Without IsGMT the day in the file name is the local one, which can differ from 5 March in
  // zones far east of UTC, so the name is computed and not spelled out.
  struct tm local {};
  time_t t = zvtest::fixed_time();
  localtime_r(&t, &local);
  char name[64];
  snprintf(name, sizeof name, "/zlog%04d%02d%02d.csv", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday);
  std::string text = read_all(dir_.path() + name);
  EXPECT_EQ(text.rfind("Date\tTime\tText\n", 0), 0u) << text;  // commas became tabs
  // The comma in "a, b" needs no quotes here because the delimiter is a tab.
  EXPECT_NE(text.find("\tzcomtest\tWarning\t0x60650002\ta, b\n"), std::string::npos) << text;

  // With the module name the file-name part of FileName and the Module column change.
  ASSERT_EQ(ZLOG_GetLogParamEx(cfg.c_str(), "tmrdrq"), 0u);
  ASSERT_EQ(ZLOG_Event(nullptr, 0, 0x20640005, "ex"), 0u);
  snprintf(name, sizeof name, "/tmrdrq%04d%02d%02d.csv", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday);
  EXPECT_NE(read_all(dir_.path() + name).find("\ttmrdrq\tInfo\t0x20640005\tex\n"),
            std::string::npos);
}

TEST_F(LogEvent, LoadStopsAtTheFirstMissingRequiredKey) {
  std::string cfg = dir_ / "bad.cfg";
  // The section stops after UpdatePeriod. IsGMT may be absent, as the previous test shows, so the
  // refusal comes from another key.
  zvtest::write_all(cfg, "[Log]\nFileName=" + dir_.path() + "/x\nUpdatePeriod=4\n");
  EXPECT_EQ(ZLOG_GetLogParam(cfg.c_str()), ZE_CONF_NO_KEY);
  EXPECT_EQ(ZLOG_GetLogParam(nullptr), ZE_GENERAL_EMPTY);
}

TEST_F(LogEvent, StackOneGoesToTheLogThroughZmstackOut) {
  FixedClock clock;
  set_params(0);
  // No severity is passed, so the word in the log comes from the code: 0xE0640002 is logged as
  // Error and 0x20640005 as Info. The names given here end up in the sentence about fopen and
  // main.
  ZMSTACK_Write(1, 0xE0640002, 0x80070002u, "fopen", "main");
  ZMSTACK_Write(1, 0x20640005, "info, with a comma");
  ASSERT_EQ(ZMSTACK_Out(1, nullptr), 0u);
  // Starting at -1 keeps an untouched counter from passing as an emptied stack.
  int32_t n1 = -1, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  ZMSTACK_Read(1, &n1, &e1, &n2, &e2);
  EXPECT_EQ(n1, 0);  // emptied
  std::string text = read_all(csv(".csv"));
  EXPECT_NE(text.find(",tmrdrq,Error,0xE0640002,Error 0x80070002 in function fopen. Calling "
                      "function: main.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(",tmrdrq,Info,0x20640005,\"info, with a comma\"\n"), std::string::npos);
}

TEST_F(LogEvent, PythonCsvReadsTextsWithDelimitersQuotesAndLineBreaks) {
  FixedClock clock;
  set_params(0);
  // The fourth text continues after its line break like a row of its own; only quoting keeps it
  // inside one field.
  std::vector<std::string> texts = {"plain", "with, comma", "say \"hi\"",
                                    "two\nlines,\"forged\",0x0,line", "tab\there"};
  // The text goes in as an argument of "%s", since the parameter before it is a format and would
  // interpret percent signs.
  for (const auto &t : texts) ASSERT_EQ(ZLOG_Event(nullptr, 2, 0xE0640009, "%s", t.c_str()), 0u);
  std::string cmd = "python3 " ZV_SOURCE_DIR "/tests/common_log/check_csv.py '" + csv(".csv") +
                    "' , 1";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[8192];
  // One byte stays free for the terminator written next.
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  buf[n] = '\0';
  ASSERT_EQ(pclose(p), 0) << buf;
  std::string json = buf;
  // Five texts give five rows: the header is not counted and the line break has not split a row.
  EXPECT_NE(json.find("\"rows\": 5"), std::string::npos) << json;
  EXPECT_NE(json.find("\"bad\": []"), std::string::npos) << json;
  // The script answers in JSON, so the line break appears as \n and the quotes carry backslashes.
  EXPECT_NE(json.find("\"two\\nlines,\\\"forged\\\",0x0,line\""), std::string::npos) << json;
}

TEST_F(LogEvent, AnotherWritersLockIsRetriedThenReported) {
  FixedClock clock;
  // Three tries with 30 ms between them.
  set_params(0, 1000, 2, ',', 3, 30);
  ASSERT_EQ(ZLOG_Event(nullptr, 0, 0x20640005, "create"), 0u);
  // A flock lock belongs to the open file description, not to the process. This separate open
  // therefore conflicts with the log's own descriptor just as another process would.
  int other = open(csv(".csv").c_str(), O_WRONLY);  // another process's writer, in effect
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZLOG_Event(nullptr, 0, 0x20640005, "lost"), 0x80070020u);
  // Three tries have two pauses between them, 60 ms in all; 55 leaves a little room for timer
  // rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(55));

  // Fifty tries 20 ms apart last about a second, well past the release at 150 ms.
  set_params(0, 1000, 2, ',', 50, 20);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    flock(other, LOCK_UN);
  });
  EXPECT_EQ(ZLOG_Event(nullptr, 0, 0x20640005, "waited"), 0u);
  // The thread uses the descriptor, so it has to end before the close.
  release.join();
  close(other);
  std::string text = read_all(csv(".csv"));
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("waited"), std::string::npos);
}

TEST_F(LogEvent, CallerParamsAndFailures) {
  FixedClock clock;
  std::string prefix = dir_ / "own";
  // Zeroed fields mean no headers and no repeats; only what the event needs is filled in. FileName
  // points into prefix, which must outlive p.
  LogParams p{};
  p.FileName = prefix.data();
  p.UpdatePeriod = 3;
  p.Module = const_cast<char *>("caller");
  p.IsGMT = 1;
  p.Delimiter = ';';
  EXPECT_EQ(ZLOG_Event(&p, 0, 0x20640005, "mine"), 0u);
  EXPECT_NE(read_all(prefix + "202403.csv").find(";caller;Info;0x20640005;mine\n"),
            std::string::npos);
  std::string huge(5000, 'x');
  // 5000 characters are more than the message formatting accepts; the event is refused with its
  // own code.
  EXPECT_EQ(ZLOG_Event(&p, 0, 0x20640005, "%s", huge.c_str()), ZE_LOG_FORMAT_MESSAGE);
  LogParams empty{};
  EXPECT_EQ(ZLOG_Event(&empty, 0, 0x20640005, "x"), ZE_GENERAL_EMPTY);
  p.FileName = const_cast<char *>("/nonexistent-folder/for/log");
  EXPECT_EQ(ZLOG_Event(&p, 0, 0x20640005, "x"), 0x80070003u);
}

// A program started from another folder: a relative FileName is the configuration file's
// neighbour for writing and for the clean-up, and its missing folders are made, private.
TEST_F(LogEvent, RelativeFileNameLivesBesideTheConfiguration) {
  FixedClock clock;
  const std::string conf = dir_ / "conf", elsewhere = dir_ / "elsewhere";
  ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  const std::string cfg = conf + "/tmrdrq.cfg";
  // FileName ends in a slash and so names only a folder. The module name given to
  // ZLOG_GetLogParamEx supplies the file part, and period 0 adds nothing, which gives
  // logs/deep/tmrdrq.csv.
  zvtest::write_all(cfg,
                    "[Log]\nFileName=logs/deep/\nUpdatePeriod=0\nMaxFileSize=100000\n"
                    "HeadersNum=1\nHeader1=Date,Time,Text\nRepeatCount=3\n"
                    "RepeatDelay=10\nIsGMT=1\nDeleteFilePeriod=1\n");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(elsewhere.c_str()), 0);
  // Both results are kept and checked only after the working folder is restored, because a failing
  // ASSERT would leave the test at once and later tests would run in the wrong folder.
  const uint32_t loaded = ZLOG_GetLogParamEx(cfg.c_str(), "tmrdrq");
  const uint32_t written = ZLOG_Event(nullptr, 0, 0x20640005, "from elsewhere");
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(loaded, 0u);
  EXPECT_EQ(written, 0u);
  const std::string log = conf + "/logs/deep/tmrdrq.csv";
  EXPECT_NE(read_all(log).find(",tmrdrq,Info,0x20640005,from elsewhere\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((conf + "/logs/deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(zvtest::exists(elsewhere + "/logs"));

  // The clean-up finds the same folder from anywhere.
  const std::string old = conf + "/logs/deep/tmrdrq20200101.csv";
  zvtest::write_all(old, "old\n");
  // Both time stamps become 1 January 1970, far older than DeleteFilePeriod=1 allows. The log
  // written a moment ago must stay.
  struct timespec times[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  ASSERT_EQ(chdir(elsewhere.c_str()), 0);
  ZLOG_DeleteOldLogs(cfg.c_str());
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(zvtest::exists(old));
  EXPECT_TRUE(zvtest::exists(log));
}

// While the process's own log cannot be written the console hears of it once; when it can be
// written again, the log itself tells how many lines are missing since when.
TEST_F(LogEvent, AnUnwritableLogIsToldOnTheConsoleThenInTheLog) {
  FixedClock clock;
  const std::string blocker = dir_ / "blocker";  // a file where the log folder should be
  zvtest::write_all(blocker, "");
  const char *headers[] = {"Date,Time,Host,Module,Severity,Code,Text"};
  const std::string prefix = blocker + "/tmrdrq";
  // One try and no delay, so each failure is reported at once.
  ASSERT_EQ(ZLOG_SetLogParam(prefix.c_str(), 0, 0, 1, headers, "tmrdrq", 1, 0, 1, ','), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZLOG_Event(nullptr, 2, 0xE0640009, "one"), 0x80070003u);
  ZMSTACK_Write(1, 0xE0640009, "two");
  ZMSTACK_Write(1, 0xE0640009, "three");
  EXPECT_EQ(ZMSTACK_Out(1, nullptr), 0x80070003u);
  const std::string console = testing::internal::GetCapturedStderr();
  // Three lines were lost by now, one event and two stack entries, yet the exact comparison allows
  // a single console message.
  EXPECT_EQ(console, "The event log cannot be written: " + prefix + ".csv (error 0x80070003)\n");

  // With the plain file gone, the log can make a folder of that name and write into it.
  ASSERT_EQ(unlink(blocker.c_str()), 0);
  ASSERT_EQ(ZLOG_Event(nullptr, 0, 0x20640005, "back"), 0u);
  const std::string text = read_all(prefix + ".csv");
  const std::string head = "05.03.2024,12:34:56," + [] {
    char h[261];
    gethostname(h, sizeof h);
    return std::string(h);
  }() + ",tmrdrq,";
  // The order matters: header, then the report of the loss, then the event that got through. The 3
  // counts "one", "two" and "three", and the time is that of the first failure under the fixed
  // clock.
  EXPECT_EQ(text, kEnglishHeader + head +
                      "Warning,0x80070003,3 lines could not be written to the event log from "
                      "05.03.2024 12:34:56 on\n" +
                      head + "Info,0x20640005,back\n");
}
