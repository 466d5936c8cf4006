// conf_file: opening, reading, putting, saving (merged with other writers' changes), and
// the numbered key lists.
#include <sys/stat.h>

#include "../common_conf/conf_test_util.h"
#include "conf_file.h"

namespace {

// Follows a `conf_file` from opening through reads and puts to saving, and compares the file on
// disk byte for byte. An object works on its own parsed copy, and `Save` applies its changes to
// what the file holds at that moment, so several tests open two objects on one path or rewrite the
// file in between. Error entries are read back with `stack_codes(1)`, which is why the stack is
// cleared around each test.
class ConfFile : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    ZMSTACK_Clear(3);
  }
  void TearDown() override { ZMSTACK_Clear(3); }
  std::string file(const std::string &text) {
    const std::string f = dir.file("f.cfg");
    write_text(f, text);
    return f;
  }
  TempDir dir;
};

TEST_F(ConfFile, MissingFile) {
  conf_file cf(dir.file("none.cfg").c_str());
  EXPECT_EQ(static_cast<uint32_t>(cf.status), 0x80070002u);
  EXPECT_EQ(stack_codes(1), (std::vector<uint32_t>{0x80070002u, ZE_CONF_CANT_READ, ZE_STEP_FAILED,
                                                   ZE_STEP_FAILED}));
  std::string v;
  // The failed open leaves an object that can still be asked; it simply has no sections.
  EXPECT_EQ(cf.GetString("S", "k", v), ZE_CONF_NO_SECTION);
}

TEST_F(ConfFile, IfExistsCreatesTheFileOnSave) {
  const std::string f = dir.file("new.cfg");
  {
    conf_file cf(f.c_str(), conf_file::if_exists);
    // With `if_exists` a missing file is no error: status is 0 and nothing is put on the stack.
    EXPECT_EQ(cf.status, 0);
    EXPECT_TRUE(stack_codes(1).empty());
    EXPECT_EQ(cf.PutString("S", "k", "v"), 0u);
    EXPECT_EQ(cf.modified, 1);
    EXPECT_EQ(cf.Save(), 0u);
    EXPECT_EQ(cf.modified, 0);
  }
  EXPECT_EQ(read_text(f), "[S]\nk|S=v");
}

TEST_F(ConfFile, LongPathIsInvalidWithoutEntries) {
  // The slash and the padding bring the path to 261 characters whatever the length of the folder's
  // own path, provided that is at most 260.
  const std::string f = dir.path() + "/" + std::string(260 - dir.path().size(), 'x');
  ASSERT_EQ(f.size(), 261u);
  conf_file cf(f.c_str());
  EXPECT_EQ(static_cast<uint32_t>(cf.status), 0x80070057u);
  EXPECT_TRUE(stack_codes(1).empty());
}

TEST_F(ConfFile, TypedReadsAndWrites) {
  conf_file cf(file("[S]\nempty=\nnum|U=7\ns|S=x").c_str());
  ASSERT_EQ(cf.status, 0);
  std::string v = "junk";
  EXPECT_EQ(cf.GetString("S", "empty", v), ZI_GENERAL_OK);
  EXPECT_EQ(v, "");
  EXPECT_EQ(cf.GetString("S", "num", v), ZE_CONF_BAD_TYPE);
  uint32_t n = 0;
  EXPECT_EQ(cf.GetULONG("S", "num", &n), ZS_CONF_OK);
  EXPECT_EQ(n, 7u);
  n = 99;
  EXPECT_NE(cf.GetULONG("S", "missing", &n), 0u);
  EXPECT_EQ(n, 99u);  // untouched: callers keep their default
  EXPECT_EQ(cf.PutULONG("S", "num", 8), 0u);
  EXPECT_EQ(cf.PutString("T", "t", std::string("y")), 0u);
  EXPECT_EQ(cf.Save(), 0u);
  EXPECT_EQ(read_text(dir.file("f.cfg")), "[S]\nempty=\nnum|U=8\ns|S=x\n[T]\nt|S=y");
}

TEST_F(ConfFile, RefusedPutLeavesTheObjectUnmodified) {
  conf_file cf(file("[S]\nk=v").c_str());
  // A value with a line break would spill onto a second line of the file, so it is refused before
  // anything changes.
  EXPECT_EQ(cf.PutString("S", "k", "two\nlines"), ZE_CONF_BAD_TEXT);
  EXPECT_EQ(cf.modified, 0);
}

TEST_F(ConfFile, SaveKeepsChangesOfOtherWriters) {
  const std::string f = file("[S]\nshared=0\ngone=1\n[Old]\nx=1");
  conf_file a(f.c_str());
  conf_file b(f.c_str());
  EXPECT_EQ(a.PutString("S", "a", "1"), 0u);
  EXPECT_EQ(b.PutString("S", "b", "2"), 0u);
  EXPECT_EQ(b.DeleteKey("S", "gone"), 0u);
  EXPECT_EQ(ZCONF_SetString(nullptr, f.c_str(), "S", "other", "3", 1), 0u);
  EXPECT_EQ(a.RenameSection("Old", "New"), 0u);
  EXPECT_EQ(a.Save(), 0u);
  EXPECT_EQ(b.Save(), 0u);
  // `a` saves onto a file that already holds other=3. `b` then adds its key and removes gone, yet
  // keeps a=1 and the renamed [New], although it had read the section as [Old].
  EXPECT_EQ(read_text(f), "[S]\nshared=0\nother|S=3\na|S=1\nb|S=2\n[New]\nx=1");
  // After a save the object holds what was written.
  std::string v;
  EXPECT_EQ(b.GetString("S", "a", v), ZI_GENERAL_OK);
  EXPECT_EQ(v, "1");
}

TEST_F(ConfFile, SaveDoesNotOverwriteAFileThatStoppedParsing) {
  const std::string f = file("[S]\nk=v");
  conf_file cf(f.c_str());
  EXPECT_EQ(cf.PutString("S", "n", "1"), 0u);
  write_text(f, "[S]\nbroken line");
  EXPECT_TRUE(ZV_FAILED(cf.Save()));
  EXPECT_EQ(read_text(f), "[S]\nbroken line");
  // The change is still pending after the failed save, so it can be saved once the file parses
  // again.
  EXPECT_EQ(cf.modified, 1);
}

TEST_F(ConfFile, UnparseableFileIsNotReplacedByAnEmptyObject) {
  const std::string f = file("[S]\nbroken line");
  {
    conf_file cf(f.c_str());
    EXPECT_EQ(static_cast<uint32_t>(cf.status), ZE_CONF_LINE_NO_EQ);
    EXPECT_EQ(cf.parsed()->next, nullptr);
    EXPECT_EQ(cf.PutString("S", "k", "v"), 0u);
  }  // the destructor's save fails and leaves the file
  EXPECT_EQ(read_text(f), "[S]\nbroken line");
  EXPECT_FALSE(stack_codes(1).empty());
}

// A destructor has no return code, so a failed save can only be seen through the entries it leaves
// on the stack.
TEST_F(ConfFile, DestructorSaveFailureStaysOnTheStack) {
  const std::string f = dir.path() + "/no/such/folder/x.cfg";
  {
    conf_file cf(f.c_str(), conf_file::if_exists);
    EXPECT_EQ(cf.PutString("S", "k", "v"), 0u);
  }
  EXPECT_FALSE(stack_codes(1).empty());
}

TEST_F(ConfFile, DefaultObjectBuildsANewFile) {
  const std::string f = dir.file("built.cfg");
  // An object built without a path needs one passed to `Save`.
  conf_file cf;
  EXPECT_EQ(cf.PutULONG("S", "n", 1), 0u);
  EXPECT_EQ(cf.Save(f.c_str()), 0u);
  EXPECT_EQ(read_text(f), "[S]\nn|U=1");
  conf_file empty;
  EXPECT_EQ(empty.Save(dir.file("empty.cfg").c_str()), 0u);
  EXPECT_EQ(read_text(dir.file("empty.cfg")), "");
}

// `rc` is the code expected from `AddIndexed`, and `after` is the file text once the object has
// been saved.
struct IndexedCase {
  const char *text;
  const char *value;
  uint32_t rc;
  const char *after;
};

// The new entry takes the lowest free index: with s_0 and s_2 present, "d" becomes s_1, though its
// line goes to the end of the section. A value already in the list gives 183 and leaves the object
// unmodified.
TEST_F(ConfFile, AddIndexedFillsTheFirstGap) {
  const IndexedCase cases[] = {
      {"[L]\ns_0=a\ns_1=b", "c", 0, "[L]\ns_0=a\ns_1=b\ns_2|S=c"},
      {"[L]\ns_0=a\ns_1=b", "b", 183, "[L]\ns_0=a\ns_1=b"},
      {"[L]\ns_0=a\ns_2=c", "d", 0, "[L]\ns_0=a\ns_2=c\ns_1|S=d"},
      {"", "a", 0, "[L]\ns_0|S=a"},
  };
  for (const IndexedCase &c : cases) {
    SCOPED_TRACE(c.text);
    conf_file cf(file(c.text).c_str());
    EXPECT_EQ(cf.AddIndexed("L", "s_", c.value), c.rc);
    EXPECT_EQ(cf.modified, c.rc == 0 ? 1 : 0);
    EXPECT_EQ(cf.Save(), 0u);
    EXPECT_EQ(read_text(dir.file("f.cfg")), c.after);
  }
}

TEST_F(ConfFile, ConfListsReadAndRemove) {
  conf_file cf(file("[L]\ns_0=a\ns_1=b\ns_2=a\nother=x\n[M]\nm=1").c_str());
  conf_list list;
  ReadConfList(cf, "L", "s_", list);
  EXPECT_EQ(list, (conf_list{"a", "b", "a"}));
  EXPECT_EQ(RemoveFromConfList(cf, "L", "s_", "z"), 1168u);
  EXPECT_EQ(cf.modified, 0);
  EXPECT_EQ(RemoveFromConfList(cf, "L", "s_", "a"), 0u);
  EXPECT_EQ(cf.Save(), 0u);
  // Both "a" entries go and the remaining one is renumbered from 0, so "b" moves from s_1 to s_0.
  // The list's section is written anew behind [M].
  EXPECT_EQ(read_text(dir.file("f.cfg")), "[M]\nm=1\n[L]\ns_0|S=b");
  EXPECT_TRUE(stack_codes(1).empty());
  ReadConfList(cf, "Nope", "s_", list);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(stack_codes(1).empty());
}

TEST_F(ConfFile, ListChangesMergeWithOtherWriters) {
  const std::string f = file("[L]\ns_0=a");
  conf_file mine(f.c_str());
  EXPECT_EQ(mine.AddIndexed("L", "s_", "mine"), 0u);
  {
    conf_file theirs(f.c_str());
    EXPECT_EQ(theirs.AddIndexed("L", "s_", "theirs"), 0u);
  }  // saved by its destructor
  EXPECT_EQ(mine.Save(), 0u);
  conf_file check(f.c_str());
  conf_list list;
  ReadConfList(check, "L", "s_", list);
  // Both objects saw only s_0 and so each added its value as s_1. "theirs" reached the file first,
  // so the later save places "mine" behind it instead of overwriting it.
  EXPECT_EQ(list, (conf_list{"a", "theirs", "mine"}));
}

}  // namespace
