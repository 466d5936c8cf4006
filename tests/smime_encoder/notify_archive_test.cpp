// Notification text and the archive file-name rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "smime_archive.h"
#include "smime_context.h"
#include "smime_fixture.h"
#include "smime_settings.h"
#include "zcom.h"

using namespace smime_test;

namespace smime_test_access {
// Writes InSmimeFlag straight into the context, so the ResultDetail test can switch decode flags
// on and off without decoding a message.
void set_decode_flags(MHA_CTX *ctx, int flags) { ctx->InSmimeFlag = flags; }
}  // namespace smime_test_access

namespace {

// The escapes already are windows-1251 bytes, so nothing is converted; the std::string result is
// what lets + join them with the literals that follow.
std::string cp1251(const char *escaped) { return escaped; }

// Feeds the items through MHA_init_text, MHA_add_to_text and MHA_final_text and compares the whole
// text byte for byte. Bcc, body and attachment are accepted with 0 but leave no line. The "ex"
// address gets an EX: prefix, the SMTP ones get none, and the second To goes on a line of its own
// after a comma. CR and LF in the subject become one space each, so it cannot start a new header
// line.
TEST(Notification, HeaderLinesInOrder) {
  SmimeUser u;
  // Pins the zone so the expected dates hold on any machine. Both are 1578219072, the value of the
  // fixture's clock and of the date item; they differ only in the suffix, -0000 and GMT.
  setenv("TZ", "UTC0", 1);
  tzset();
  Items m;
  m.address(MHD_FROM, "ex", "Alice", "/o=corp/cn=alice")
      .address(MHD_TO, "smtp", "Bob", "bob@test.local")
      .address(MHD_TO, "SMTP", "", "ex@test.local")
      .address(MHD_CC, "SMTP", "Carol", "carol@test.local")
      .address(MHD_BCC, "SMTP", "Hidden", "hidden@test.local")
      .body("ignored")
      .attachment("a.txt", "ignored")
      .date(1578219072)
      .subject("Plan\r\nforged line");
  ASSERT_EQ(MHA_init_text(u.ctx), 0);
  for (const MHA_OBJECT &o : m.objects()) {
    // The copy is shallow: its pointers still lead into m's buffers, so a write to an address-type
    // text would show in the checks on m below.
    MHA_OBJECT copy = o;
    EXPECT_EQ(MHA_add_to_text(u.ctx, &copy), 0);
  }
  MHA_SMIME *out = nullptr;
  ASSERT_EQ(MHA_final_text(u.ctx, &out), 0);
  std::string text(reinterpret_cast<char *>(out->Data), out->Length);
  EXPECT_EQ(out->LengthHash, 0u);
  MHA_smime_free(u.ctx, out);
  const std::string expected =
      cp1251(
          "\xD3\xE2\xE5\xE4\xEE\xEC\xEB\xE5\xED\xE8\xE5 \xF1\xE8\xF1\xF2\xE5\xEC\xFB "
          "\xD2\xE0\xEC\xF0\xE5\xEB\r\n") +
      "\xC4\xE0\xF2\xE0 \xEE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF "
      "\xF3\xE2\xE5\xE4\xEE\xEC\xEB\xE5\xED\xE8\xFF: Sun, 5 Jan 2020 10:11:12 -0000\r\n"
      "\r\n"
      "\xD3\xE2\xE5\xE4\xEE\xEC\xEB\xE5\xED\xE8\xE5 \xEE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xEE "
      "\xED\xE0 \xF1\xEB\xE5\xE4\xF3\xFE\xF9\xE5\xE5 \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5:\r\n"
      "\xCE\xF2\xEF\xF0\xE0\xE2\xE8\xF2\xE5\xEB\xFC: Alice <EX:/o=corp/cn=alice>\r\n"
      "\xCF\xEE\xEB\xF3\xF7\xE0\xF2\xE5\xEB\xFC: Bob <bob@test.local>\r\n"
      ",  <ex@test.local>\r\n"
      "\xCA\xEE\xEF\xE8\xFF: Carol <carol@test.local>\r\n"
      "\xC4\xE0\xF2\xE0 \xEE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xE8\xFF: Sun, 5 Jan 2020 10:11:12 "
      "GMT\r\n"
      "\xD2\xE5\xEC\xE0: Plan  forged line\r\n"
      "\r\n"
      "\xCF\xF0\xE8 \xE2\xFB\xEF\xEE\xEB\xED\xE5\xED\xE8\xE8 "
      "\xEA\xF0\xE8\xEF\xF2\xEE\xE3\xF0\xE0\xF4\xE8\xF7\xE5\xF1\xEA\xEE\xE9 "
      "\xEE\xE1\xF0\xE0\xE1\xEE\xF2\xEA\xE8 \xE4\xE0\xED\xED\xEE\xE3\xEE "
      "\xEF\xEE\xF7\xF2\xEE\xE2\xEE\xE3\xEE \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xFF\r\n"
      "\xEF\xF0\xEE\xE8\xE7\xEE\xF8\xEB\xE0 \xF1\xEB\xE5\xE4\xF3\xFE\xF9\xE0\xFF "
      "\xEE\xF8\xE8\xE1\xEA\xE0:\r\n";
  EXPECT_EQ(text, expected);
  // The caller's address-type texts are read, never written.
  EXPECT_STREQ(m.objects()[0].From.TypeAddress, "ex");
  EXPECT_STREQ(m.objects()[1].To.TypeAddress, "smtp");
  unsetenv("TZ");
  tzset();
}

// Adding and finishing fail with -1 before MHA_init_text, and the out pointer stays null. After
// it, a text with no items at all can be finished.
TEST(Notification, NeedsInitFirst) {
  SmimeUser u;
  MHA_SMIME *out = nullptr;
  MHA_OBJECT subject = {};
  subject.Type = MHD_SUBJECT;
  EXPECT_EQ(MHA_add_to_text(u.ctx, &subject), -1);
  EXPECT_EQ(MHA_final_text(u.ctx, &out), -1);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(MHA_init_text(u.ctx), 0);
  ASSERT_EQ(MHA_final_text(u.ctx, &out), 0);
  MHA_smime_free(u.ctx, out);
  EXPECT_EQ(MHA_final_text(u.ctx, &out), -1);  // a finished text must start again
  ZMSTACK_Clear(3);
}

// Gives each test its own folder under /tmp, removed with its contents afterwards. dir ends in a
// slash, so dir + name is a full path.
class ArchiveNames : public ::testing::Test {
 protected:
  ArchiveNames() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/zv_smime_arch_XXXXXX";
    dir = mkdtemp(tmpl);
    dir += "/";
  }
  ~ArchiveNames() override { std::system(("rm -rf " + dir).c_str()); }
  void touch(const std::string &name) { write_file(name, "x"); }
  static void write_file(const std::string &path, const std::string &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  std::string dir;
};

TEST_F(ArchiveNames, NextFreeNumberOfTheSeries) {
  touch(dir + "report.pdf");
  touch(dir + "report~1.pdf");
  std::string chosen;
  ASSERT_EQ(smime::write_new_file(dir, "report.pdf", "new", 3, chosen), 0u);
  EXPECT_EQ(chosen, dir + "report~2.pdf");
  EXPECT_EQ(read_text(chosen), "new");
  EXPECT_EQ(read_text(dir + "report.pdf"), "x");  // never overwritten
  // Past a hundred the search goes up in hundreds and back by one.
  for (int i = 2; i <= 150; ++i) touch(dir + "many~" + std::to_string(i) + ".txt");
  // These two close the start of the series: the plain name and ~1 to ~150 are then taken without
  // a gap, so 151 is the lowest free number.
  touch(dir + "many.txt");
  touch(dir + "many~1.txt");
  ASSERT_EQ(smime::write_new_file(dir, "many.txt", "n", 1, chosen), 0u);
  EXPECT_EQ(chosen, dir + "many~151.txt");
  struct stat st;
  ASSERT_EQ(stat(chosen.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Bad characters are replaced one for one, so "a/b\c" keeps its length. The names "." and ".."
// lose their dots, and an empty name becomes "_" so that there is something to create.
TEST_F(ArchiveNames, NamesAreSafeOnLinux) {
  const std::pair<const char *, const char *> rows[] = {
      {"Re: plan?", "Re_ plan_"}, {"a/b\\c", "a_b_c"}, {"..", "__"}, {".", "_"}, {"", "_"},
      {"tab\there", "tab_here"},  {"x\x7Fy", "x_y"}};
  for (auto &r : rows) EXPECT_EQ(smime::sanitize_file_name(r.first), r.second) << r.first;
  // Cut on a character boundary, the extension kept.
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\xD0\xAF";  // "Я" in UTF-8
  name += ".pdf";
  // The name has 200 * 2 + 4 = 404 bytes. A limit of 255 leaves 251 for the letters, which is odd,
  // so at most 250 bytes fit; a letter cut in half would leave an odd count before ".pdf".
  std::string cut = smime::cut_name(name, 255);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
  EXPECT_EQ((cut.size() - 4) % 2, 0u);
}

// The sort letter sets how much of the date is used: eight digits for D, six for M, four for Y,
// and an empty name for N.
TEST_F(ArchiveNames, SortFolders) {
  const int64_t t = 1578219072;
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(smime::make_date_folder_name('D', t), "20200105");
  EXPECT_EQ(smime::make_date_folder_name('M', t), "202001");
  EXPECT_EQ(smime::make_date_folder_name('Y', t), "2020");
  EXPECT_EQ(smime::make_date_folder_name('N', t), "");
  unsetenv("TZ");
  tzset();
}

TEST(Archive, MissingArchiveFolderFailsTheSignedEncode) {
  SmimeUser u({{"ArchiveFlags", 1}, {"ArchiveOutSort", 2}});
  u.set_text("ArchivePathOut", u.ws.file("no-such-folder"));
  Items m;
  standard_headers(m.begin()).attachment("a.bin", "abc").end();
  ZMSTACK_Clear(3);
  // encode overwrites this, so the -1 checked below is a real result and not the start value.
  int rc = -2;
  u.encode(m, MHD_SIGNED_DATA, &rc);
  EXPECT_EQ(rc, -1);
  std::vector<uint32_t> codes = stack_codes(2);
  // The code may stand anywhere in stack 2, as other entries can lie around it. It is the one
  // kErrCreateDir is recorded as.
  EXPECT_NE(std::find(codes.begin(), codes.end(), 0xE06E0010u), codes.end());
  ZMSTACK_Clear(3);
}

}  // namespace

namespace {

TEST(ResultDetail, ReportSavedUnderTheSubject) {
  SmimeUser u({{"InputMessageFlags", 0x10}});
  std::string results = u.ws.file("results");
  ASSERT_EQ(mkdir(results.c_str(), 0700), 0);
  u.set_text("SaveProcessedPath", results);
  ASSERT_EQ(smime::set_result_detail_mode(u.ctx), 0);
  smime_test_access::set_decode_flags(u.ctx, MHD_ARCHIVE_RESULT);
  char subject[] = "Re: plan?", report[] = "report text\r\n";
  MHA_RESULT r = {};
  r.Subject = subject;
  r.Report = report;
  EXPECT_EQ(smime::save_result_detail(u.ctx, &r), 0);
  // The same subject again must not replace the first report; it goes to the next name of the
  // series, ~1.
  EXPECT_EQ(smime::save_result_detail(u.ctx, &r), 0);
  r.Subject = nullptr;
  EXPECT_EQ(smime::save_result_detail(u.ctx, &r), 0);
  EXPECT_EQ(read_text(results + "/Re_ plan_.tmd"), "report text\r\n");
  EXPECT_EQ(read_text(results + "/Re_ plan_~1.tmd"), "report text\r\n");
  EXPECT_EQ(read_text(results + "/null.tmd"), "report text\r\n");
  // Without the decode flag nothing is written.
  smime_test_access::set_decode_flags(u.ctx, 0);
  EXPECT_EQ(smime::save_result_detail(u.ctx, &r), 0);
  // read_text gives an empty string for a file that cannot be opened, so this shows that no
  // third-series file appeared although the call returned 0.
  EXPECT_EQ(read_text(results + "/null~1.tmd"), "");
}

}  // namespace
