/*
 * Exercises the file layer on scratch folders: whole-file replacement, deferred syncs, exclusive
 * creation, locks, listings and modes, and with them the windows-1251 to UTF-8 path conversion and
 * the errno mapping. The calls return 0 for success or an HRESULT of the form 0x8007xxxx with the
 * Win32 error in its low word, so the tests compare exact numbers. ASSERT guards steps that later
 * lines depend on, EXPECT the outcomes under test. Some tests call ::stat with UTF-8 bytes to see
 * the name on disk without going through the conversion.
 */
#include "fs/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "errors/win_error.h"
#include "fs/path_text.h"
#include "fs/pending_sync.h"
#include "support/scratch.h"

namespace {

using TempDir = zvtest::ScratchDir;

TEST(FileOps, AtomicWriteReplacesWholeFileAndLeavesNoTemp) {
  TempDir dir;
  const std::string f = dir.path() + "/a.cfg";
  // The first text is the longer one on purpose: writing 6 bytes over it in place would read back
  // as "secondversion, longer".
  ASSERT_EQ(zv::write_file_atomic(f, "first version, longer"), 0u);
  ASSERT_EQ(zv::write_file_atomic(f, "second", 0600), 0u);
  std::string back;
  ASSERT_EQ(zv::read_file(f, back), 0u);
  EXPECT_EQ(back, "second");
  struct stat st;
  ASSERT_TRUE(zv::stat_path(f, st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  ASSERT_EQ(zv::list_dir_sorted(dir.path(), names), 0u);
  // Comparing the complete listing catches a leftover temporary file whatever its name is.
  EXPECT_EQ(names, std::vector<std::string>{"a.cfg"});
}

// A write left to the kernel, or whose folder is not synced, replaces the file whole as well;
// the syncs owed for it pass over files and folders another writer removed meanwhile.
TEST(FileOps, DeferredWritesAndTheSyncsOwedForThem) {
  TempDir dir;
  const std::string box = dir.path() + "/box", f = box + "/a.hdr", g = box + "/b.hdr";
  ASSERT_EQ(zv::make_dir(box), 0u);
  ASSERT_EQ(zv::write_file_atomic(f, "first version, longer"), 0u);
  ASSERT_EQ(zv::write_file_atomic(f, "second", 0600, zv::FileSync::kDeferred), 0u);
  ASSERT_EQ(zv::write_file_atomic(g, "other", 0600, zv::FileSync::kDeferred), 0u);
  std::string back;
  ASSERT_EQ(zv::read_file(f, back), 0u);
  EXPECT_EQ(back, "second");
  ASSERT_EQ(zv::write_file_atomic(f, "third", 0600, zv::FileSync::kDataOnly), 0u);
  ASSERT_EQ(zv::read_file(f, back), 0u);
  EXPECT_EQ(back, "third");
  std::vector<std::string> names;
  ASSERT_EQ(zv::list_dir_sorted(box, names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"a.hdr", "b.hdr"}));

  zv::PendingSync pending;
  pending.add_file(f);
  pending.add_file(g);
  EXPECT_FALSE(pending.empty());
  ASSERT_EQ(zv::remove_file(g), 0u);  // expunged by another writer before the sync
  // Here f still exists and g does not; flush has to return 0 for such a mix and end with nothing
  // pending.
  EXPECT_EQ(pending.flush(), 0u);
  EXPECT_TRUE(pending.empty());

  // The flushed object is used again, this time with both the file and its parent folder gone. The
  // file is removed first because remove_dir refuses a folder that is not empty.
  pending.add_file(f);
  ASSERT_EQ(zv::remove_file(f), 0u);
  ASSERT_EQ(zv::remove_dir(box), 0u);  // the whole mailbox deleted meanwhile
  EXPECT_EQ(pending.flush(), 0u);
}

TEST(FileOps, ErrorsCarryWindowsNumbers) {
  TempDir dir;
  std::string out;
  // Linux gives ENOENT in both cases, but the numbers differ: 2 (file not found) when only the
  // last name is missing, 3 (path not found) when its folder is missing.
  EXPECT_EQ(zv::read_file(dir.path() + "/missing", out), 0x80070002u);
  EXPECT_EQ(zv::read_file(dir.path() + "/nofolder/missing", out), 0x80070003u);
  EXPECT_EQ(zv::write_file_atomic(dir.path() + "/nofolder/x", "x"), 0x80070003u);
  // An existing folder gives 0xB7 (already exists), while an existing file gives 0x50 (file
  // exists) in the other tests.
  EXPECT_EQ(zv::make_dir(dir.path()), 0x800700B7u);
}

TEST(FileOps, RenameNeverReplaces) {
  TempDir dir;
  const std::string a = dir.path() + "/a", b = dir.path() + "/b";
  ASSERT_EQ(zv::write_file_atomic(a, "A"), 0u);
  ASSERT_EQ(zv::write_file_atomic(b, "B"), 0u);
  // Plain POSIX rename would silently replace b here, so the refusal has to come from the wrapper.
  EXPECT_EQ(zv::rename_no_replace(a, b), 0x80070050u);
  std::string back;
  ASSERT_EQ(zv::read_file(b, back), 0u);
  EXPECT_EQ(back, "B");
  ASSERT_EQ(zv::remove_file(b), 0u);
  // The same call now succeeds, which shows that b alone was in the way and that the refused
  // rename left a in place.
  EXPECT_EQ(zv::rename_no_replace(a, b), 0u);
}

TEST(FileOps, ListingIsSortedAndNamesRoundTripThroughCp1251) {
  TempDir dir;
  const std::string russian = "\xCF\xE0\xEF\xEA\xE0";  // "Папка" in windows-1251
  for (const std::string &n : std::vector<std::string>{"b", "a", russian, "C"})
    ASSERT_EQ(zv::write_file_atomic(dir.path() + "/" + n, "x"), 0u);
  std::vector<std::string> names;
  ASSERT_EQ(zv::list_dir_sorted(dir.path(), names), 0u);
  // The order is by byte value, not by alphabet: C is 0x43, a is 0x61, b is 0x62 and the Russian
  // name starts with 0xCF.
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b", russian}));
  struct stat st;
  EXPECT_EQ(::stat((dir.path() + "/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0").c_str(), &st), 0);
}

TEST(FileOps, NewFilesAreMadeOnceWholeAndPrivate) {
  TempDir dir;
  // This mask takes away only write bits for group and others, so the private modes checked below
  // must come from the calls themselves. The mask belongs to the whole process and is put back
  // after the last file is made.
  const mode_t old_mask = ::umask(022);  // the usual mask, which leaves 0644 and 0755 open
  const std::string box = dir.path() + "/\xCF\xE0\xEF\xEA\xE0";  // "Папка" in windows-1251
  ASSERT_EQ(zv::make_dir(box), 0u);
  const std::string f = box + "/\xCF\xE8\xF1\xFC\xEC\xEE.eml";  // "Письмо.eml"
  ASSERT_EQ(zv::create_new_file(f, "first"), 0u);
  EXPECT_EQ(zv::create_new_file(f, "second"), 0x80070050u);  // never replaced
  EXPECT_EQ(zv::create_new_file(box + "/nofolder/x", "x"), 0x80070003u);
  // Without waiting for the disk: the same rules.
  ASSERT_EQ(zv::create_new_file_deferred(box + "/staged", "whole text"), 0u);
  EXPECT_EQ(zv::create_new_file_deferred(box + "/staged", "other"), 0x80070050u);
  EXPECT_EQ(zv::create_new_file_deferred(f, "second"), 0x80070050u);
  EXPECT_EQ(zv::create_new_file_deferred(box + "/nofolder/x", "x"), 0x80070003u);
  ASSERT_EQ(zv::write_file_atomic(box + "/attr", "a"), 0u);
  int fd = -1;
  ASSERT_EQ(zv::open_file(box + "/lock", O_RDWR | O_CREAT, fd), 0u);
  ::close(fd);
  // The previous open created the file, so O_EXCL must fail with the same number as
  // create_new_file.
  EXPECT_EQ(zv::open_file(box + "/lock", O_RDWR | O_CREAT | O_EXCL, fd), 0x80070050u);
  ::umask(old_mask);
  std::string back;
  ASSERT_EQ(zv::read_file(f, back), 0u);
  EXPECT_EQ(back, "first");
  ASSERT_EQ(zv::read_file(box + "/staged", back), 0u);
  EXPECT_EQ(back, "whole text");
  // On disk the names are UTF-8; folders are 0700 and files 0600 by default.
  const std::string fs_box = dir.path() + "/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";
  struct stat st;
  ASSERT_EQ(::stat(fs_box.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // One file from each way of creating: create_new_file, write_file_atomic, open_file and
  // create_new_file_deferred.
  for (const std::string &name :
       {zv::path_to_fs(f), fs_box + "/attr", fs_box + "/lock", fs_box + "/staged"}) {
    ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST(FileOps, FoldersAndModesByPathText) {
  TempDir dir;
  const std::string box = dir.path() + "/\xCF\xE0\xEF\xEA\xE0";
  ASSERT_EQ(zv::make_dir(box), 0u);
  ASSERT_EQ(zv::create_new_file(box + "/f", "x"), 0u);
  ASSERT_EQ(zv::set_mode(box + "/f", 0400), 0u);
  struct stat st;
  ASSERT_TRUE(zv::lstat_path(box + "/f", st));
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  EXPECT_EQ(zv::remove_dir(box), 0x80070091u);  // not empty
  // Deleting needs write permission on the folder, not on the file, so mode 0400 does not hinder
  // it.
  ASSERT_EQ(zv::remove_file(box + "/f"), 0u);
  EXPECT_EQ(zv::remove_dir(box), 0u);
  EXPECT_FALSE(zv::lstat_path(box, st));
}

TEST(FileOps, SecondExclusiveLockIsASharingViolation) {
  TempDir dir;
  const std::string f = dir.path() + "/locked";
  // All the handles live in one process, so the lock has to tell one open from another; classic
  // fcntl locks belong to the process and would not conflict here.
  zv::LockedFile w1, w2, r;
  ASSERT_EQ(w1.open(f, zv::LockedFile::Mode::kCreateReadWrite, true, false), 0u);
  EXPECT_EQ(w2.open(f, zv::LockedFile::Mode::kReadWrite, true, false), 0x80070020u);
  EXPECT_EQ(r.open(f, zv::LockedFile::Mode::kRead, false, false), 0x80070020u);
  w1.close();
  EXPECT_EQ(r.open(f, zv::LockedFile::Mode::kRead, false, false), 0u);
  zv::LockedFile r2;
  // r is still open at this point, so two readers hold the file together.
  EXPECT_EQ(r2.open(f, zv::LockedFile::Mode::kRead, false, false), 0u);
}

TEST(PathText, Cp1251ToUtf8Table) {
  struct Case {
    std::string cp1251, utf8;
  };
  // Each row is checked in both directions. In the last one byte 0x98 becomes U+F098, that is EF
  // 82 98, so a name holding it still converts back to the same byte.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC0\xFF", "\xD0\x90\xD1\x8F"},  // А я
      {"\xA8\xB8", "\xD0\x81\xD1\x91"},  // Ё ё
      {"\xB9", "\xE2\x84\x96"},          // №
      {"\x98", "\xEF\x82\x98"},          // unassigned byte keeps a private code point
  };
  for (const auto &c : cases) {
    EXPECT_EQ(zv::path_to_fs(c.cp1251), c.utf8);
    std::string back;
    ASSERT_TRUE(zv::path_from_fs(c.utf8, back));
    EXPECT_EQ(back, c.cp1251);
  }
  std::string out;
  EXPECT_FALSE(zv::path_from_fs("\xE4\xB8\xAD", out));  // a CJK character has no cp1251 form
}

TEST(WinError, ErrnoMapping) {
  EXPECT_EQ(zv::hresult_from_errno(EACCES), 0x80070005u);
  EXPECT_EQ(zv::hresult_from_errno(EEXIST), 0x80070050u);
  // EEXIST alone cannot say which number is wanted, so the caller chooses; the default is the one
  // for files.
  EXPECT_EQ(zv::hresult_from_errno(EEXIST, nullptr, zv::ExistsAs::kAlreadyExists), 0x800700B7u);
  EXPECT_EQ(zv::hresult_from_errno(ENOSPC), 0x80070070u);
  // Zero must stay zero and not become 0x80070000, or success would look like a failure.
  EXPECT_EQ(zv::hresult_from_errno(0), 0u);
  // 0x12345 does not fit into the low 16 bits, so it comes back unchanged instead of being cut to
  // 0x2345.
  EXPECT_EQ(zv::hresult_from_win32(0x12345u), 0x12345u);
}

}  // namespace

namespace {

// Sub-folders come from the listing's entry types; links are followed, files of any kind and
// broken links are left out, and the names are sorted.
TEST(FileOps, SubfoldersAreTheFoldersAndTheLinksToFolders) {
  TempDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(zv::make_dir(d + "/Sent"), 0u);
  ASSERT_EQ(zv::make_dir(d + "/INBOX"), 0u);
  // A folder one level down, which must not show up in the listing of d.
  ASSERT_EQ(zv::make_dir(d + "/INBOX/child"), 0u);
  ASSERT_EQ(zv::write_file_atomic(d + "/attr", "x"), 0u);
  ASSERT_EQ(zv::write_file_atomic(d + "/m.eml", "x"), 0u);
  ASSERT_EQ(::symlink((d + "/Sent").c_str(), (d + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((d + "/attr").c_str(), (d + "/linked_file").c_str()), 0);
  ASSERT_EQ(::symlink((d + "/none").c_str(), (d + "/broken").c_str()), 0);
  std::vector<std::string> names;
  ASSERT_EQ(zv::list_subdirs_sorted(d, names), 0u);
  // Upper case sorts before lower case by byte value, so the link comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Sent", "linked"}));
  // names still holds three entries from the call before; a failed listing has to empty it, so
  // that a caller cannot take old names for new ones.
  EXPECT_NE(zv::list_subdirs_sorted(d + "/none", names), 0u);
  EXPECT_TRUE(names.empty());
}

}  // namespace
