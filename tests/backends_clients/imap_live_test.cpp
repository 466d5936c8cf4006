// IMAPCLI against Dovecot on the standard ports in a private network namespace.
#include <gtest/gtest.h>

#include "backends/imapcli.h"
#include "jlog/jlog.h"
#include "live_fixture.h"

using namespace zvcli;

namespace {

// Drives IMAPCLI through whole sessions with a real Dovecot and checks the effects on the server's
// side as well as the replies. Apart from the tag test, each test starts its own server with a
// chosen password, then builds a client, calls start to log in and issues commands. Replies go
// through the same parsers that parsers_test.cpp checks alone. The server object is declared
// before the client, so it is destroyed after it and a client still has its peer while it closes.
const char kPassword[] = "s3cret";

// The extra text goes between two fixed lines and must bring its own CRLF at the end, or it runs
// into "last line".
std::string message(int i, const std::string &extra) {
  return "From: bob@test.local\r\nTo: alice@test.local\r\nSubject: m" + std::to_string(i) +
         "\r\n\r\nline one\r\n" + extra + "last line\r\n";
}

}  // namespace

class ImapLive : public LiveTest {};

TEST_F(ImapLive, EveryModeLogsInAndRemembersIt) {
  peers::Dovecot dv(kPassword);
  ASSERT_TRUE(dv.ok());
  // Mode 0 is plain text, 1 STARTTLS, 2 TLS from the start and 3 automatic. Only 3 changes: port
  // 993 is open here, so start settles on 2 and leaves that in m_use_tls.
  struct Case { int mode; int after; } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}};
  for (const Case &c : cases) {
    IMAPCLI cli("localhost", peers::kUser, kPassword, 143, 10, 20 << 20, c.mode, nullptr);
    EXPECT_EQ(cli.start(), 0u) << "mode " << c.mode;
    EXPECT_EQ(cli.m_use_tls, c.after) << "mode " << c.mode;
    EXPECT_EQ(cli.tls_active(), c.after != 0);
    EXPECT_EQ(cli.quit(), 0u);
  }
  // By address the certificate's IP entry is checked.
  IMAPCLI ip("127.0.0.1", peers::kUser, kPassword, 143, 10, 20 << 20, 2, nullptr);
  EXPECT_EQ(ip.start(), 0u);
}

TEST_F(ImapLive, AutomaticModeUsesStarttlsWhenTheImplicitPortIsClosed) {
  // The 0 stands where another test passes 993, so nothing listens on the implicit TLS port and
  // the automatic mode has to fall back.
  peers::Dovecot dv(kPassword, "srv", 0);
  ASSERT_TRUE(dv.ok());
  IMAPCLI cli("localhost", peers::kUser, kPassword, 143, 10, 20 << 20, 3, nullptr);
  ASSERT_EQ(cli.start(), 0u);
  EXPECT_EQ(cli.m_use_tls, 1);
  EXPECT_TRUE(cli.tls_active());
  // The failed attempt on 993 leaves nothing on the error stacks.
  int32_t n1 = 0, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  // SetUp clears with the same argument 3, so an entry found here could only come from this test.
  ZMSTACK_Read(3, &n1, &e1, &n2, &e2);
  EXPECT_EQ(n1, 0);
}

TEST_F(ImapLive, PasswordsThatNeedQuotingLogIn) {
  // Each password breaks a naive LOGIN line in its own way: a space, quote and backslash need
  // quoting and escaping, bytes above 127 need a literal, "{5}" would read as a literal
  // announcement, and the last holds list and wildcard characters.
  const std::string passwords[] = {"pa ss\"wo\\rd", "\xEF\xE0\xF0\xEE\xEB\xFC 1" /* cp1251 */,
                                   "{5}", "a)(%*"};
  for (const std::string &pw : passwords) {
    peers::Dovecot dv(pw);
    ASSERT_TRUE(dv.ok());
    IMAPCLI cli("localhost", peers::kUser, pw.c_str(), 143, 10, 20 << 20, 2, nullptr);
    EXPECT_EQ(cli.start(), 0u) << pw;
    // The wrong password must fail, which proves that the successful login above depended on the
    // bytes sent.
    IMAPCLI wrong("localhost", peers::kUser, "not it", 143, 10, 20 << 20, 2, nullptr);
    EXPECT_EQ(wrong.start(), 0xE06C0004u);
  }
}

TEST_F(ImapLive, UidFetchBringsStoredMessagesByteEqual) {
  peers::Dovecot dv(kPassword);
  ASSERT_TRUE(dv.ok());
  // Bodies that look like protocol: untagged lines, a completion of the next tag, a literal.
  const std::string texts[] = {
      message(1, "* 5 EXISTS\r\nn0004 OK done\r\n"),
      message(2, "* 1 FETCH (BODY[] {3}\r\nabc)\r\n.\r\n..dots\r\n"),
      message(3, std::string(70000, 'x') + "\r\n")};
  // The names differ in their leading number, and the checks below rely on that order: text i must
  // come back with UID i + 1.
  for (int i = 0; i < 3; ++i) dv.put_message("100000000" + std::to_string(i) + ".M1.test", texts[i]);

  IMAPCLI cli("localhost", peers::kUser, kPassword, 143, 10, 20 << 20, 1, nullptr);
  ASSERT_EQ(cli.start(), 0u);
  std::vector<std::string> sel;
  ASSERT_EQ(cli.select("INBOX", sel), 0u);
  EXPECT_EQ(get_exists(sel), 3u);
  std::vector<std::string> out;
  ASSERT_EQ(cli.uid("FETCH", "1:* (UID RFC822.SIZE BODY.PEEK[])", 80000, out), 0u);
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    std::string body, size, uid;
    // The request says BODY.PEEK[], which leaves the \Seen flag alone, but the server answers
    // under the name BODY[], so that is the name to look up.
    parse_fetch_response(out[i], "BODY[]", body);
    parse_fetch_response(out[i], "RFC822.SIZE", size);
    parse_fetch_response(out[i], "UID", uid);
    EXPECT_EQ(body, texts[i]) << i;
    EXPECT_EQ(size, std::to_string(texts[i].size()));
    EXPECT_EQ(uid, std::to_string(i + 1));
  }
  std::vector<std::string> items = {"UID", "FLAGS"};
  std::vector<std::string> f;
  ASSERT_EQ(cli.fetch("2", items, 0, f), 0u);
  // fetch empties the caller's item list; a caller that needs it again must keep a copy.
  EXPECT_TRUE(items.empty());
  ASSERT_EQ(f.size(), 1u);
  std::string uid;
  parse_fetch_response(f[0], "UID", uid);
  EXPECT_EQ(uid, "2");
  EXPECT_EQ(cli.quit(), 0u);
}

TEST_F(ImapLive, ListAppendStoreAndExpungeTakeEffect) {
  peers::Dovecot dv(kPassword);
  ASSERT_TRUE(dv.ok());
  dv.put_message("1000000001.M1.test", message(1, ""));
  dv.put_message("1000000002.M1.test", message(2, ""));
  IMAPCLI cli("localhost", peers::kUser, kPassword, 143, 10, 20 << 20, 2, nullptr);
  ASSERT_EQ(cli.start(), 0u);

  std::vector<std::string> l;
  ASSERT_EQ(cli.list("\"\" \"*\"", l), 0u);
  std::vector<ImapListEntry> boxes;
  ASSERT_EQ(parse_list_responses(l, boxes), 0u);
  std::vector<std::string> names;
  for (auto &b : boxes) {
    names.push_back(b.name);
    EXPECT_EQ(b.delimiter, "/");
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "Sent"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "INBOX"), names.end());

  std::string sent = message(9, ".\r\n");
  // append takes the mailbox name by reference and may rewrite it to its quoted form, so a named
  // variable is needed.
  std::string box = "Sent";
  std::vector<std::string> a;
  ASSERT_EQ(cli.append(box, "(\\Seen)", "17-Dec-2026 10:00:00 +0000",
                       static_cast<std::uint32_t>(sent.size()), sent.data(), a), 0u);
  ASSERT_EQ(dv.stored_texts("Sent").size(), 1u);
  // Dovecot stores line ends as LF and hands them out as CRLF.
  std::string stored = dv.stored_texts("Sent")[0], crlf;
  for (char ch : stored) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(crlf, sent);
  EXPECT_EQ(dv.count("Sent", "SEEN"), 1);

  std::vector<std::string> s, st, ex;
  ASSERT_EQ(cli.select("INBOX", s), 0u);
  ASSERT_EQ(cli.uid("STORE", "1 +FLAGS (\\Deleted)", 0, st), 0u);
  EXPECT_EQ(dv.count("INBOX", "DELETED"), 1);
  ASSERT_EQ(cli.expunge(ex), 0u);
  EXPECT_NE(std::find(ex.begin(), ex.end(), "* 1 EXPUNGE"), ex.end());
  EXPECT_EQ(dv.count("INBOX", "ALL"), 1);
  // Nothing left to expunge: a reply without an untagged part is the client's failure code.
  std::vector<std::string> none;
  EXPECT_EQ(cli.expunge(none), 0xE0640002u);
  std::vector<std::string> st2;
  // This 1 is a sequence number. After the expunge the remaining message, formerly number 2, has
  // moved up to 1.
  ASSERT_EQ(cli.store("1", "+FLAGS (\\Flagged)", st2), 0u);
  EXPECT_EQ(dv.count("INBOX", "FLAGGED"), 1);
  EXPECT_EQ(cli.close(), 0u);
  EXPECT_EQ(cli.quit(), 0u);
}

TEST_F(ImapLive, TracesMaskTheLogin) {
  peers::TempDir logdir;
  set_jlog_name_ext((logdir.path() + "/t").c_str(), "", "jlog.txt");
  set_jlvl(0xFFFF);
  const char *pw = "Very$ecretPw";
  peers::Dovecot dv(pw);
  ASSERT_TRUE(dv.ok());
  IMAPCLI cli("localhost", peers::kUser, pw, 143, 10, 20 << 20, 1, nullptr);
  ASSERT_EQ(cli.start(), 0u);
  cli.quit();
  // The level is not tied to this client, so it is put back to 0 for the tests that follow.
  set_jlvl(0);
  std::string log = peers::read_file(logdir.path() + "/t_jlog.txt");
  // These two positive checks come first for a reason: an empty log would satisfy the two negative
  // ones below.
  EXPECT_NE(log.find("(********)"), std::string::npos);
  EXPECT_NE(log.find("STARTTLS"), std::string::npos);
  EXPECT_EQ(log.find(pw), std::string::npos);
  EXPECT_EQ(log.find(peers::kUser), std::string::npos) << "the LOGIN line is masked whole";
}

TEST_F(ImapLive, TagsCountUpInLowerCaseHex) {
  // No server is started: the constructor does not need one, and the tag counter works before
  // start.
  IMAPCLI cli("localhost", peers::kUser, kPassword, 143, 10, 20 << 20, 0, nullptr);
  EXPECT_EQ(cli.make_tag(), "n0000");
  EXPECT_EQ(cli.next_tag(), "n0001");
  // The 253 calls bring the counter from 1 to 254, so the next tag is 255, written 00ff.
  for (int i = 2; i < 255; ++i) cli.next_tag();
  EXPECT_EQ(cli.next_tag(), "n00ff");
  // Four digits are a minimum width and not a limit: past ffff the tag grows to five digits
  // instead of starting over.
  for (int i = 256; i < 0x12345; ++i) cli.next_tag();
  EXPECT_EQ(cli.next_tag(), "n12345");
}

TEST_F(ImapLive, DotSeparatorAndMailboxNamesWithSpaces) {
  peers::Dovecot dv(kPassword, "srv", 993, ".");
  ASSERT_TRUE(dv.ok());
  // The mailbox is made by the server's own tool, so the listing is tested apart from how the
  // client writes names. The single quotes keep the name one shell argument.
  peers::run("doveadm -c " + dv.conf() + " mailbox create -u " + peers::kUser +
             " 'Sent Items'");
  IMAPCLI cli("localhost", peers::kUser, kPassword, 143, 10, 20 << 20, 2, nullptr);
  ASSERT_EQ(cli.start(), 0u);
  std::vector<std::string> l;
  ASSERT_EQ(cli.list("\"\" \"*\"", l), 0u);
  std::vector<ImapListEntry> boxes;
  ASSERT_EQ(parse_list_responses(l, boxes), 0u);
  bool found = false;
  for (auto &b : boxes) {
    EXPECT_EQ(b.delimiter, ".");
    found |= b.name == "Sent Items";
  }
  EXPECT_TRUE(found);

  std::string text = message(1, "");
  std::string box = "Sent Items";
  std::vector<std::string> a;
  ASSERT_EQ(cli.append(box, "", "", static_cast<std::uint32_t>(text.size()), text.data(), a), 0u);
  // append has replaced the plain name by the quoted form it sent.
  EXPECT_EQ(box, "\"Sent Items\"");
  EXPECT_EQ(dv.count("Sent Items", "ALL"), 1);

  // A refused APPEND fails with the server's refusal and leaves the connection usable.
  std::string missing = "No Such Box";
  EXPECT_EQ(cli.append(missing, "", "", static_cast<std::uint32_t>(text.size()), text.data(), a),
            0xE06C0004u);
  std::vector<std::string> sel;
  // select gets the name already quoted by the caller, whereas append above was given it plain.
  EXPECT_EQ(cli.select("\"Sent Items\"", sel), 0u);
  EXPECT_EQ(get_exists(sel), 1u);
}
