// The key-value layer: path rule, reads and writes on the shared copy, name mapping, protected
// strings, the write at the last close, concurrent writers, and separate copies per library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kv_state.h"
#include "tmr_conf.h"
#include "zcom_conf.h"

namespace {

// Gives each test a temporary directory of its own and points the layer at it through TMRDRQ_CONF.
// Keys opened in one process work on one shared copy of the file; writes change that copy, and
// closing the last open key puts it on disk. The tests go through the layer and then read the file
// directly, to tell what is in memory from what was written. A key left open would keep the copy
// alive into the next test, so each opened key has to be closed.
class Kv : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the generated name over
    // the X characters.
    char tmpl[] = "/tmp/zv_kv_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("TMRDRQ_CONF", dir_.c_str(), 1);
    // Clears any value inherited from the caller's environment, so the protected-string test does
    // not depend on it.
    unsetenv("ZOLTAVEN_PROTECT_KEY");
  }
  void TearDown() override {
    unsetenv("TMRDRQ_CONF");
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string file() const { return dir_ + "/tmrdrq.cfg"; }
  // Reads from disk and bypasses the layer's copy, so it shows only what has really been written.
  // A missing file gives an empty string.
  std::string text() const {
    std::ifstream in(file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string &t) { std::ofstream(file()) << t; }
  // A failed open is recorded but does not stop the test, and the caller then works with whatever
  // the pointer holds. The caller must close the key.
  TmrConfKey *open(const char *section, uint32_t access = TMR_KEY_ALL_ACCESS) {
    TmrConfKey *key = nullptr;
    EXPECT_EQ(TMR_ConfOpenKey(&key, section, access, nullptr), 0u);
    return key;
  }
  std::string dir_;
};

TEST_F(Kv, FilePathFromTheEnvironment) {
  char path[260];
  ASSERT_EQ(TMR_ConfFilePath(path), 0u);
  EXPECT_EQ(std::string(path), dir_ + "/tmrdrq.cfg");
  // A trailing slash in the variable must not produce a double slash in the path.
  setenv("TMRDRQ_CONF", (dir_ + "/").c_str(), 1);
  ASSERT_EQ(TMR_ConfFilePath(path), 0u);
  EXPECT_EQ(std::string(path), dir_ + "/tmrdrq.cfg");
  // 255 characters plus the 11 of "/tmrdrq.cfg" make 266, more than the 260-byte buffer holds. The
  // path is refused, not cut short, and opening a key fails as well.
  setenv("TMRDRQ_CONF", std::string(255, 'd').c_str(), 1);
  EXPECT_NE(TMR_ConfFilePath(path), 0u);
  TmrConfKey *key = nullptr;
  EXPECT_NE(TMR_ConfOpenKey(&key, "S", TMR_KEY_READ, nullptr), 0u);
  unsetenv("TMRDRQ_CONF");
  ASSERT_EQ(TMR_ConfFilePath(path), 0u);
  std::string p = path;
  // 18 is the length of "/config/tmrdrq.cfg". Only the end is compared, because the directory
  // before it is not set by the test.
  EXPECT_EQ(p.substr(p.size() - 18), "/config/tmrdrq.cfg");
  EXPECT_STREQ(TMR_ConfSection(), "TmrSmime");
}

TEST_F(Kv, MissingFileThenDefaultsThenCreatedAtLastClose) {
  TmrConfKey *key = open("TmrSmime");
  char buf[64];
  // Opening a key succeeds even without a file or section; the absence shows only when a value is
  // read.
  EXPECT_EQ(TMR_ConfQueryString(key, "Path", buf, sizeof buf), ZE_CONF_NO_SECTION);
  EXPECT_EQ(TMR_ConfQueryStringDef(key, "Path", buf, sizeof buf, "dflt"), 0u);
  EXPECT_STREQ(buf, "dflt");
  uint32_t n = 0;
  EXPECT_EQ(TMR_ConfQueryDWORDDef(key, "Flags", &n, 77), 0u);
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(TMR_ConfSetString(key, "Path", "/var/lib/x"), 0u);
  EXPECT_EQ(TMR_ConfCloseKey(key), 0u);
  EXPECT_NE(text().find("Path"), std::string::npos);
  EXPECT_NE(text().find("/var/lib/x"), std::string::npos);
  char path[260];
  // No key is open at this point, so the value has to come from the file that the close above
  // created.
  EXPECT_EQ(TMR_ConfGetPath("TmrSmime", "Path", path, "", nullptr), 0u);
  EXPECT_STREQ(path, "/var/lib/x");
  EXPECT_EQ(TMR_ConfGetPath("TmrSmime", "Other", path, "dd", nullptr), 0u);
  EXPECT_STREQ(path, "dd");
  // The default covers a missing value, not an invalid call: an empty name is still an error.
  EXPECT_EQ(TMR_ConfGetPath("TmrSmime", "", path, "dd", nullptr), TMR_E_INVALIDARG);
}

TEST_F(Kv, NumberNameMapping) {
  TmrConfKey *key = open("Log");
  // The spaced name is an alias for UpdatePeriod with its own coding: 8 is stored as 3 and read
  // back through the alias as 8. The size alias scales by 1024, so 1024 becomes 1048576 under
  // MaxFileSize. Letter case in the alias does not matter.
  EXPECT_EQ(TMR_ConfSetDWORD(key, "Update period", 8), 0u);
  EXPECT_EQ(TMR_ConfSetDWORD(key, "maximum FILE size", 1024), 0u);
  uint32_t v = 0;
  EXPECT_EQ(TMR_ConfQueryDWORD(key, "UpdatePeriod", &v), 0u);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(TMR_ConfQueryDWORD(key, "Update period", &v), 0u);
  EXPECT_EQ(v, 8u);
  EXPECT_EQ(TMR_ConfQueryDWORD(key, "MaxFileSize", &v), 0u);
  EXPECT_EQ(v, 1048576u);
  EXPECT_EQ(TMR_ConfQueryDWORD(key, "Maximum file size", &v), 0u);
  EXPECT_EQ(v, 1024u);
  // Values stored under the real name and read through the alias. The mapping cannot be reversed
  // for every value, since 1 and 2 both read as 2, and 9 comes through unchanged.
  struct {
    uint32_t stored, read;
  } rows[] = {{0, 1}, {1, 2}, {2, 2}, {3, 8}, {4, 4}, {9, 9}};
  for (auto r : rows) {
    ASSERT_EQ(TMR_ConfSetDWORD(key, "UpdatePeriod", r.stored), 0u);
    ASSERT_EQ(TMR_ConfQueryDWORD(key, "Update period", &v), 0u);
    EXPECT_EQ(v, r.read) << "stored " << r.stored;
  }
  EXPECT_EQ(TMR_ConfCloseKey(key), 0u);
}

TEST_F(Kv, TwoKeysShareOneCopyAndTheFileIsWrittenOnce) {
  write("[A]\nx=1\n");
  TmrConfKey *a = open("A");
  TmrConfKey *b = open("A");
  EXPECT_EQ(TMR_ConfSetString(a, "y", "two"), 0u);
  char buf[16];
  // The second key sees the value although nothing is on disk yet, because both keys use the same
  // copy.
  EXPECT_EQ(TMR_ConfQueryString(b, "y", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "two");
  EXPECT_EQ(TMR_ConfCloseKey(a), 0u);
  EXPECT_EQ(text().find("two"), std::string::npos) << "written before the last close";
  EXPECT_EQ(TMR_ConfCloseKey(b), 0u);
  EXPECT_NE(text().find("two"), std::string::npos);
  // Two opens allow two closes. A further one is refused, so an extra close in a caller shows up
  // as an error.
  EXPECT_EQ(TMR_ConfCloseKey(b), TMR_E_INVALIDARG) << "nothing is open";
  EXPECT_EQ(TMR_ConfQueryString(nullptr, "y", buf, sizeof buf), TMR_E_INVALIDARG);
}

TEST_F(Kv, ArgumentLimits) {
  TmrConfKey *key = nullptr;
  // The limit is 259 characters, which with the NUL fills 260 bytes; the next open uses exactly
  // that length and succeeds.
  EXPECT_EQ(TMR_ConfOpenKey(&key, std::string(260, 's').c_str(), TMR_KEY_READ, nullptr),
            TMR_E_INVALIDARG);
  key = open(std::string(259, 's').c_str());
  uint32_t size = 4;
  char buf[8];
  // 9 is not an accepted value type for reading, nor is 0 for writing in the next call.
  EXPECT_EQ(TMR_ConfQueryValue(key, "v", buf, &size, 9), TMR_E_INVALIDARG);
  EXPECT_EQ(TMR_ConfSetValue(key, "v", "x", 1, 0), TMR_E_INVALIDARG);
  // Values that cannot stand on one line are refused by the file layer.
  EXPECT_NE(TMR_ConfSetString(key, "v", "a\nb"), 0u);
  EXPECT_EQ(TMR_ConfCloseKey(key), 0u);
}

TEST_F(Kv, TypedValuesRoundTrip) {
  TmrConfKey *key = open("T");
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  uint32_t number = 42;
  EXPECT_EQ(TMR_ConfSetValue(key, "b", bytes, 3, TMR_CONF_BINARY), 0u);
  EXPECT_EQ(TMR_ConfSetValue(key, "n", &number, 4, TMR_CONF_DWORD), 0u);
  // The length of a string value includes its NUL, hence 5 for "text".
  EXPECT_EQ(TMR_ConfSetValue(key, "s", "text", 5, TMR_CONF_STRING), 0u);
  EXPECT_EQ(TMR_ConfCloseKey(key), 0u);
  uint8_t out[8] = {};
  // The size goes in as the buffer's capacity and comes back as the number of bytes read, here
  // from 8 to 3.
  uint32_t size = sizeof out, type = TMR_CONF_BINARY;
  EXPECT_EQ(TMR_ConfGetValue("T", "b", out, &size, &type, nullptr, 0, 0, nullptr), 0u);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(out, bytes, 3), 0);
  uint32_t got = 0;
  EXPECT_EQ(TMR_ConfGetDWORD("T", "n", &got, nullptr), 0u);
  EXPECT_EQ(got, 42u);
  EXPECT_EQ(TMR_ConfGetDWORDEx("T", "missing", &got, nullptr, 5), 0u);
  EXPECT_EQ(got, 5u);
  EXPECT_NE(TMR_ConfGetDWORD("T", "missing", &got, nullptr), 0u);
  // A failed read gives the default bytes, length and type.
  char def[] = "def";
  char sbuf[16] = {};
  size = sizeof sbuf;
  type = TMR_CONF_DWORD;
  // The default's length of 4 counts the NUL of "def". The type starts as a number, so the check
  // below proves that the call replaced it.
  EXPECT_EQ(TMR_ConfGetValue("T", "nothing", sbuf, &size, &type, def, 4, TMR_CONF_STRING, nullptr),
            0u);
  EXPECT_STREQ(sbuf, "def");
  EXPECT_EQ(type, uint32_t(TMR_CONF_STRING));
  // With no other key open, this single call opens, writes and closes, so the file changes at
  // once. The name on disk is the real one, not the alias.
  EXPECT_EQ(TMR_ConfPutDWORD("T", "Update period", 2, nullptr), 0u);
  EXPECT_NE(text().find("UpdatePeriod"), std::string::npos);
}

TEST_F(Kv, ProtectedStrings) {
  TmrConfKey *key = open("P");
  // 255 characters is the longest text accepted, and it takes 260 bytes when stored. One more
  // character is refused.
  std::string t255(255, 'p');
  EXPECT_EQ(TMR_ConfSetProtected(key, "pw", t255.c_str()), 0u);
  EXPECT_EQ(TMR_ConfSetProtected(key, "long", std::string(256, 'p').c_str()), TMR_E_INVALIDARG);
  EXPECT_EQ(TMR_ConfSetProtected(key, "", "x"), TMR_E_INVALIDARG);
  uint8_t stored[300];
  uint32_t size = sizeof stored;
  EXPECT_EQ(TMR_ConfQueryValue(key, "pw", stored, &size, TMR_CONF_BINARY), 0u);
  EXPECT_EQ(size, 260u);
  char buf[300];
  // A buffer too small for the text is an error, and no shortened text is reported as a success.
  EXPECT_EQ(TMR_ConfQueryProtected(key, "pw", buf, 100), TMR_E_INVALIDARG);
  EXPECT_EQ(TMR_ConfQueryProtected(key, "pw", buf, sizeof buf), 0u);
  EXPECT_EQ(std::string(buf), t255);
  // The stored value never holds the text in clear.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(stored), size).find("pppppppp"),
            std::string::npos);
  // Flips one bit in the last stored byte. The changed value can still be written as plain binary,
  // and the damage is found only when it is read as a protected string.
  stored[259] ^= 0x40;
  EXPECT_EQ(TMR_ConfSetValue(key, "bad", stored, size, TMR_CONF_BINARY), 0u);
  // Filled with a known letter so that any write to the buffer by the failing call can be seen.
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_NE(TMR_ConfQueryProtected(key, "bad", buf, sizeof buf), 0u);
  EXPECT_EQ(buf[0], 'Z') << "a failed check gives no text";
  EXPECT_EQ(TMR_ConfCloseKey(key), 0u);
  EXPECT_EQ(text().find("pppp"), std::string::npos);
}

TEST_F(Kv, DeleteKeyRemovesTheSectionFromTheCopy) {
  write("[Gone]\na=1\n[Kept]\nb=2\n");
  TmrConfKey *key = open("Kept");
  // Deleting needs an open copy to work on, which is why "Kept" is opened first. The last check in
  // this test shows the refusal when nothing is open.
  EXPECT_EQ(TMR_ConfDeleteKey("Gone", nullptr), 0u);
  TmrConfKey *gone = open("Gone");
  char buf[8];
  EXPECT_EQ(TMR_ConfQueryString(gone, "a", buf, sizeof buf), ZE_CONF_NO_SECTION);
  // Writing to the deleted section creates it anew. The old value must not return with it when the
  // file is written.
  EXPECT_EQ(TMR_ConfSetString(gone, "c", "3"), 0u);
  TMR_ConfCloseKey(gone);
  TMR_ConfCloseKey(key);
  std::string t = text();
  EXPECT_EQ(t.find("a=1"), std::string::npos);
  EXPECT_NE(t.find("c"), std::string::npos);
  EXPECT_NE(t.find("b=2"), std::string::npos);
  EXPECT_EQ(TMR_ConfDeleteKey("Kept", nullptr), TMR_E_INVALIDARG) << "nothing is open";
}

// A settled file is parsed once and kept across calls; every kind of change to it is seen at
// the very next call.
TEST_F(Kv, UnchangedFileIsReadOnceAndEachChangeIsSeenAtTheNextCall) {
  write("[S]\nv=1\n");
  // No key is open between these calls, so each one has to decide whether the kept copy still
  // matches the file. The default of 0 stands for a missing file or value.
  auto value = [] {
    uint32_t v = 0;
    EXPECT_EQ(TMR_ConfGetDWORDEx("S", "v", &v, nullptr, 0), 0u);
    return v;
  };
  sleep(3);  // past the window in which a rewrite may keep the file's time stamps
  EXPECT_EQ(value(), 1u);
  // Taken after the first read, so that the load which filled the copy is not counted.
  const uint64_t loads = tmrkv::file_loads();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(value(), 1u);
  EXPECT_EQ(tmrkv::file_loads(), loads) << "an unchanged file was read again";
  // A section deleted in the copy but never written leaves the file as it was: the next call
  // must not see the changed copy.
  TmrConfKey *key = open("S");
  EXPECT_EQ(TMR_ConfDeleteKey("S", nullptr), 0u);
  EXPECT_EQ(TMR_ConfCloseKey(key), 0u);
  EXPECT_EQ(value(), 1u);

  const std::string other = dir_ + "/other.cfg";
  struct Change {
    const char *what;
    std::string command;
    uint32_t expected;
  } changes[] = {
      // First, while the copy of the settled file is kept: the same size, the old
      // modification time put back, so only the change time differs.
      {"rewritten in place",
       "cp -p " + file() + " " + dir_ + "/t && printf '[S]\\nv=2\\n' > " + file() +
           " && touch -r " + dir_ + "/t " + file(),
       2},
      // Another inode with the same size and times.
      {"replaced by rename",
       "printf '[S]\\nv=3\\n' > " + other + " && touch -r " + file() + " " + other + " && mv " +
           other + " " + file(),
       3},
      {"removed", "rm " + file(), 0},
      {"created again", "printf '[S]\\nv=4\\n' > " + file(), 4},
  };
  // The order matters, since each command works on the file its predecessor left: the rename takes
  // its times from the rewritten file, and the last step needs the file gone.
  for (const Change &c : changes) {
    ASSERT_EQ(std::system(c.command.c_str()), 0) << c.what;
    EXPECT_EQ(value(), c.expected) << c.what;
  }
}

// Keys written by another writer while this layer holds the file open survive its write.
TEST_F(Kv, ConcurrentWritersLoseNothing) {
  write("[Start]\nk=v\n");
  constexpr int kRounds = 40;
  // The writers start once this process holds a copy read before their writes; they are
  // forked before that copy exists, so that each has a layer of its own.
  int go[2];
  // Used as a starting gate, with no byte ever sent: a read on the pipe returns 0 once every copy
  // of the write end is closed.
  ASSERT_EQ(pipe(go), 0);
  auto wait_go = [&] {
    char c;
    // The child inherited its own copy of the write end. If it stayed open, the read below would
    // wait forever.
    close(go[1]);
    if (read(go[0], &c, 1) != 0) _exit(2);
  };
  pid_t kv_writer = fork();
  if (kv_writer == 0) {
    wait_go();
    for (int i = 0; i < kRounds; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "kv%d", i);
      // Each call is a complete open, write and close, so this child rewrites the file up to forty
      // times while the parent holds its copy. A failure leaves through _exit, which skips the
      // exit handlers and buffered output inherited from the parent.
      if (TMR_ConfPutDWORD("KvSide", name, uint32_t(i), nullptr) != 0) _exit(1);
    }
    _exit(0);
  }
  pid_t conf_writer = fork();
  if (conf_writer == 0) {
    wait_go();
    for (int i = 0; i < kRounds; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "zc%d", i);
      // This writer uses the file layer directly, so the two layers have to respect each other's
      // changes too.
      if (ZV_FAILED(ZCONF_SetULONG(nullptr, file().c_str(), "ConfSide", name, uint32_t(i))))
        _exit(1);
    }
    _exit(0);
  }
  // Opened before the gate, so this copy lacks everything the children write. Closing it must
  // merge its changes into the current file; writing the copy out whole would lose their keys.
  TmrConfKey *held = open("Held");
  close(go[1]);  // the writers go
  close(go[0]);
  for (int i = 0; i < kRounds; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "h%d", i);
    ASSERT_EQ(TMR_ConfSetDWORD(held, name, uint32_t(i)), 0u);
  }
  int st1 = 0, st2 = 0;
  // Both children are awaited before the held key is closed, which makes the parent's write the
  // last one and exposes any key it would overwrite.
  waitpid(kv_writer, &st1, 0);
  waitpid(conf_writer, &st2, 0);
  EXPECT_TRUE(WIFEXITED(st1) && WEXITSTATUS(st1) == 0);
  EXPECT_TRUE(WIFEXITED(st2) && WEXITSTATUS(st2) == 0);
  ASSERT_EQ(TMR_ConfCloseKey(held), 0u);

  ConfigNode head{};
  char *t = nullptr;
  // The result is read through the file layer, independent of any copy kept by the key-value
  // layer. The text is released after parsing, and the parsed tree separately at the end.
  ASSERT_EQ(ZCONF_ReadWholeIniFile(file().c_str(), &t), 0u);
  ASSERT_FALSE(ZV_FAILED(ZCONF_Parse(t, uint32_t(std::strlen(t)), &head)));
  ZMEM_free(t);
  for (const char *section : {"KvSide", "ConfSide", "Held"}) {
    const char *prefix = std::strcmp(section, "KvSide") == 0     ? "kv"
                         : std::strcmp(section, "ConfSide") == 0 ? "zc"
                                                                 : "h";
    for (int i = 0; i < kRounds; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%s%d", prefix, i);
      // Outside the range 0 to 39, so a value that was not filled in cannot pass for a stored one.
      uint32_t v = 0xFFFF;
      EXPECT_FALSE(ZV_FAILED(ZCONF_GetULONGEx(&head, section, name, &v))) << section << " " << name;
      EXPECT_EQ(v, uint32_t(i));
    }
  }
  uint32_t len = 8;
  char k[8];
  EXPECT_FALSE(ZV_FAILED(ZCONF_GetStringEx(&head, "Start", "k", 0, k, &len, 0)));
  ZCONF_FreeParsed(&head);
}

TEST_F(Kv, EachSharedLibraryKeepsItsOwnCopy) {
  // RTLD_LOCAL keeps one library's symbols from being used to resolve the other's, so each works
  // with the layer linked into it.
  void *a = dlopen(KV_PROBE_DIR "/libkv_probe_a.so", RTLD_NOW | RTLD_LOCAL);
  void *b = dlopen(KV_PROBE_DIR "/libkv_probe_b.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(a, nullptr) << dlerror();
  ASSERT_NE(b, nullptr) << dlerror();
  using SetOpen = ResultCode (*)(const char *);
  using Close = ResultCode (*)();
  using Query = ResultCode (*)(char *, uint32_t);
  auto a_set = reinterpret_cast<SetOpen>(dlsym(a, "probe_a_set_open"));
  auto a_close = reinterpret_cast<Close>(dlsym(a, "probe_a_close"));
  auto a_query = reinterpret_cast<Query>(dlsym(a, "probe_a_query"));
  auto b_query = reinterpret_cast<Query>(dlsym(b, "probe_b_query"));
  ASSERT_TRUE(a_set && a_close && a_query && b_query);
  EXPECT_EQ(dlsym(a, "TMR_ConfOpenKey"), nullptr) << "the layer is not exported";

  char buf[32] = {};
  ASSERT_EQ(a_set("one"), 0u);
  EXPECT_EQ(a_query(buf, sizeof buf), 0u);  // the same copy: seen before the close
  EXPECT_STREQ(buf, "one");
  // The second library has its own copy and can learn of the value only through the file, which
  // the first writes when it closes.
  EXPECT_NE(b_query(buf, sizeof buf), 0u);  // another library: only the file, not written yet
  ASSERT_EQ(a_close(), 0u);
  EXPECT_EQ(b_query(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "one");
  // The libraries stay loaded: their layers keep process-wide state on purpose.
}

}  // namespace
