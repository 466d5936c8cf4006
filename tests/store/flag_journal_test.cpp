// The per-folder flag journal: its records, what side-file readers and writers see through it,
// a torn tail, and compaction.
#include "store/flag_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "core/shared/conf_file.h"
#include "store/imap_store.h"
#include "store/side_file.h"
#include "zcom_base.h"

namespace fs = std::filesystem;

namespace {

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t read_flags(const std::string &side) {
  conf_file cf(side.c_str());
  uint32_t v = 0xFFFFFFFFu;
  EXPECT_FALSE(ZV_FAILED(side_file::get_flags(cf, &v)));
  return v;
}

class FlagJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("flagjournal" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    folder = (root / "INBOX").string();
    fs::create_directories(folder);
    journal = folder + "/" + flag_journal::kFileName;
  }
  void TearDown() override {
    ZMSTACK_Clear(3);
    fs::remove_all(root);
  }
  std::string side(const std::string &name, uint32_t uid, uint32_t flags) {
    const std::string eml = folder + "/" + name + ".eml";
    std::ofstream(eml) << "Subject: x\r\n\r\nbody\r\n";
    std::ofstream(eml + ".hdr") << "[Message]\npathname|S=" << eml
                                << "\nInternalDate|S=17-Dec-2026 02:00:00 -0000\nsize|U=20\nuid|U="
                                << uid << "\nflags|U=" << flags << "\n";
    return eml + ".hdr";
  }
  std::vector<flag_journal::parsed_record> records() {
    std::vector<flag_journal::parsed_record> out;
    const std::string text = file_text(journal);
    EXPECT_EQ(flag_journal::parse(text, out), text.size()) << "the journal ends in a whole record";
    return out;
  }
  fs::path root;
  std::string folder, journal;
};

// Every cut of the last record, and every damaged form of it, leaves the records before it and
// nothing else; the valid length is where the damage starts.
TEST(FlagJournalRecords, ParseStopsAtTheFirstLineThatIsNotAWholeRecord) {
  const std::string first = flag_journal::format_record("a.eml.hdr", 4, kFlagSeen);
  const std::string last = flag_journal::format_record("b.eml.hdr", 0xFFFFFFF0u, 0x7F);
  std::vector<flag_journal::parsed_record> got;
  ASSERT_EQ(flag_journal::parse(first + last, got), first.size() + last.size());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "a.eml.hdr");
  EXPECT_EQ(got[0].uid, 4u);
  EXPECT_EQ(got[0].flags, kFlagSeen);
  EXPECT_EQ(got[1].uid, 0xFFFFFFF0u);
  EXPECT_EQ(got[1].flags, 0x7Fu);

  for (size_t cut = 0; cut < last.size(); ++cut) {
    got.clear();
    EXPECT_EQ(flag_journal::parse(first + last.substr(0, cut), got), first.size()) << cut;
    EXPECT_EQ(got.size(), 1u) << cut;
  }
  auto damaged = [&](size_t at, char c) {
    std::string line = last;
    line[at] = c;
    return line;
  };
  const struct {
    const char *what;
    std::string line;
  } cases[] = {
      {"flags changed, crc kept", damaged(9, '1')},
      {"name changed, crc kept", damaged(18, 'x')},
      {"crc changed", damaged(last.size() - 2, last[last.size() - 2] == '0' ? '1' : '0')},
      {"zeros of a lost write", std::string(last.size() - 1, '\0') + "\n"},
      {"name with a slash", flag_journal::format_record("../x.eml.hdr", 1, 1)},
  };
  for (const auto &c : cases) {
    got.clear();
    const std::string text = first + c.line + flag_journal::format_record("d", 1, 2);
    EXPECT_EQ(flag_journal::parse(text, got), first.size()) << c.what;
    EXPECT_EQ(got.size(), 1u) << c.what;
  }
}

// Readers of a side file's flags get the journal's, and the side file itself is not written;
// a record for another uid (the file was given a new uid since) does not count.
TEST_F(FlagJournal, ReadersSeeRecordedFlagsWithoutTheSideFileBeingRewritten) {
  const std::string a = side("a", 4, kFlagRecent), b = side("b", 5, kFlagSeen);
  const std::string a_before = file_text(a), b_before = file_text(b);
  ASSERT_EQ(flag_journal::record({{a, 4, kFlagSeen}, {b, 9, kFlagFlagged}}), 0u);
  EXPECT_EQ(read_flags(a), kFlagSeen);
  EXPECT_EQ(read_flags(b), kFlagSeen);
  EXPECT_EQ(file_text(a), a_before);
  EXPECT_EQ(file_text(b), b_before);
  ASSERT_EQ(flag_journal::record({{a, 4, kFlagSeen | kFlagAnswered}}), 0u);
  EXPECT_EQ(read_flags(a), kFlagSeen | kFlagAnswered);
  EXPECT_EQ(records().size(), 3u);
}

// A writer that puts flags into a side file the journal holds a record for is not hidden by
// that record; one that gives the file a new uid takes the recorded flags into the file.
TEST_F(FlagJournal, SideFileWritersAreNotHiddenByTheJournal) {
  const std::string a = side("a", 4, 0), b = side("b", 5, 0);
  ASSERT_EQ(flag_journal::record({{a, 4, kFlagSeen}, {b, 5, kFlagFlagged}}), 0u);
  {
    conf_file cf(a.c_str());
    uint32_t flags = 0;
    ASSERT_FALSE(ZV_FAILED(side_file::get_flags(cf, &flags)));
    ASSERT_FALSE(ZV_FAILED(side_file::put_flags(cf, flags | kFlagDeleted)));
    ASSERT_FALSE(ZV_FAILED(cf.Save()));
  }
  EXPECT_EQ(read_flags(a), kFlagSeen | kFlagDeleted);
  {
    conf_file cf(b.c_str());
    ASSERT_FALSE(ZV_FAILED(side_file::put_uid(cf, 30)));
    ASSERT_FALSE(ZV_FAILED(cf.Save()));
  }
  EXPECT_EQ(read_flags(b), kFlagFlagged);
  EXPECT_TRUE(std::regex_search(file_text(b), std::regex("\nflags\\|U=8\r?(\n|$)")))
      << file_text(b);
}

// A journal whose last append was torn (a kill in the middle of the write) reads as the
// records before it; the next append cuts the torn part off, so no later record is lost in it.
TEST_F(FlagJournal, TornTailIsIgnoredAndCutOffByTheNextAppend) {
  const std::string a = side("a", 4, 0), b = side("b", 5, 0);
  ASSERT_EQ(flag_journal::record({{a, 4, kFlagSeen}}), 0u);
  const std::string torn = flag_journal::format_record("a.eml.hdr", 4, kFlagDeleted);
  std::ofstream(journal, std::ios::app | std::ios::binary) << torn.substr(0, torn.size() - 3);
  EXPECT_EQ(read_flags(a), kFlagSeen);
  ASSERT_EQ(flag_journal::record({{b, 5, kFlagDraft}}), 0u);
  const auto got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].name, "b.eml.hdr");
  EXPECT_EQ(read_flags(a), kFlagSeen);
  EXPECT_EQ(read_flags(b), kFlagDraft);
}

// Many commands over few messages: the journal is compacted to about one record per message
// that is still there, and every message keeps its last flags.
TEST_F(FlagJournal, CompactionKeepsTheLastFlagsOfEachMessage) {
  const std::string a = side("a", 4, 0), b = side("b", 5, 0);
  ASSERT_EQ(flag_journal::record({{folder + "/gone.eml.hdr", 1, kFlagSeen}}), 0u);
  for (uint32_t round = 0; round < 30; ++round) {
    std::vector<flag_journal::change> batch;
    for (uint32_t i = 0; i < 500; ++i)
      batch.push_back({i % 2 ? b : a, i % 2 ? 5u : 4u, (round * 500 + i) & 0x3F});
    ASSERT_EQ(flag_journal::record(batch), 0u);
  }
  const auto got = records();
  EXPECT_LT(got.size(), 5000u);
  for (const auto &r : got) EXPECT_NE(r.name, "gone.eml.hdr");
  EXPECT_EQ(read_flags(a), (29u * 500 + 498) & 0x3F);
  EXPECT_EQ(read_flags(b), (29u * 500 + 499) & 0x3F);
}

// Threads recording in their own folders and in one shared folder, while others read: every
// record is kept and each message reads its last flags.
TEST_F(FlagJournal, ThreadsRecordAndReadAtOnce) {
  const std::string shared = side("shared", 1, 0);
  std::vector<std::string> own;
  for (int t = 0; t < 4; ++t) {
    fs::create_directories(root / ("F" + std::to_string(t)));
    const std::string path = (root / ("F" + std::to_string(t)) / "m.eml.hdr").string();
    std::ofstream(path) << "[Message]\npathname|S=" << path << "\nuid|U=7\nflags|U=0\n";
    own.push_back(path);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 1; i <= 200; ++i) {
        EXPECT_EQ(flag_journal::record({{own[t], 7, i}, {shared, 1, i & 0x3F}}), 0u);
        uint32_t flags = 0;
        EXPECT_TRUE(flag_journal::lookup(own[t], 7, &flags));
        EXPECT_EQ(flags, i);
      }
    });
  }
  for (auto &t : threads) t.join();
  for (const auto &path : own) EXPECT_EQ(read_flags(path), 200u);
  EXPECT_EQ(records().size(), 4u * 200);
  EXPECT_EQ(read_flags(shared), 200u & 0x3F);
}

}  // namespace
