// Configuration files: whole files, the cache (eviction, change detection, case of paths),
// the Set functions, the direct reads, the environment and the configuration source.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "conf_internal.h"
#include "conf_test_util.h"

namespace {

class ConfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    ZMSTACK_Clear(3);
    // The cache outlives a single test, and the eviction test asserts exact slot numbers and use
    // counts, so files cached earlier would shift them.
    zv::conf::cache_clear();
  }
  void TearDown() override {
    ZMSTACK_Clear(3);
    zv::conf::cache_clear();
  }
  // Reads an untyped-lookup string through the cache; the null server selects the local file. A
  // failure is folded into the result as "<code>" in decimal, so one comparison checks value and
  // error alike: 0x80070002 gives "<2147942402>".
  std::string get(const std::string &path, const char *section, const char *key) {
    char buf[64];
    uint32_t len = sizeof buf;
    uint32_t rc = ZCONF_GetString(nullptr, path.c_str(), section, key, 0, buf, &len);
    return ZV_FAILED(rc) ? "<" + std::to_string(rc) + ">" : std::string(buf);
  }
  // Each test gets its own fixture object and so its own folder, which is deleted after TearDown.
  TempDir dir;
};

TEST_F(ConfFiles, WholeFiles) {
  const std::string f = dir.file("w.cfg");
  write_text(f, "");
  char *text = nullptr;
  // An empty file still yields an allocated, empty string rather than null, and the caller must
  // release it with ZMEM_free.
  EXPECT_EQ(ZCONF_ReadWholeIniFile(f.c_str(), &text), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  ZMEM_free(text);

  // Whole-file writes keep the bytes as given, CR LF included; null text leaves an empty file.
  EXPECT_EQ(ZCONF_WriteWholeIniFile(f.c_str(), "a\r\nb"), 0u);
  EXPECT_EQ(read_text(f), "a\r\nb");
  EXPECT_EQ(ZCONF_WriteWholeIniFile(f.c_str(), nullptr), 0u);
  EXPECT_EQ(read_text(f), "");

  text = nullptr;
  EXPECT_EQ(ZCONF_ReadWholeIniFile(dir.file("missing").c_str(), &text), 0x80070002u);
  EXPECT_EQ(text, nullptr);
  // The stack holds the cause first (0x80070002, file not found), then the failed read, then the
  // failed step.
  EXPECT_EQ(stack_codes(1), (std::vector<uint32_t>{0x80070002u, ZE_CONF_CANT_READ, ZE_STEP_FAILED}));
}

TEST_F(ConfFiles, SixthFileEvictsTheLeastUsedSlot) {
  const int uses[] = {3, 1, 2, 2, 1};
  for (int i = 0; i < 6; ++i) write_text(dir.file("f" + std::to_string(i)), "[S]\nk=" + std::to_string(i));
  // Reading the files in order fills slots 0 to 4, and each read adds one use, so the counts end
  // as 3, 1, 2, 2, 1.
  for (int i = 0; i < 5; ++i)
    for (int n = 0; n < uses[i]; ++n) EXPECT_EQ(get(dir.file("f" + std::to_string(i)), "S", "k"), std::to_string(i));
  EXPECT_EQ(get(dir.file("f5"), "S", "k"), "5");
  // f1 and f4 had one use each: the lower slot, f1's, goes.
  std::string path;
  uint32_t count = 0;
  // The new file takes over slot 1 and starts with a count of 1 instead of inheriting the old one.
  ASSERT_TRUE(zv::conf::cache_slot_info(1, &path, &count));
  EXPECT_EQ(path, dir.file("f5"));
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(zv::conf::cache_slot_info(0, &path, &count));
  EXPECT_EQ(path, dir.file("f0"));
  EXPECT_EQ(count, 3u);
  ASSERT_TRUE(zv::conf::cache_slot_info(4, &path, &count));
  EXPECT_EQ(path, dir.file("f4"));
}

TEST_F(ConfFiles, PathsDifferingInCaseAreDifferentFiles) {
  write_text(dir.file("a.cfg"), "[S]\nk=lower");
  write_text(dir.file("A.cfg"), "[S]\nk=upper");
  EXPECT_EQ(get(dir.file("a.cfg"), "S", "k"), "lower");
  EXPECT_EQ(get(dir.file("A.cfg"), "S", "k"), "upper");
  // Going back to the first path shows that reading A.cfg did not replace the cached a.cfg.
  EXPECT_EQ(get(dir.file("a.cfg"), "S", "k"), "lower");
}

TEST_F(ConfFiles, ACachedFileChangedOnDiskIsReadAgain) {
  const std::string f = dir.file("c.cfg");
  write_text(f, "[S]\nk=one");
  EXPECT_EQ(get(f, "S", "k"), "one");
  // The text grows from 9 to 11 bytes, so the size alone gives the change away.
  write_text(f, "[S]\nk=three");  // in place, other size
  EXPECT_EQ(get(f, "S", "k"), "three");
  write_text(f, "[S]\nk=THREE");  // in place, same size: the modification time tells
  // UTIME_OMIT leaves the access time alone. The modification time is set to a fixed value, so the
  // test does not depend on two quick writes getting different clock ticks.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_EQ(get(f, "S", "k"), "THREE");
  std::remove(f.c_str());
  // Once the file is deleted, the copy still in the cache must not be served.
  EXPECT_EQ(get(f, "S", "k"), "<" + std::to_string(0x80070002u) + ">");
}

TEST_F(ConfFiles, SetKeepsWhatOtherWritersPutInTheFile) {
  const std::string f = dir.file("m.cfg");
  EXPECT_EQ(ZCONF_SetULONG(nullptr, f.c_str(), "S", "k", 5), 0u);  // a missing file is created
  EXPECT_EQ(read_text(f), "[S]\nk|U=5");
  EXPECT_EQ(get(f, "S", "k"), "5");
  // The get above has put the file in the cache, so a Set that edited the cached copy without
  // looking at the disk would lose the line other=theirs.
  write_text(f, "[S]\nk|U=5\nother=theirs");  // another process writes behind the cache
  EXPECT_EQ(ZCONF_SetString(nullptr, f.c_str(), "S", "mine", "v", 1), 0u);
  EXPECT_EQ(read_text(f), "[S]\nk|U=5\nother=theirs\nmine|S=v");
  const BYTE b[] = {1, 2};
  EXPECT_EQ(ZCONF_SetBin(nullptr, f.c_str(), "T", "b", b, 2), 0u);
  uint32_t v = 0;
  EXPECT_EQ(ZCONF_GetULONG(nullptr, f.c_str(), "S", "k", &v), ZS_CONF_OK);
  EXPECT_EQ(v, 5u);
  BYTE out[2];
  uint32_t len = sizeof out;
  EXPECT_EQ(ZCONF_GetBin(nullptr, f.c_str(), "T", "b", out, &len), 0u);
  EXPECT_EQ(out[1], 2);
}

TEST_F(ConfFiles, SetRefusesToRewriteAFileThatDoesNotParse) {
  const std::string f = dir.file("bad.cfg");
  write_text(f, "[S]\nno equal sign");
  EXPECT_EQ(ZCONF_SetString(nullptr, f.c_str(), "S", "k", "v", 1), ZE_CONF_LINE_NO_EQ);
  EXPECT_EQ(read_text(f), "[S]\nno equal sign");
  // The file is parsed before the new text is checked: the same bad value gives the line error
  // here and ZE_CONF_BAD_TEXT once the file is sound.
  EXPECT_EQ(ZCONF_SetString(nullptr, f.c_str(), "S", "k", "a\nb", 1), ZE_CONF_LINE_NO_EQ);
  write_text(f, "[S]");
  EXPECT_EQ(ZCONF_SetString(nullptr, f.c_str(), "S", "k", "a\nb", 1), ZE_CONF_BAD_TEXT);
  EXPECT_EQ(read_text(f), "[S]");
}

TEST_F(ConfFiles, ReadFileGivesTheNormalisedText) {
  const std::string f = dir.file("n.cfg");
  write_text(f, "\r\n[A]\r\n\r\nk=1\r\n\r\n");
  uint32_t len = 0;
  // A null buffer with length 0 is a size query: it returns ZE_CONF_BUFFER, sets len to the room
  // needed and pushes nothing on stack 1.
  EXPECT_EQ(ZCONF_ReadFile(nullptr, f.c_str(), nullptr, &len), ZE_CONF_BUFFER);
  EXPECT_TRUE(stack_codes(1).empty());
  std::string text(len, '\0');
  EXPECT_EQ(ZCONF_ReadFile(nullptr, f.c_str(), text.data(), &len), ZI_GENERAL_OK);
  // Comparing through c_str() stops at the terminator, which lies inside the std::string's own
  // length.
  EXPECT_STREQ(text.c_str(), "[A]\nk=1");
}

TEST_F(ConfFiles, WriteFileWritesOnlyTextThatParses) {
  const std::string f = dir.file("wf.cfg");
  write_text(f, "[A]\nk=1");
  // This read puts the old text in the cache, so the last check of the test proves that a
  // successful write is seen by the next read.
  EXPECT_EQ(get(f, "A", "k"), "1");
  // The first two lines are good, yet nothing is written: the text has to parse to its end before
  // the file is touched.
  EXPECT_EQ(ZCONF_WriteFile(nullptr, f.c_str(), "[A]\nk=2\nbroken", 0), ZE_CONF_LINE_NO_EQ);
  EXPECT_EQ(read_text(f), "[A]\nk=1");
  EXPECT_EQ(ZCONF_WriteFile(nullptr, f.c_str(), "[A]\nk=2", 0), 0u);
  EXPECT_EQ(read_text(f), "[A]\nk=2");
  EXPECT_EQ(get(f, "A", "k"), "2");
}

TEST_F(ConfFiles, ReplacedFilesKeepTheirPermissionsAndNewOnesArePrivate) {
  const std::string f = dir.file("p.cfg");
  EXPECT_EQ(ZCONF_SetString(nullptr, f.c_str(), "S", "k", "v", 1), 0u);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // The mask 0777 drops the file-type bits of st_mode and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  chmod(f.c_str(), 0640);
  EXPECT_EQ(ZCONF_SetString(nullptr, f.c_str(), "S", "k", "w", 1), 0u);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // Mode 0640 differs from the 0600 given to new files, so a rewrite that treated the file as new
  // would show here.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ConfFiles, DirectReadsReportToTheUserStack) {
  const std::string f = dir.file("d.cfg");
  write_text(f, "[S]\nn=12\nb=0A0B");
  uint32_t v = 0;
  EXPECT_EQ(ZCONF_ReadULONG(f.c_str(), "S", "n", &v), ZS_CONF_OK);
  EXPECT_EQ(v, 12u);
  BYTE b[2];
  uint32_t len = 2;
  EXPECT_EQ(ZCONF_ReadBin(f.c_str(), "S", "b", b, &len), 0u);
  EXPECT_EQ(b[1], 0x0B);
  char buf[8];
  len = sizeof buf;
  EXPECT_EQ(ZCONF_ReadString(f.c_str(), "S", "x", 0, buf, &len), ZE_CONF_NO_KEY);
  EXPECT_EQ(ZCONF_ReadString(dir.file("none").c_str(), "S", "x", 0, buf, &len), 0x80070002u);
  EXPECT_TRUE(stack_codes(1).empty());
  // The missing key pushes one entry and the missing file three, all on stack 2, while the Get
  // functions report to stack 1.
  EXPECT_EQ(stack_codes(2), (std::vector<uint32_t>{ZE_CONF_NO_KEY, 0x80070002u, ZE_CONF_CANT_READ,
                                                   ZE_STEP_FAILED}));
}

TEST_F(ConfFiles, LongPathsAreRefused) {
  const std::string f = dir.path() + "/" + std::string(300, 'x');
  char buf[8];
  uint32_t len = sizeof buf;
  // 0x80070057 is the invalid-argument code, so the path is turned down as an argument and not
  // reported as a missing file.
  EXPECT_EQ(ZCONF_GetString(nullptr, f.c_str(), "S", "k", 0, buf, &len), 0x80070057u);
}

TEST_F(ConfFiles, Getenv) {
  char buf[8];
  unsetenv("ZV_CONF_TEST_VAR");
  EXPECT_EQ(ZCONF_getenv("ZV_CONF_TEST_VAR", buf, sizeof buf), ZE_CONF_NO_ENV);
  EXPECT_EQ(stack_codes(2), std::vector<uint32_t>{ZE_CONF_NO_ENV});
  EXPECT_TRUE(stack_codes(1).empty());
  setenv("ZV_CONF_TEST_VAR", "1234567", 1);
  // Seven characters and the terminator fill the 8 bytes exactly.
  EXPECT_EQ(ZCONF_getenv("ZV_CONF_TEST_VAR", buf, sizeof buf), ZS_CONF_OK);
  EXPECT_STREQ(buf, "1234567");
  setenv("ZV_CONF_TEST_VAR", "12345678", 1);  // does not fit with its terminator
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(ZCONF_getenv("ZV_CONF_TEST_VAR", buf, sizeof buf), ZE_CONF_BUFFER);
  // Either a truncated copy or a full one without its terminator would have overwritten this last
  // byte.
  EXPECT_EQ(buf[7], 'z');
  unsetenv("ZV_CONF_TEST_VAR");
}

TEST_F(ConfFiles, ConfigurationSourceLendsThePublishersObjects) {
  // Non-null starting values show that GetParam itself writes null into all three outputs while
  // nothing is published.
  const ConfigServer *server = reinterpret_cast<const ConfigServer *>(1);
  const char *path = "x";
  ConfigNode *parsed = reinterpret_cast<ConfigNode *>(1);
  EXPECT_EQ(ZCONF_GetParam(&server, &path, &parsed), 0u);
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(parsed, nullptr);

  Parsed published("[S]\nk=v");
  char own_path[] = "/etc/some.cfg";
  ConfigServer srv{};
  ZCONF_LOCK lock;
  EXPECT_EQ(ZCONF_PutParam(&srv, own_path, &published.head, &lock), 0u);
  // The third output may be null when the caller does not want the parsed configuration.
  EXPECT_EQ(ZCONF_GetParam(&server, &path, nullptr), 0u);
  EXPECT_EQ(server, &srv);
  EXPECT_EQ(path, own_path);  // lent, not copied
  EXPECT_EQ(ZCONF_GetParam(&server, &path, &parsed), 0u);
  EXPECT_EQ(parsed, &published.head);
  {
    std::lock_guard<ZCONF_LOCK> held(lock);  // recursive: the owner may read inside it
    EXPECT_EQ(ZCONF_GetParam(&server, &path, &parsed), 0u);
  }
  // The source keeps bare pointers to srv, own_path, published and lock, all locals of this test,
  // so they must be withdrawn before the function returns.
  EXPECT_EQ(ZCONF_PutParam(nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(ZCONF_GetParam(&server, &path, &parsed), 0u);
  EXPECT_EQ(parsed, nullptr);
}

TEST_F(ConfFiles, RemoteModeTouchesNoLocalFile) {
  ConfigServer srv{};  // no host: not a server anyone can reach
  const std::string f = dir.file("r.cfg");
  EXPECT_TRUE(ZV_FAILED(ZCONF_SetString(&srv, f.c_str(), "S", "k", "v", 1)));
  char buf[8];
  uint32_t len = sizeof buf;
  EXPECT_TRUE(ZV_FAILED(ZCONF_GetString(&srv, f.c_str(), "S", "k", 0, buf, &len)));
  // A Set that fell back to the local path would have created this file, as it does when the
  // server is null.
  EXPECT_FALSE(std::filesystem::exists(f));
}

}  // namespace

namespace {

// Used where an entry must be on the stack but its position and its neighbours do not matter.
bool has_code(const std::vector<uint32_t> &codes, uint32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

TEST_F(ConfFiles, WriteParseAndNodeErrorsHaveTheirEntries) {
  // Can't write: the folder is not there.
  const std::string nowhere = dir.path() + "/missing/x.cfg";
  // 0x80070003 is path not found: the folder is missing, not just the file. The result carries
  // this cause, and ZE_CONF_CANT_WRITE appears on the stack only.
  EXPECT_EQ(ZCONF_WriteFile(nullptr, nowhere.c_str(), "[A]", 0), 0x80070003u);
  EXPECT_TRUE(has_code(stack_codes(1), ZE_CONF_CANT_WRITE));
  ZMSTACK_Clear(1);

  // Can't parse: text handed to WriteFile, and a file met by the cache.
  const std::string f = dir.file("e.cfg");
  EXPECT_EQ(ZCONF_WriteFile(nullptr, f.c_str(), "[A", 0), ZE_CONF_LINE_NO_BRACKET);
  EXPECT_TRUE(has_code(stack_codes(1), ZE_CONF_CANT_PARSE));
  ZMSTACK_Clear(1);
  // X is not a known type letter, so the error comes up while the cache loads the file for a read.
  write_text(f, "[A]\nk|X=1");
  EXPECT_EQ(get(f, "A", "k"), "<" + std::to_string(ZE_CONF_LINE_BAD_TYPE) + ">");
  EXPECT_TRUE(has_code(stack_codes(1), ZE_CONF_CANT_PARSE));
  ZMSTACK_Clear(1);

  // A node of no known kind cannot be written.
  Parsed p("[A]");
  ConfigNode odd{};
  odd.kind = 7;
  odd.name = const_cast<char *>("x");
  // The node lives on this function's stack and its name is a literal, so the list must not own it
  // for longer than the call to ZCONF_Assemble.
  p.head.next->next = &odd;
  char buf[32];
  uint32_t len = sizeof buf;
  EXPECT_EQ(ZCONF_Assemble(&p.head, buf, &len), ZE_CONF_BAD_NODE);
  EXPECT_EQ(stack_codes(1), std::vector<uint32_t>{ZE_CONF_BAD_NODE});
  // Unlink the node before p is destroyed, or ZCONF_FreeParsed would walk on to memory that the
  // parser never allocated.
  p.head.next->next = nullptr;
}

}  // namespace
