// mapix-admin builds a profile with two users, their mailboxes and public folders, fills
// them from a corpus of .eml files and a JSON description, and dumps it the same way twice
// and from a second home built from the same inputs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string run(const std::string &home, const std::string &args, int *rc = nullptr) {
  std::string cmd = "MAPIX_HOME='" + home + "' " MAPIX_ADMIN " " + args;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  int status = pclose(p);
  if (rc)
    *rc = WEXITSTATUS(status);
  else
    EXPECT_EQ(WEXITSTATUS(status), 0) << args;
  return out;
}

std::string build_home() {
  char tmpl[] = "/tmp/mapixadminXXXXXX";
  std::string home = mkdtemp(tmpl);
  run(home, "profile Main");
  run(home,
      "user 'Alice Smith' alice@test.local --proxy SMTP:alice@test.local --proxy "
      "smtp:a.smith@test.local "
      "--ex /o=Org/cn=alice");
  run(home, "user 'Bob Jones' bob@test.local");
  run(home, "store Main 'Mailbox - Alice' mailbox --owner alice@test.local --default");
  run(home, "store Main 'Mailbox - Bob' mailbox --owner bob@test.local");
  run(home, "store Main 'Public Folders' public");
  run(home, "folder Main 'Public Folders' IPM_SUBTREE 'Проекты'");
  for (const char *f : {"1-plain.eml", "2-html-attachment.eml", "3-embedded.eml", "4-ole.json"})
    run(home, std::string("message Main 'Mailbox - Alice' Inbox ") + CORPUS "/" + f);
  run(home, "message Main 'Mailbox - Bob' 'Sent Items' " CORPUS "/1-plain.eml");
  run(home, "message Main 'Public Folders' 'Проекты' " CORPUS "/2-html-attachment.eml");
  return home;
}

TEST(MapixAdmin, BuildsAProfileFromACorpusAndDumpsItByteStable) {
  std::string home = build_home();
  std::string dump = run(home, "dump Main");
  EXPECT_EQ(run(home, "dump Main"), dump);
  std::string other = build_home();
  EXPECT_EQ(run(other, "dump Main"), dump) << "ids and times must not reach the dump";
  for (const char *want : {
           "store Mailbox - Alice\n",
           "store Public Folders\n",
           "folder Public Folders/IPM_SUBTREE/Проекты\n",
           "0037001E = \"Привет\"",            // a windows-1251 subject, shown in UTF-8
           "1013001E = \"<p>html part</p>\"",  // HTML body
           "3707001E = \"report.pdf\"",        // file attachment
           "embedded message\n",               // message/rfc822
           "0037001E = \"the original\"",
           "storage element CONTENTS 18\n",
           "storage element Ole10Native 8\n",                 // OLE, with and without
           "recipient 2 \"outsider@example.org\"",            // unknown to the book: one-off
           "36D81102 = [<folder Mailbox - Alice/Conflicts>",  // Junk fifth
           "Top of Information Store/Junk E-mail>]",
       })
    EXPECT_NE(dump.find(want), std::string::npos) << want;
  int rc = 0;
  run(home, "message Main 'Mailbox - Alice' Nowhere " CORPUS "/1-plain.eml", &rc);
  EXPECT_EQ(rc, 1);
  std::filesystem::remove_all(home);
  std::filesystem::remove_all(other);
}

// Bodies and header texts of .eml files in other charsets: what the profile's code page
// (windows-1251) holds is converted into it; what it cannot hold is kept wide, and
// PR_INTERNET_CPID names the code page of the 8-bit bodies (the dump reads them in it).
TEST(MapixAdmin, EmlTextIsConvertedToTheCodePageOrKeptWide) {
  struct Case {
    const char *name, *eml;
    std::vector<const char *> want;
  } cases[] = {
      {"koi8-r text into windows-1251",
       "Subject: koi8\nContent-Type: text/plain; charset=koi8-r\n\n\xF0\xD2\xC9\xD7\xC5\xD4\n",
       {"1000001E = \"Привет\n\"", "3FDE0003 = 1251"}},
      {"utf-8 text the code page lacks stays wide",
       "Subject: =?utf-8?B?5pel5pys?=\nContent-Type: text/plain; charset=utf-8\n\n"
       "\xE6\x97\xA5\xE6\x9C\xAC text\n",
       {"1000001F = \"日本 text\n\"", "0037001F = \"日本\"", "3FDE0003 = 65001"}},
      {"utf-8 html with a euro sign into windows-1251",
       "Subject: html\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
       "<p>\xE2\x82\xAC 5</p>\n",
       {"1013001E = \"<p>€ 5</p>\n\"", "3FDE0003 = 1251"}},
      {"a one-off recipient name kept wide",
       "Subject: to\nTo: =?utf-8?B?5pel5pys?= <far@example.org>\nContent-Type: text/plain\n\nx\n",
       {"recipient 1 \"日本\""}},
      {"a subject folded into padded base64 words",
       "Subject: =?utf-8?B?0JA=?=\n =?utf-8?B?0JE=?= =?utf-8?B?0JI=?=\nContent-Type: "
       "text/plain\n\nx\n",
       {"0037001E = \"АБВ\""}},
      {"a recipient name and a file name in padded base64 words",
       "Subject: att\nTo: =?utf-8?B?0JM=?= =?utf-8?B?0JQ=?= <gd@example.org>\nMIME-Version: 1.0\n"
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nx\n--b\n"
       "Content-Type: application/octet-stream\n"
       "Content-Disposition: attachment; filename=\"=?utf-8?B?0JM=?= =?utf-8?B?0JQudHh0?=\"\n\ny\n"
       "--b--\n",
       {"recipient 1 \"ГД\"", "3707001E = \"ГД.txt\""}},
  };
  char tmpl[] = "/tmp/mapixcharsetXXXXXX";
  std::string home = mkdtemp(tmpl);
  run(home, "profile Main");
  run(home, "user 'Alice Smith' alice@test.local");
  run(home, "store Main 'Mailbox - Alice' mailbox --owner alice@test.local --default");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home + "/m.eml");
    FILE *f = std::fopen((home + "/m.eml").c_str(), "w");
    std::fputs(c.eml, f);
    std::fclose(f);
    run(home, "message Main 'Mailbox - Alice' Inbox '" + home + "/m.eml'");
    std::string dump = run(home, "dump Main");
    for (const char *want : c.want) EXPECT_NE(dump.find(want), std::string::npos) << want;
  }
  std::filesystem::remove_all(home);
}

}  // namespace
