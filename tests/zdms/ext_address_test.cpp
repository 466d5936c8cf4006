// The extended-address file: forced and fallback substitutions, line limits, and the
// absolute-folder rule.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cca_context.h"
#include "cca_ext_address.h"
#include "pki_fixture.h"
#include "zcom_base.h"

namespace {

using zdms_test::Ctx;

// Global because the hook receives only the entries and their count, with no argument for a test
// object. A test that uses it clears it first.
std::vector<std::string> g_event_lines;

// A null text is stored as an empty string, since a std::string must not be built from a null
// pointer.
ResultCode capture_events(const ErrorEntry *entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    g_event_lines.emplace_back(entries[i].text ? entries[i].text : "");
  return 0;
}

class ExtAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it has to be writable and not a string
    // literal.
    char tmpl[] = "/tmp/zv_extadr_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a test
  // loads it. A second call replaces the earlier file.
  void write(const std::string &text) {
    std::ofstream(dir_ + "/extadr.cfg", std::ios::binary) << text;
  }
  // The certificates found for the address, by fixture name.
  std::vector<std::string> search(Ctx &c, int type, const char *address) {
    PCCA_CERT found[CCA_MAX_FOUND_CERTS] = {};
    int count = 0;
    std::vector<std::string> names;
    // A failed search also gives an empty list; a test that wants the reason reads
    // CCA_get_code_error afterwards.
    if (CCA_find_cert_by_address(c.ctx, 0, type, address, found, &count) != 0) return names;
    for (int i = 0; i < count; ++i) {
      std::string email = found[i]->cert.email_name();
      names.push_back(email.substr(0, email.find('@')));
      CCA_cert_free(c.ctx, found[i]);
    }
    return names;
  }
  std::string dir_;
};

using V = std::vector<std::string>;

TEST_F(ExtAddress, ForcedLineReplacesTheAddressInAnyCase) {
  // The first rule has leading blanks, mixed case, blanks around the separator and a CRLF ending,
  // all of which must be ignored. The second is written tightly.
  write("# comment\n  Team@Test.Local >> bob@test.local \r\nalice@test.local>>carol@test.local\n");
  Ctx c;
  ASSERT_EQ(zdms::load_extended_address_from(c.ctx, dir_), 0);
  ASSERT_NE(c.ctx->ext_address, nullptr);
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "team@TEST.local"), V{"bob"});
  EXPECT_EQ(search(c, CCA_ADDRESS_EX, "TEAM@test.local"), V{"bob"});
  // alice's own certificate is never looked for.
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "alice@test.local"), V{"carol"});
}

TEST_F(ExtAddress, FallbackLineOnlyWhenTheAddressHasNone) {
  // Alice has a certificate, so her fallback to bob stays unused. Nobody has two fallback lines:
  // the first leads to an address without a certificate, and the search goes on to the second and
  // finds carol.
  write(
      "alice@test.local==bob@test.local\nnobody@test.local == missing@test.local\n"
      "nobody@test.local==carol@test.local\n");
  Ctx c;
  zdms::load_extended_address_from(c.ctx, dir_);
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "alice@test.local"), V{"alice"});
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "nobody@test.local"), V{"carol"});
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "other@test.local"), V{});
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x402E);
}

// No address file is loaded here, so alice is reached through the redirect name alone.
TEST_F(ExtAddress, RedirectNameIsReplacedByItsCertificates) {
  Ctx c;
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "redir@test.local"), V{"alice"});
}

TEST_F(ExtAddress, EverySubstitutionIsWrittenToTheEventLog) {
  write("team@test.local>>bob@test.local\nnobody@test.local==carol@test.local\n");
  Ctx c;
  zdms::load_extended_address_from(c.ctx, dir_);
  // Cleared after the load and before the hook is set, so that only lines from the three searches
  // below are gathered.
  g_event_lines.clear();
  ZMSTACK_Clear(ZMSTACK_LOG);  // lines of earlier tests wait there while no log is set
  ZCOM_SetEventLogHook(capture_events);
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "Team@test.local"), V{"bob"});
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "nobody@test.local"), V{"carol"});
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "alice@test.local"), V{"alice"});
  // Removed before the assertions, because a failing ASSERT leaves the test at once and would keep
  // the hook in force for later tests.
  ZCOM_SetEventLogHook(nullptr);
  std::vector<std::string> lines;
  // Other events may be logged too, so only lines naming the file count. Alice is found directly
  // and adds none, which leaves two.
  for (const auto &l : g_event_lines)
    if (l.find("extadr.cfg") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u);
  // The log keeps the address as the caller typed it, although the match ignored case.
  EXPECT_NE(lines[0].find("Team@test.local is searched as bob@test.local"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("nobody@test.local has no certificate, carol@test.local"),
            std::string::npos)
      << lines[1];
}

TEST_F(ExtAddress, FolderComesFromTheConfiguration) {
  write("team@test.local>>bob@test.local\n");
  // TMRDRQ_CONF gives the folder of tmrdrq.cfg, and Path in that file gives the folder of
  // extadr.cfg. Here both are the same temporary folder.
  std::ofstream(dir_ + "/tmrdrq.cfg") << "[TmrSmime]\nPath=" << dir_ << "\n";
  setenv("TMRDRQ_CONF", dir_.c_str(), 1);
  Ctx c;
  EXPECT_EQ(zdms::load_extented_address_file(c.ctx), 0);
  // Unset before the next ASSERT, so that an early exit cannot leave later tests with this folder.
  unsetenv("TMRDRQ_CONF");
  ASSERT_NE(c.ctx->ext_address, nullptr);
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "team@test.local"), V{"bob"});
}

TEST_F(ExtAddress, LongLineOrNulEndsTheReading) {
  // The rule before the 5000-character line stays in force; the one after it is never reached.
  write("a@test.local>>bob@test.local\n" + std::string(5000, 'x') +
        "\nb@test.local>>bob@test.local\n");
  Ctx c;
  zdms::load_extended_address_from(c.ctx, dir_);
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "a@test.local"), V{"bob"});
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "b@test.local"), V{});

  // The length 29 covers the whole first line with its newline. The NUL is added as a separate
  // string, because a literal converted without a length would end at it.
  write(std::string("a@test.local>>bob@test.local\n", 29) + std::string(1, '\0') +
        "b@test.local>>bob@test.local\n");
  zdms::load_extended_address_from(c.ctx, dir_);
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "a@test.local"), V{"bob"});
  EXPECT_EQ(search(c, CCA_ADDRESS_SMTP, "b@test.local"), V{});
}

TEST_F(ExtAddress, MapLineRules) {
  // The first three lines are skipped: one has no right side, one no left side and one no
  // separator. The fourth splits at its first ">>", so the right side keeps the second one. The
  // last line counts even without a newline.
  std::string text = "x>>\n>>y\nnoseparator\n  l  >>  r >> s  \nlast>>one";
  zdms::MapLineReader reader(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  std::string l, r;
  ASSERT_TRUE(reader.ReadMapLine(">>", l, r));
  EXPECT_EQ(l, "l");
  EXPECT_EQ(r, "r >> s");
  ASSERT_TRUE(reader.ReadMapLine(">>", l, r));
  EXPECT_EQ(l + "|" + r, "last|one");
  EXPECT_FALSE(reader.ReadMapLine(">>", l, r));
}

TEST_F(ExtAddress, OnlyAnAbsoluteFolderIsRead) {
  write("team@test.local>>bob@test.local\n");
  Ctx c;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working folder holds a valid extadr.cfg, so a null ext_address for "." shows that the
  // relative path was refused and not merely that no file was found.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The return value is 0 whether or not a map was loaded; ext_address tells the two apart.
  EXPECT_EQ(zdms::load_extended_address_from(c.ctx, "."), 0);
  EXPECT_EQ(c.ctx->ext_address, nullptr);
  EXPECT_EQ(zdms::load_extended_address_from(c.ctx, ""), 0);
  EXPECT_EQ(c.ctx->ext_address, nullptr);
  // TearDown deletes the folder, so the process must have left it by then.
  ASSERT_EQ(chdir(cwd), 0);
  // A missing file is no failure; the context keeps 0x4047.
  EXPECT_EQ(zdms::load_extended_address_from(c.ctx, dir_ + "/missing"), 0);
  EXPECT_EQ(c.ctx->ext_address, nullptr);
  EXPECT_EQ(CCA_get_code_error(c.ctx), 0x4047);
}

}  // namespace
