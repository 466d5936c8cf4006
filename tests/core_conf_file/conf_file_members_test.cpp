// conf_file members of the settings module: single keys, renames, bytes, bulk reads.
#include "../common_conf/conf_test_util.h"
#include "conf_file.h"

namespace {

// Exercises `conf_file` edits and bulk reads on small texts that `file()` writes to m.cfg in a
// temporary folder. Each test builds an object from that path and checks return codes, the
// `modified` flag, the assembled text or the lists filled in. The ZMSTACK entries are cleared
// before and after every test, so errors provoked on purpose don't carry over into the next one.
class ConfFileMembers : public ::testing::Test {
 protected:
  void SetUp() override { ZMSTACK_Clear(3); }
  void TearDown() override { ZMSTACK_Clear(3); }
  std::string file(const std::string &text) {
    const std::string f = dir.file("m.cfg");
    write_text(f, text);
    return f;
  }
  TempDir dir;
};

TEST_F(ConfFileMembers, DeleteRenameAndPutBin) {
  const std::string f = file("[S]\na|S=text\nb=1\n[P]\nx=1");
  conf_file cf(f.c_str());
  // A delete that finds no key is not a change, so `modified` stays 0.
  EXPECT_EQ(cf.DeleteKey("S", "nope"), ZE_CONF_NO_KEY);
  EXPECT_EQ(cf.modified, 0);
  EXPECT_EQ(cf.RenameKey("S", "a", "c"), 0u);
  EXPECT_EQ(cf.modified, 1);
  EXPECT_EQ(cf.RenameKey("S", "zz", "c2"), ZE_CONF_NO_KEY);
  EXPECT_EQ(cf.RenameSection("P", "Q"), 0u);
  EXPECT_EQ(cf.RenameSection("P", "R"), ZE_CONF_NO_SECTION);
  EXPECT_EQ(cf.PutBin("S", "bin", std::vector<uint8_t>{0xDE, 0xAD}), 0u);
  EXPECT_EQ(cf.DeleteKey("S", "b"), 0u);
  std::string text;
  EXPECT_EQ(cf.Assemble(text), 0u);
  // The renamed key keeps its place and its |S suffix, the new bytes are written as upper-case hex
  // under |B, and the untouched x=1 gains no suffix.
  EXPECT_EQ(text, "[S]\nc|S=text\nbin|B=DEAD\n[Q]\nx=1");  // what Save writes
  EXPECT_EQ(cf.Save(), 0u);
  EXPECT_EQ(read_text(f), "[S]\nc|S=text\nbin|B=DEAD\n[Q]\nx=1");
  conf_file empty;
  text = "stale";
  EXPECT_EQ(empty.Assemble(text), 0u);
  EXPECT_EQ(text, "");
}

TEST_F(ConfFileMembers, GetStringList) {
  conf_file cf(file("[A]\nnum=0\n[B]\nnum=3\nprofile0=p0\nprofile2=p2").c_str());
  conf_list out;
  EXPECT_EQ(cf.GetStringList("A", "num", "profile", out), 0u);
  EXPECT_TRUE(out.empty());
  // num is 3 but profile1 is absent: reading stops at the gap, p0 stays in the list and profile2
  // is not reached.
  EXPECT_EQ(cf.GetStringList("B", "num", "profile", out), ZE_CONF_NO_KEY);
  EXPECT_EQ(out, conf_list{"p0"});
  out.clear();
  EXPECT_EQ(cf.GetStringList("C", "num", "profile", out), ZE_CONF_NO_SECTION);
}

TEST_F(ConfFileMembers, GetSectionValues) {
  conf_file cf(file("[Accounts]\nnum=2\n[Account0]\nemail=a@x\n[Account1]\nemail=b@x").c_str());
  conf_list out;
  EXPECT_EQ(cf.GetSectionValues("Accounts", "Account", "email", out), 0u);
  EXPECT_EQ(out, (conf_list{"a@x", "b@x"}));
}

TEST_F(ConfFileMembers, GetValuesGivesOneEntryPerName) {
  conf_file cf(file("[S]\nt=text\nn|U=5\nb|B=0102\nbad|U=x").c_str());
  conf_values v;
  cf.GetValues("S", {"t", "missing"}, {"n", "missing", "bad"}, {"b", "missing"}, v);
  EXPECT_EQ(v.texts, (std::vector<std::string>{"text", ""}));
  // An absent key and an unreadable number both give 0xFFFFFFFF, so results line up by index with
  // the names asked for.
  EXPECT_EQ(v.numbers, (std::vector<uint32_t>{5u, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  ASSERT_EQ(v.bins.size(), 2u);
  EXPECT_EQ(v.bins[0], (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(v.bins[1].empty());
}

}  // namespace
