#include "fs/spare_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_batch.h"
#include "fs/file_ops.h"
#include "fs/late_release.h"
#include "fs/pending_sync.h"
#include "support/scratch.h"

namespace {

using TempDir = zvtest::ScratchDir;
constexpr uint32_t kFileExists = 0x80070050u;

// Starts each test without pools; the spare files of a test go with its folder.
class SpareFiles : public ::testing::Test {
 protected:
  void SetUp() override { zv::forget_spares(); }
  void TearDown() override { zv::forget_spares(); }
};

// The inode numbers of the spare files in folder.
std::set<ino_t> spare_inodes(const std::string &folder) {
  std::vector<std::string> names;
  std::set<ino_t> out;
  if (zv::list_dir_sorted(folder, names) != 0) return out;
  struct stat st;
  for (const auto &name : names)
    if (zv::is_spare_name(name) && zv::stat_path(folder + "/" + name, st)) out.insert(st.st_ino);
  return out;
}

bool wait_for_spares(const std::string &folder, size_t count) {
  for (int i = 0; i < 500; ++i) {
    if (zv::spare_count(folder) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string write_and_close(int fd, const std::string &text) {
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  return text;
}

TEST(SpareName, OnlyTheSpareFormIsASpare) {
  struct row {
    const char *name;
    bool spare;
  };
  const row rows[] = {
      {"~spare-1a2b-3c", true},
      {"~spare-0-0", true},
      {"~spare-", false},
      {"~spare-12", false},
      {"~spare-1-2-3", false},
      {"~spare-1-2.eml", false},
      {"~spare-1-2.eml.hdr", false},
      {"~spare-1A-2", false},
      {"x~spare-1-2", false},
      {"host-1-2-3-4.eml", false},
      {"host-1-2-3-4.eml.hdr", false},
      {"attr", false},
  };
  for (const auto &r : rows) EXPECT_EQ(zv::is_spare_name(r.name), r.spare) << r.name;
}

// A new file takes one of the spares made ahead (its inode), empty and with the mode asked,
// through every way of making a new file; a leftover spare of an earlier run that still
// held text is taken empty.
TEST_F(SpareFiles, NewFilesAreSparesTakenEmptyWithoutANewInode) {
  TempDir dir;
  const std::string folder = dir.path();
  ASSERT_EQ(zv::create_new_file(folder + "/~spare-1-1", "text of an earlier run"), 0u);
  struct stat leftover;
  ASSERT_TRUE(zv::stat_path(folder + "/~spare-1-1", leftover));
  zv::keep_spares(folder + "/");
  // Taken over under a name of the pool (so no other pool can hand it out too), emptied.
  struct stat gone;
  EXPECT_FALSE(zv::stat_path(folder + "/~spare-1-1", gone));
  EXPECT_TRUE(spare_inodes(folder).count(leftover.st_ino));
  ASSERT_TRUE(wait_for_spares(folder, zv::kSpareTarget));
  const std::set<ino_t> before = spare_inodes(folder);
  ASSERT_GE(before.size(), zv::kSpareTarget);

  std::vector<std::string> made;
  for (int i = 0; i < 70; ++i) {  // more than the pool held: the maker keeps up, or a create
    int fd = -1;
    const std::string path = folder + "/m" + std::to_string(i) + ".eml";
    ASSERT_EQ(zv::open_new_file(path, fd, 0640), 0u) << i;
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0) << i;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << i;
    write_and_close(fd, "message " + std::to_string(i));
    made.push_back(path);
  }
  ASSERT_EQ(zv::create_new_file(folder + "/a.hdr", "side"), 0u);
  zv::file_batch batch;
  ASSERT_EQ(batch.create(folder + "/b.hdr", "batch"), 0u);
  ASSERT_EQ(batch.flush(), 0u);
  ASSERT_EQ(zv::write_file_atomic(folder + "/attr", "uid=1"), 0u);
  made.insert(made.end(), {folder + "/a.hdr", folder + "/b.hdr", folder + "/attr"});

  size_t from_spares = 0;
  for (const auto &path : made) {
    struct stat st;
    ASSERT_TRUE(zv::stat_path(path, st)) << path;
    from_spares += before.count(st.st_ino);
  }
  EXPECT_GE(from_spares, zv::kSpareTarget);
  std::string text;
  ASSERT_EQ(zv::read_file(folder + "/m69.eml", text), 0u);
  EXPECT_EQ(text, "message 69");
  ASSERT_EQ(zv::read_file(folder + "/attr", text), 0u);
  EXPECT_EQ(text, "uid=1");
  // No leftover spare text went anywhere, and no temporary file stayed.
  std::vector<std::string> names;
  ASSERT_EQ(zv::list_dir_sorted(folder, names), 0u);
  for (const auto &name : names) {
    if (!zv::is_spare_name(name)) continue;
    struct stat st;
    ASSERT_TRUE(zv::stat_path(folder + "/" + name, st));
    EXPECT_EQ(st.st_size, 0) << name;
  }
  for (const auto &name : names)
    EXPECT_TRUE(zv::is_spare_name(name) || name == "attr" || name.find(".tmp") == std::string::npos)
        << name;
}

// Spares made in a workshop (where a create's search for a free inode holds no lock the
// folder's writers wait for) are moved into the folder; what a kill left in the workshop goes.
TEST_F(SpareFiles, SparesMadeInAWorkshopEndInTheFolder) {
  TempDir dir;
  const std::string folder = dir.path() + "/out", workshop = dir.path() + "/~spares";
  ASSERT_EQ(zv::make_dir(folder), 0u);
  ASSERT_EQ(zv::make_dir(workshop), 0u);
  ASSERT_EQ(zv::create_new_file(workshop + "/~spare-1-1", ""), 0u);  // a kill's leftover
  zv::keep_spares(folder + "/", workshop);
  ASSERT_TRUE(wait_for_spares(folder, zv::kSpareTarget));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the maker is idle now
  EXPECT_GE(spare_inodes(folder).size(), zv::kSpareTarget);
  std::vector<std::string> names;
  ASSERT_EQ(zv::list_dir_sorted(workshop, names), 0u);
  EXPECT_EQ(names, std::vector<std::string>{});
  int fd = -1;
  ASSERT_EQ(zv::open_new_file(folder + "/a.eml", fd), 0u);
  ::close(fd);
  struct stat st;
  ASSERT_TRUE(zv::stat_path(folder + "/a.eml", st));
  EXPECT_EQ(st.st_size, 0);
}

// Taking a spare never replaces a file: the name that exists keeps its text, the caller gets
// "file exists", and the spare stays a spare; likewise where the folder keeps no spares.
TEST_F(SpareFiles, ExistingNameIsRefusedAndKeepsItsText) {
  TempDir dir;
  for (bool keep : {false, true}) {
    const std::string folder = dir.path() + (keep ? "/kept" : "/plain");
    ASSERT_EQ(zv::make_dir(folder), 0u);
    if (keep) {
      zv::keep_spares(folder);
      ASSERT_TRUE(wait_for_spares(folder, 1));
    }
    const std::string path = folder + "/x.eml";
    ASSERT_EQ(zv::create_new_file(path, "first"), 0u);
    const std::set<ino_t> spares = spare_inodes(folder);
    const size_t pooled = zv::spare_count(folder);
    int fd = -1;
    EXPECT_EQ(zv::open_new_file(path, fd), kFileExists) << keep;
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(zv::create_new_file(path, "second"), kFileExists) << keep;
    zv::file_batch batch;
    EXPECT_EQ(batch.create(path, "third"), kFileExists) << keep;
    std::string text;
    ASSERT_EQ(zv::read_file(path, text), 0u);
    EXPECT_EQ(text, "first") << keep;
    const std::set<ino_t> after = spare_inodes(folder);  // the maker may have added more
    for (ino_t ino : spares) EXPECT_TRUE(after.count(ino)) << keep << " " << ino;
    EXPECT_GE(zv::spare_count(folder), pooled) << keep;
  }
}

// A file leaving a folder that keeps spares becomes an empty spare under a spare's name; one
// that has another name (a filed message's second link) keeps its text under that name; in a
// folder without spares the file is removed.
TEST_F(SpareFiles, RemovedFileBecomesAnEmptySpareUnlessItHasAnotherName) {
  TempDir dir;
  const std::string kept = dir.path() + "/out", plain = dir.path() + "/plain";
  ASSERT_EQ(zv::make_dir(kept), 0u);
  ASSERT_EQ(zv::make_dir(plain), 0u);
  zv::keep_spares(kept);
  ASSERT_TRUE(wait_for_spares(kept, zv::kSpareTarget));

  const std::string side = kept + "/q.eml.hdr", eml = kept + "/q.eml", filed = plain + "/q.eml";
  ASSERT_EQ(zv::create_new_file(side, "[addresses]\nfrom=a\n"), 0u);
  ASSERT_EQ(zv::create_new_file(eml, "the message"), 0u);
  ASSERT_EQ(zv::link_file(eml, filed), 0u);
  struct stat side_st, eml_st;
  ASSERT_TRUE(zv::stat_path(side, side_st));
  ASSERT_TRUE(zv::stat_path(eml, eml_st));

  zv::PendingSync pending;  // the pass's removals after its flush
  pending.add_removal(side);
  pending.add_removal(eml);
  ASSERT_EQ(pending.flush(), 0u);
  struct stat gone;
  EXPECT_FALSE(zv::stat_path(side, gone));
  EXPECT_FALSE(zv::stat_path(eml, gone));
  EXPECT_TRUE(spare_inodes(kept).count(side_st.st_ino));
  EXPECT_FALSE(spare_inodes(kept).count(eml_st.st_ino));
  std::string text;
  ASSERT_EQ(zv::read_file(filed, text), 0u);
  EXPECT_EQ(text, "the message");

  // Nothing but empty spares stays, once the release thread has cut them.
  zv::finish_releases();
  std::vector<std::string> names;
  ASSERT_EQ(zv::list_dir_sorted(kept, names), 0u);
  size_t nonempty = 0;
  for (const auto &name : names) {
    EXPECT_TRUE(zv::is_spare_name(name)) << name;
    struct stat st;
    if (zv::stat_path(kept + "/" + name, st) && st.st_size != 0) ++nonempty;
  }
  EXPECT_EQ(nonempty, 0u);
  EXPECT_EQ(zv::remove_or_keep(side), 0x80070002u);

  const std::string loose = plain + "/x.hdr";
  ASSERT_EQ(zv::create_new_file(loose, "x"), 0u);
  EXPECT_EQ(zv::remove_or_keep(loose), 0u);
  names.clear();
  ASSERT_EQ(zv::list_dir_sorted(plain, names), 0u);
  EXPECT_EQ(names, std::vector<std::string>{"q.eml"});
}

// The cut of a file leaving the folder (it frees the file's blocks, which can wait for the
// device) is made on the release thread: the caller returns with the name gone and the text
// still there under a spare's name, which joins the pool only once it is empty.
TEST_F(SpareFiles, LeavingFileIsCutOnTheReleaseThreadBeforeItJoinsThePool) {
  TempDir dir;
  const std::string kept = dir.path() + "/out";
  ASSERT_EQ(zv::make_dir(kept), 0u);
  const std::string side = kept + "/q.eml.hdr";
  ASSERT_EQ(zv::create_new_file(side, std::string(32 * 1024, 'h')), 0u);
  zv::keep_spares(kept);  // after the create, so that the pool stays full from here on
  ASSERT_TRUE(wait_for_spares(kept, zv::kSpareTarget));
  struct stat side_st;
  ASSERT_TRUE(zv::stat_path(side, side_st));
  const size_t pooled = zv::spare_count(kept);
  std::atomic<bool> open{false};
  zv::run_later([&open] {
    while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_EQ(zv::remove_or_keep(side), 0u);
  struct stat st;
  EXPECT_FALSE(zv::stat_path(side, st));
  ASSERT_TRUE(spare_inodes(kept).count(side_st.st_ino));
  std::vector<std::string> names;
  ASSERT_EQ(zv::list_dir_sorted(kept, names), 0u);
  std::string waiting;  // the spare that still holds the text
  for (const auto &name : names)
    if (zv::stat_path(kept + "/" + name, st) && st.st_ino == side_st.st_ino) waiting = name;
  ASSERT_TRUE(zv::stat_path(kept + "/" + waiting, st));
  EXPECT_EQ(st.st_size, 32 * 1024) << "cut on the caller's thread";
  EXPECT_EQ(zv::spare_count(kept), pooled) << "pooled before it was cut";
  open = true;
  zv::finish_releases();
  ASSERT_TRUE(zv::stat_path(kept + "/" + waiting, st));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(zv::spare_count(kept), pooled + 1);
}

}  // namespace
