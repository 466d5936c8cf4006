// The mailbox store: record order, loading a folder, set-aside files, uid allocation and
// renumbering, path resolution after a move, and the registry with its folder locks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "fs/spare_files.h"
#include "store/flag_journal.h"
#include "store/imap_store.h"
#include "store/message_file.h"
#include "store/side_file.h"
#include "zcom_base.h"

namespace fs = std::filesystem;

namespace {

imapmes rec(uint32_t uid, uint32_t flags = 0, const std::string &name = "") {
  imapmes m;
  m.uid = uid;
  m.flags = flags;
  m.set_fname(name.empty() ? "/x/" + std::to_string(uid) + ".eml.hdr" : name);
  m.set_pathname(name.empty() ? "/x/" + std::to_string(uid) + ".eml" : name + ".eml");
  return m;
}

// The first line of a file that starts with prefix, as written (no parsing, no journal).
std::string raw_line(const std::string &path, const std::string &prefix) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line;
  return {};
}

std::vector<uint32_t> uids(const imapbox &box) {
  std::vector<uint32_t> out;
  for (const auto &m : box.m_messages) out.push_back(m.uid);
  return out;
}

class StoreFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("storetest" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    folder = (root / "u" / "INBOX").string();
    fs::create_directories(folder);
  }
  void TearDown() override {
    ZMSTACK_Clear(3);
    fs::remove_all(root);
  }
  void attr(uint32_t deleted, uint32_t nuid, uint32_t uidv) {
    std::ofstream(folder + "/attr") << "[status]\ndeleted|U=" << deleted
                                    << "\n[uids]\nnuid|U=" << nuid << "\nuidv|U=" << uidv << "\n";
  }
  // A message file and its side file; returns the side file's path.
  std::string message(const std::string &name, uint32_t uid, uint32_t flags, bool with_file = true,
                      const std::string &dir = "") {
    const std::string d = dir.empty() ? folder : dir;
    const std::string eml = d + "/" + name + ".eml";
    if (with_file) std::ofstream(eml) << "Subject: x\r\n\r\nbody\r\n";
    std::ofstream(eml + ".hdr") << "[Message]\npathname|S=" << eml
                                << "\nInternalDate|S=17-Dec-2026 02:00:00 -0000\nsize|U=20\nuid|U="
                                << uid << "\nflags|U=" << flags << "\n";
    return eml + ".hdr";
  }
  uint32_t stored_nuid() {
    conf_file cf((folder + "/attr").c_str());
    uint32_t v = 0;
    cf.GetULONG("uids", "nuid", &v);
    return v;
  }
  fs::path root;
  std::string folder;
};

TEST(Imapbox, InsertKeepsUnsignedUidOrder) {
  imapbox box;
  for (uint32_t u : {5u, 3u, 9u, 4u, 0x80000000u}) box.insert(rec(u));
  EXPECT_EQ(uids(box), (std::vector<uint32_t>{3, 4, 5, 9, 0x80000000u}));
  box.insert(rec(3, 0, "/x/second"));
  EXPECT_EQ(box.m_messages.front().uid, 3u);
  EXPECT_EQ(std::next(box.m_messages.begin())->fname(), "/x/second");
  EXPECT_EQ(box.last_uid(), 0x80000000u);
  ASSERT_NE(box.find_uid(9), nullptr);
  EXPECT_EQ(box.find_uid(8), nullptr);
}

TEST(Imapbox, AddNewEraseAndMarkDelete) {
  imapbox box;
  for (uint32_t u = 1; u <= 5; ++u) box.insert(rec(u, kFlagSeen));
  box.add_new(rec(6, kFlagSeen));
  EXPECT_EQ(box.first_unseen(), 0u);  // the new record came seen
  EXPECT_EQ(box.unseen_count(), 0u);
  EXPECT_EQ(box.recent_count(), 1u);
  EXPECT_EQ(box.find_uid(6)->flags, kFlagSeen | kFlagRecent);
  EXPECT_TRUE(box.erase("/X/2.EML"));  // message path, letter case ignored
  EXPECT_EQ(uids(box), (std::vector<uint32_t>{1, 3, 4, 5, 6}));
  // Unseen counts are the records' own: they follow flag changes and erased records.
  box.find_uid(4)->flags &= ~kFlagSeen;
  EXPECT_EQ(box.unseen_count(), 1u);
  EXPECT_EQ(box.first_unseen(), 3u);
  EXPECT_TRUE(box.erase("/x/4.eml"));
  EXPECT_EQ(box.unseen_count(), 0u);
  EXPECT_EQ(box.first_unseen(), 0u);
  // The recent count is the records' own: it goes with an erased recent record.
  EXPECT_TRUE(box.erase("/x/6.eml"));
  EXPECT_EQ(box.recent_count(), 0u);
  EXPECT_FALSE(box.erase("/x/nosuch"));
  EXPECT_TRUE(box.mark_delete("/x/3.eml.hdr"));
  EXPECT_EQ(box.find_uid(3)->flags, kFlagSeen | kFlagDeleted);
}

TEST_F(StoreFolder, FillCountsInUidOrder) {
  attr(0, 10, 7);
  // Listing order b, c, a; uid order a(1), b(2), c(3).
  message("b", 2, 0);
  message("c", 3, kFlagRecent);
  message("a", 1, kFlagSeen);
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  EXPECT_EQ(uids(box), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(box.recent_count(), 1u);
  EXPECT_EQ(box.unseen_count(), 2u);
  EXPECT_EQ(box.first_unseen(), 2u);
  EXPECT_EQ(box.message_count, 3u);
  EXPECT_EQ(box.next_uid, 10u);
  EXPECT_EQ(box.uid_validity, 7u);
  EXPECT_EQ(box.total_size, 60u);
}

TEST_F(StoreFolder, NewSideFileLoadsBackAsItsRecord) {
  attr(0, 10, 7);
  imapmes m;
  m.set_pathname(folder + "/n.eml");
  m.set_fname(m.pathname() + ".hdr");
  m.set_InternalDate("17-Dec-2026 02:00:00 -0000");
  m.size = 20;
  m.uid = 4;
  m.flags = kFlagSeen | kFlagFlagged;
  std::ofstream(m.pathname()) << "Subject: x\r\n\r\nbody\r\n";
  const char *step = nullptr;
  ASSERT_FALSE(ZV_FAILED(write_side_file(m, step))) << step;
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  ASSERT_EQ(box.m_messages.size(), 1u);
  const imapmes &loaded = box.m_messages.front();
  EXPECT_EQ(loaded.fname(), m.fname());
  EXPECT_EQ(loaded.pathname(), m.pathname());
  EXPECT_EQ(loaded.InternalDate(), m.InternalDate());
  EXPECT_EQ(loaded.size, m.size);
  EXPECT_EQ(loaded.uid, m.uid);
  EXPECT_EQ(loaded.flags, m.flags);

  // A value that would start a line of its own is refused before anything is written.
  m.set_InternalDate("17-Dec-2026\r\n[Message]");
  m.set_fname(folder + "/bad.eml.hdr");
  EXPECT_EQ(write_side_file(m, step), 0x80070057u);
  EXPECT_STREQ(step, "PutString(InternalDate)");
  EXPECT_FALSE(fs::exists(m.fname()));
}

TEST(MessageFile, NamesCarryHostTimeCounterProcessAndThread) {
  const std::string first = new_message_path("/f", "host");
  const std::string base = message_base_name("/f", "host");
  const std::regex form("/f/host-([0-9a-f]{16})-([0-9a-f]{8})-([0-9a-f]+)-[0-9a-f]+(\\.eml)?");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_match(first, a, form)) << first;
  ASSERT_TRUE(std::regex_match(base, b, form)) << base;
  EXPECT_EQ(a[4].str(), ".eml");
  EXPECT_EQ(b[4].str(), "");
  EXPECT_EQ(std::stoul(b[2].str(), nullptr, 16), std::stoul(a[2].str(), nullptr, 16) + 1);
  EXPECT_EQ(std::stoul(a[3].str(), nullptr, 16), static_cast<unsigned long>(getpid()));
}

TEST_F(StoreFolder, FillOfEmptyDeletedAndMissing) {
  imapbox box;
  EXPECT_TRUE(ZV_FAILED(box.fill(folder)));  // no attr file
  attr(0, 4, 2);
  EXPECT_EQ(box.fill(folder), 0u);
  EXPECT_EQ(box.next_uid, 4u);
  EXPECT_EQ(box.uid_validity, 2u);
  attr(1, 4, 2);
  message("a", 1, 0);
  EXPECT_EQ(box.fill(folder), kStoreMailboxDeleted);
  EXPECT_TRUE(box.m_messages.empty());
}

TEST_F(StoreFolder, UnusableFilesAreSetAsideNotDeleted) {
  attr(0, 5, 1);
  const std::string orphan = message("orphan", 1, 0, false);
  message("good", 2, 0);
  std::ofstream(folder + "/broken.eml.hdr")
      << "[Message]\npathname|S=" << folder << "/good.eml\n";  // no size, uid or flags
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  EXPECT_EQ(uids(box), (std::vector<uint32_t>{2}));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(orphan + ".lost"));
  EXPECT_TRUE(fs::exists(folder + "/broken.eml.hdr.damaged"));
}

// The spare files a folder keeps (and one a kill left holding text) are neither loaded as
// messages nor set aside or removed by the load.
TEST_F(StoreFolder, SpareFilesAreNeitherMessagesNorDebris) {
  attr(0, 5, 1);
  message("a", 1, 0);
  zv::keep_spares(folder);
  for (int i = 0; i < 500 && zv::spare_count(folder) < zv::kSpareTarget; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  zv::forget_spares();  // the maker stops: the folder holds what the load will see
  std::ofstream(folder + "/~spare-1-2") << "[Message]\npathname|S=" << folder << "/a.eml\n";
  std::set<std::string> spares;
  for (const auto &e : fs::directory_iterator(folder))
    if (zv::is_spare_name(e.path().filename().string())) spares.insert(e.path().filename());
  ASSERT_GE(spares.size(), zv::kSpareTarget);
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  EXPECT_EQ(uids(box), (std::vector<uint32_t>{1}));
  EXPECT_EQ(box.message_count, 1u);
  EXPECT_EQ(box.total_size, 20u);
  std::set<std::string> after;
  for (const auto &e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (zv::is_spare_name(name)) after.insert(name);
    EXPECT_EQ(name.find(".lost"), std::string::npos) << name;
    EXPECT_EQ(name.find(".damaged"), std::string::npos) << name;
  }
  EXPECT_EQ(after, spares);
}

TEST_F(StoreFolder, DamagedAttrIsReplacedAndUidsStayAboveTheMessages) {
  std::ofstream(folder + "/attr") << "[status\n\x01garbage";
  message("a", 8, 0);
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  EXPECT_TRUE(fs::exists(folder + "/attr.damaged"));
  EXPECT_EQ(box.next_uid, 9u);
  EXPECT_NE(box.uid_validity, 1u);
  EXPECT_EQ(stored_nuid(), 9u);
}

// The attr file may be older than the side files (its next uid is written by uid allocation
// only): loading takes the next uid from the messages on the disk and stores it.
TEST_F(StoreFolder, StaleNextUidIsRaisedAboveTheMessages) {
  attr(0, 3, 5);
  message("a", 8, 0);
  message("b", 2, 0);
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  EXPECT_EQ(box.next_uid, 9u);
  EXPECT_EQ(box.uid_validity, 5u);
  EXPECT_EQ(stored_nuid(), 9u);
  uint32_t first = 0, uidv = 0;
  ASSERT_EQ(allocate_uids(folder, &box, 1, first, uidv), 0u);
  EXPECT_EQ(first, 9u);
}

// A recorded flag change reaches the side file when the folder is loaded, keeping its other
// keys, and never makes a side file of a message that is gone (nor of a file naming no
// message).
TEST_F(StoreFolder, FlagRewriteKeepsTheOtherKeysAndMakesNoFile) {
  attr(0, 5, 1);
  const std::string side = message("a", 4, kFlagSeen);
  std::ofstream(side, std::ios::app) << "entryid|S=remote-17\n";
  const std::string gone = folder + "/gone.eml.hdr";
  const std::string stray = folder + "/stray.eml.hdr";
  std::ofstream(stray) << "[Other]\nx|U=1\n";
  ASSERT_EQ(
      flag_journal::record({{side, 4, kFlagFlagged}, {gone, 1, kFlagSeen}, {stray, 1, kFlagSeen}}),
      0u);
  ASSERT_EQ(flag_journal::fold(folder), 0u);
  EXPECT_FALSE(fs::exists(folder + "/" + flag_journal::kFileName));
  EXPECT_FALSE(fs::exists(gone));
  {
    std::ifstream in(stray);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Other]\nx|U=1\n");
  }
  fs::remove(stray);
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  ASSERT_EQ(uids(box), (std::vector<uint32_t>{4}));
  EXPECT_EQ(box.m_messages.front().flags, kFlagFlagged);
  conf_file cf(side.c_str());
  std::string entryid;
  ASSERT_FALSE(ZV_FAILED(side_file::get_entryid(cf, entryid)));
  EXPECT_EQ(entryid, "remote-17");
  EXPECT_EQ(raw_line(side, "flags|U="), "flags|U=" + std::to_string(kFlagFlagged));
}

TEST_F(StoreFolder, DuplicateUidsAreRenumberedAboveTheRest) {
  attr(0, 3, 1);  // next uid below the messages, as an interrupted move may leave it
  message("a", 5, 0);
  message("b", 5, 0);
  message("c", 0, 0);
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  const auto got = uids(box);
  EXPECT_EQ(std::set<uint32_t>(got.begin(), got.end()).size(), 3u);
  EXPECT_EQ(got.front(), 5u);
  EXPECT_GT(box.next_uid, box.last_uid());
  imapbox again;
  again.fill(folder);
  EXPECT_EQ(uids(again), got);  // the new uids were written to the side files
}

// A new uid that cannot be written to its side file (here a file-size limit makes every write
// fail) is reported with the write's own failure code, not with whatever the load last held.
TEST_F(StoreFolder, FailedUidWriteIsReportedWithItsOwnCode) {
  attr(0, 3, 1);
  message("a", 5, 0);
  message("b", 5, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct ::rlimit tiny = {16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &tiny) != 0) ::_exit(4);
    ZMSTACK_Clear(3);
    imapbox box;
    box.fill(folder);
    int32_t n1 = 0, n2 = 0;
    ErrorEntry *e1 = nullptr, *e2 = nullptr;
    ZMSTACK_Read(1, &n1, &e1, &n2, &e2);
    for (int32_t i = 0; i < n1; ++i) {
      const std::string text = e1[i].text ? e1[i].text : "";
      if (text.find("write uid") == std::string::npos) continue;
      const size_t at = text.find("0x");
      if (at == std::string::npos) ::_exit(3);
      const uint32_t code = static_cast<uint32_t>(std::strtoul(text.c_str() + at + 2, nullptr, 16));
      ::_exit(ZV_FAILED(code) ? 0 : 2);
    }
    ::_exit(1);  // the failed write was not reported
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not reported, 2: reported with a success code";
}

TEST_F(StoreFolder, AllocationAndWrap) {
  attr(0, 1, 1);
  uint32_t first = 0, uidv = 0;
  ASSERT_EQ(allocate_uids(folder, nullptr, 3, first, uidv), 0u);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(stored_nuid(), 4u);
  // Near the end of the uid space the mailbox is renumbered and its validity moves on.
  attr(0, 0xFFFFFFFFu, 7);
  message("a", 0xFFFFFFF0u, 0);
  message("b", 0xFFFFFFFEu, 0);
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  ASSERT_EQ(allocate_uids(folder, &box, 1, first, uidv), 0u);
  EXPECT_EQ(uids(box), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(uidv, 8u);
  EXPECT_EQ(stored_nuid(), 4u);
  imapbox reloaded;
  reloaded.fill(folder);
  EXPECT_EQ(uids(reloaded), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(reloaded.uid_validity, 8u);
  // A validity of 0xFFFFFFFF moves on to 1, never 0.
  attr(0, 0xFFFFFFFFu, 0xFFFFFFFFu);
  ASSERT_EQ(allocate_uids(folder, nullptr, 1, first, uidv), 0u);
  EXPECT_EQ(uidv, 1u);
}

TEST_F(StoreFolder, MessagePathsFollowAMovedStore) {
  attr(0, 3, 1);
  const std::string other = (root / "u" / "Other").string();
  fs::create_directories(other);
  // The side file sits in INBOX, its message file in the sibling folder Other (as RENAME
  // leaves them); then the whole store moves.
  message("m", 1, 0, true, other);
  fs::rename(other + "/m.eml.hdr", folder + "/m.eml.hdr");
  const fs::path moved = root.string() + "_moved";
  fs::remove_all(moved);
  fs::rename(root, moved);
  const std::string new_inbox = (moved / "u" / "INBOX").string();
  imapbox box;
  ASSERT_EQ(box.fill(new_inbox), kStoreLoaded);
  ASSERT_EQ(box.m_messages.size(), 1u);
  EXPECT_EQ(box.m_messages.front().pathname(), (moved / "u" / "Other" / "m.eml").string());
  fs::rename(moved, root);
}

TEST(Registry, KeysAndLookups) {
  EXPECT_EQ(store_key("a\\b//c/"), "a/b/c");
  {
    syncmbox one("/reg/test/Mail");
    syncmbox same("/reg/test//Mail/");  // the same folder, re-entered on this thread
    EXPECT_EQ(&one.entry(), &same.entry());
  }
  cs_lock guard(&gw::g_cs_glelist);
  EXPECT_TRUE(gle_valid(gle::find("/reg/test/Mail")));
  // Folder names are case-sensitive: another case is another folder, never joined.
  EXPECT_FALSE(gle_valid(gle::find("/reg/test/mail")));
}

TEST(Registry, LockPairsInOppositeOrderDoNotDeadlock) {
  std::atomic<int> done{0};
  auto worker = [&](const char *a, const char *b) {
    for (int i = 0; i < 2000; ++i) {
      syncmbox_pair locks(a, b);
      done.fetch_add(1, std::memory_order_relaxed);
    }
  };
  std::thread t1(worker, "/reg/pair/A", "/reg/pair/B");
  std::thread t2(worker, "/reg/pair/B", "/reg/pair/A");
  t1.join();
  t2.join();
  EXPECT_EQ(done.load(), 4000);
}

TEST_F(StoreFolder, LoadMailboxKeepsOneLoadedEntry) {
  attr(0, 2, 1);
  message("a", 1, 0);
  { syncmbox empty_entry(folder); }  // registered empty, not loaded
  gle::position pos;
  ASSERT_EQ(load_mailbox(folder, &pos), kStoreLoaded);
  int entries = 0;
  {
    cs_lock guard(&gw::g_cs_glelist);
    for (auto &e : g_glelist) entries += e.ib.m_mailbox_folder == store_key(folder);
  }
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(pos->loaded, 1);
  EXPECT_EQ(pos->ib.m_messages.size(), 1u);
}

// Loading a mailbox replaces its entry's contents while other threads look entries up by
// folder under the registry lock only: the lookups must always find the one entry.
TEST_F(StoreFolder, LookupsWhileAMailboxLoadsFindItsOneEntry) {
  attr(0, 2, 1);
  message("a", 1, 0);
  ASSERT_EQ(load_mailbox(folder), kStoreLoaded);
  std::atomic<bool> stop{false};
  std::atomic<int> missed{0};
  std::thread loader([&] {
    for (int i = 0; i < 300; ++i) load_mailbox(folder);
    stop = true;
  });
  const std::string other = (root / "u" / "Another folder with a long name").string();
  while (!stop) {
    { syncmbox lock(other); }
    cs_lock guard(&gw::g_cs_glelist);
    missed += !gle_valid(gle::find(folder));
  }
  loader.join();
  EXPECT_EQ(missed.load(), 0);
  int entries = 0;
  {
    cs_lock guard(&gw::g_cs_glelist);
    for (auto &e : g_glelist) entries += e.ib.m_mailbox_folder == store_key(folder);
  }
  EXPECT_EQ(entries, 1);
}

// A mailbox below a mailbox is found whether the parent's load has just listed it (its
// listing kept for the pass that follows) or not; a folder added below it since is found too.
TEST_F(StoreFolder, MailboxBelowALoadedMailboxIsLoaded) {
  attr(0, 2, 1);
  message("a", 1, 0);
  const std::string child = folder + "/Sub";
  fs::create_directories(child);
  std::ofstream(child + "/attr") << "[status]\ndeleted|U=0\n[uids]\nnuid|U=2\nuidv|U=1\n";
  message("b", 1, 0, true, child);
  const std::string user = (root / "u").string();
  auto loaded = [](const std::string &box) {
    syncmbox lock(box);
    return lock.entry().loaded == 1 ? lock.entry().ib.m_messages.size() : size_t{0};
  };
  // The first load writes the parent's side-file index; the second finds it current and keeps
  // its listing, whose sub-folders the walk then takes.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    clear_glelist();
    EXPECT_EQ(load_user_store(user), 0u);
    EXPECT_EQ(loaded(folder), 1u);
    EXPECT_EQ(loaded(child), 1u);
    ::usleep(30 * 1000);
  }
  const std::string later = folder + "/Later";
  fs::create_directories(later);
  std::ofstream(later + "/attr") << "[status]\ndeleted|U=0\n[uids]\nnuid|U=2\nuidv|U=1\n";
  message("c", 1, 0, true, later);
  clear_glelist();
  EXPECT_EQ(load_user_store(user), 0u);
  EXPECT_EQ(loaded(later), 1u);
  clear_glelist();
}

}  // namespace

// A folder that cannot be listed (here: no read permission for the loading user) is not an
// empty mailbox: its load fails; once it can be listed, it loads whole, uids unchanged.
TEST_F(StoreFolder, FolderThatCannotBeListedFailsToLoad) {
  attr(0, 10, 1);
  message("a", 3, 0);
  message("b", 4, 0);
  imapbox first;
  ASSERT_EQ(first.fill(folder), kStoreLoaded);
  ASSERT_EQ(uids(first), (std::vector<uint32_t>{3, 4}));
  constexpr uid_t kNobody = 65534;
  ::chown(root.c_str(), kNobody, kNobody);
  for (const auto &p : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::chown(p.path().c_str(), kNobody, kNobody), 0) << p.path();
  fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(4);
    imapbox box;
    const uint32_t rc = box.fill(folder);
    ::_exit(!ZV_FAILED(rc) ? 1 : box.m_messages.empty() ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: loaded as if empty, 4: could not change user";
  imapbox again;
  EXPECT_EQ(again.fill(folder), kStoreLoaded);
  EXPECT_EQ(uids(again), (std::vector<uint32_t>{3, 4}));
}
