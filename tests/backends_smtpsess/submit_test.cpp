// Submission of queued messages against a real SMTP server (aiosmtpd, scripted_smtp.py) that
// answers 2xx, 4xx or 5xx as each case asks: where the message ends up (sent and in Sent,
// still queued, in Drafts, dropped), what the server received, and that a message that is
// already protected is sent as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backends/sess/bcc_copies.h"
#include "backends/sess/submit_marker.h"
#include "core/mime/mfmessage.h"
#include "core/mime/nfmessage.h"
#include "backends/sess/submit_reply.h"
#include "core/shared/conf_file.h"
#include "core/worker_threads.h"
#include "fs/durable_watch.h"
#include "fs/file_ops.h"
#include "store/outbound_queue.h"
#include "submit_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace submit_fixture;

enum class Place { kSent, kQueued, kDrafts, kGone };

struct Case {
  const char *name;
  std::vector<std::string> to;
  std::string headers;
  Place place;
  int received;        // messages the server took
  const char *rcpts;   // envelope recipients of the taken message
  bool failed;         // negative result
};

TEST_F(Submission, RepliesDecideWhereTheMessageGoes) {
  const std::vector<Case> cases = {
      {"2xx: sent, filed in Sent", {"bob@test.local"}, "", Place::kSent, 1, "bob@test.local",
       false},
      {"three recipients, three RCPT", {"a@x.test", "b@x.test", "c@x.test"}, "", Place::kSent, 1,
       "a@x.test,b@x.test,c@x.test", false},
      {"4xx for the only recipient: stays queued", {"t451@x.test"}, "", Place::kQueued, 0, "",
       true},
      {"5xx for every recipient: Drafts", {"p550@x.test", "p553@x.test"}, "", Place::kDrafts, 0,
       "", true},
      {"4xx and 5xx: stays queued", {"t450@x.test", "p550@x.test"}, "", Place::kQueued, 0, "",
       true},
      {"some refused: sent to the rest", {"p550@x.test", "ok@x.test"}, "", Place::kSent, 1,
       "ok@x.test", false},
      {"the middle one refused", {"a@x.test", "t451@x.test", "c@x.test"}, "", Place::kSent, 1,
       "a@x.test,c@x.test", false},
      {"4xx after DATA: stays queued", {"ok@x.test"}, "X-Test-Data-Reply: 452\r\n",
       Place::kQueued, 0, "", true},
      {"5xx after DATA: Drafts", {"ok@x.test"}, "X-Test-Data-Reply: 554\r\n", Place::kDrafts, 0,
       "", true},
      {"552 after DATA: Drafts", {"ok@x.test"}, "X-Test-Data-Reply: 552\r\n", Place::kDrafts, 0,
       "", true},
      {"2xx after DATA, QUIT unanswered: sent", {"ok@x.test"}, "X-Test-Drop-Quit: 1\r\n",
       Place::kSent, 1, "ok@x.test", false},
  };
  int received = 0;
  // The same replies with the commands before the data sent one by one, and sent in one
  // go where the server announces PIPELINING.
  for (const bool pipelining : {false, true}) {
    if (pipelining) write_text(sink + "/pipelining", "");
    fs::remove(sink + "/mail.log");
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (pipelining ? ", pipelined" : ""));
      ZMSTACK_Clear(3);
      const std::string side = queue(c.to, c.headers);
      const std::string eml = side.substr(0, side.size() - 4);
      const std::string file = eml.substr(eml.rfind('/') + 1);
      const uint32_t rc = submit(side);
      EXPECT_EQ(ZV_FAILED(rc), c.failed) << std::hex << rc;
      const bool queued = fs::exists(side) && fs::exists(eml);
      const bool sent = fs::exists(folder("Sent") + "/" + file) &&
                        fs::exists(folder("Sent") + "/" + file + ".hdr");
      const bool drafts = fs::exists(folder("Drafts") + "/" + file) &&
                          fs::exists(folder("Drafts") + "/" + file + ".hdr");
      EXPECT_EQ(queued, c.place == Place::kQueued);
      EXPECT_EQ(sent, c.place == Place::kSent);
      EXPECT_EQ(drafts, c.place == Place::kDrafts);
      if (c.place == Place::kDrafts) {
        // Ошибка посылки сообщения
        EXPECT_NE(user_stack_text().find("\xce\xf8\xe8\xe1\xea\xe0 \xef\xee\xf1\xfb\xeb\xea\xe8"),
                  std::string::npos);
      }
      received += c.received;
      ASSERT_EQ(emls(sink).size(), size_t(received));
      if (c.received) {
        const std::string n = std::to_string(received);
        EXPECT_EQ(zvtest::slurp(sink + "/" + n + ".eml"), body);
        EXPECT_EQ(zvtest::slurp(sink + "/" + n + ".env"),
                  std::string("from=") + kAlice + "\nto=" + c.rcpts + "\n");
      }
    }
    std::string log = zvtest::slurp(sink + "/mail.log"), expected;
    for (size_t i = 0; i < cases.size(); ++i) expected += pipelining ? "ahead\n" : "alone\n";
    EXPECT_EQ(log, expected);
  }
}

// The steps before the message: a 4xx reply at the greeting, EHLO/HELO, AUTH or MAIL leaves
// the message queued without a message for the person; a 5xx sends it to Drafts with the
// error text. MAIL is refused with its RCPT and DATA sent one by one, and with them already
// sent behind it where the server announces PIPELINING (their replies are read and the
// session ends).
TEST_F(Submission, RefusalsBeforeTheMessage) {
  const struct {
    const char *step;   // scripted step of the server
    const char *reply;
    int auth;           // account's authentication mode
    Place place;
    bool pipelining = false;  // the server announces PIPELINING
  } cases[] = {
      {"greeting", "421 4.3.2 busy, come back later", 0, Place::kQueued},
      {"greeting", "554 5.7.1 no service for you", 0, Place::kDrafts},
      {"ehlo", "451 4.3.0 try again", 0, Place::kQueued},
      {"ehlo", "550 5.7.1 refused", 0, Place::kDrafts},
      {"auth", "454 4.7.0 temporary authentication failure", 1, Place::kQueued},
      {"auth", "454 4.7.0 temporary authentication failure", -1, Place::kQueued},
      {"auth", "535 5.7.8 credentials invalid", 1, Place::kDrafts},
      // Automatic mode: a server that offers no authentication still takes the message.
      {"auth", "504 5.5.4 unrecognized authentication type", -1, Place::kSent},
      {"mail", "451 4.3.0 try again", 0, Place::kQueued},
      {"mail", "553 5.7.1 sender refused", 0, Place::kDrafts},
      {"mail", "552 5.3.4 message size exceeds fixed limit", 0, Place::kDrafts},
      {"mail", "451 4.3.0 try again", 0, Place::kQueued, true},
      {"mail", "553 5.7.1 sender refused", 0, Place::kDrafts, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.step) + ": " + c.reply + ", auth " + std::to_string(c.auth) +
                 (c.pipelining ? ", pipelined" : ""));
    if (c.pipelining) write_text(sink + "/pipelining", "");
    fs::remove(sink + "/mail.log");
    const size_t received = emls(sink).size();
    ZMSTACK_Clear(3);
    cfg->users.front().auth = c.auth;
    const std::string control = sink + "/" + c.step + ".reply";
    write_text(control, c.reply);
    const std::string side = queue({"bob@test.local"});
    const std::string eml = side.substr(0, side.size() - 4);
    const std::string file = eml.substr(eml.rfind('/') + 1);
    const uint32_t rc = submit(side);
    fs::remove(control);
    EXPECT_EQ(ZV_FAILED(rc), c.place != Place::kSent) << std::hex << rc;
    EXPECT_EQ(fs::exists(side) && fs::exists(eml), c.place == Place::kQueued);
    EXPECT_EQ(fs::exists(folder("Drafts") + "/" + file), c.place == Place::kDrafts);
    EXPECT_EQ(fs::exists(folder("Sent") + "/" + file), c.place == Place::kSent);
    // Ошибка посылки сообщения: only for the message sent back to Drafts
    EXPECT_EQ(user_stack_text().find("\xce\xf8\xe8\xe1\xea\xe0 \xef\xee\xf1\xfb\xeb\xea\xe8") !=
                  std::string::npos,
              c.place == Place::kDrafts);
    EXPECT_EQ(emls(sink).size(), received + (c.place == Place::kSent ? 1 : 0));
    if (std::string(c.step) == "mail") {
      EXPECT_EQ(zvtest::slurp(sink + "/mail.log"), c.pipelining ? "ahead\n" : "alone\n");
    }
    if (c.place == Place::kQueued) fs::remove(side);  // out of the way of the next case
  }
}

TEST_F(Submission, UnreachableServerKeepsTheMessageQueued) {
  server.reset();  // nothing listens on the port any more
  const std::string side = queue({"bob@test.local"});
  EXPECT_EQ(submit(side), 0xE06C0003u);
  EXPECT_TRUE(fs::exists(side));
  EXPECT_TRUE(emls(folder("Drafts")).empty());
  EXPECT_TRUE(emls(folder("Sent")).empty());
}

TEST_F(Submission, SenderWithoutAccountStaysQueued) {
  const std::string side = queue({"bob@test.local"}, "", "<mallory@test.local>");
  EXPECT_TRUE(ZV_FAILED(submit(side)));
  EXPECT_TRUE(fs::exists(side));
  EXPECT_TRUE(emls(sink).empty());
}

std::vector<std::string> g_logged;

ResultCode record_log(const ErrorEntry *entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    g_logged.emplace_back(entries[i].text != nullptr ? entries[i].text : "");
  return 0;
}

size_t logged_with(const std::string &part) {
  return static_cast<size_t>(std::count_if(g_logged.begin(), g_logged.end(), [&](const auto &l) {
    return l.find(part) != std::string::npos;
  }));
}

// A queued side file whose sender cannot be read is never sent; it goes to the Drafts of the
// profile's only account (also when an interrupted pass had filed it there already), and
// with two accounts, where none can be chosen, it is parked out of the queue and the event
// log says so once, however many passes run.
TEST_F(Submission, UnreadableSenderGoesToTheOnlyAccountsDrafts) {
  struct UnreadableCase {
    const char *name;
    const char *from;
    bool second_account;
    bool filed_before;  // an earlier pass filed it in Drafts and stopped before the queue
    bool in_drafts;
  };
  const std::vector<UnreadableCase> cases = {
      {"colon outside brackets", "FROM:alice@test.local", false, false, true},
      {"bracket not closed", "FROM:<alice@test.local", false, false, true},
      {"filed before the stop", "FROM:alice@test.local", false, true, true},
      {"two accounts", "FROM:alice@test.local", true, false, false},
  };
  ZCOM_SetEventLogHook(record_log);
  for (const UnreadableCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_logged.clear();
    if (c.second_account) {
      cfg->users.emplace_back();
      cfg->users.back().email = "carol@test.local";
    }
    const std::string side = queue({"bob@test.local"}, "", c.from);
    const std::string eml = side.substr(0, side.size() - 4);
    const std::string file = fs::path(eml).filename();
    const std::string drafted = folder("Drafts") + "/" + file;
    if (c.filed_before) {
      fs::create_hard_link(eml, drafted);
      fs::copy_file(side, drafted + ".hdr");
    }
    sess->Submit();
    sess->Submit();  // nothing left for a second pass to do or say
    EXPECT_FALSE(fs::exists(side));
    EXPECT_TRUE(emls(sink).empty());
    EXPECT_EQ(fs::exists(drafted) && fs::exists(drafted + ".hdr"), c.in_drafts);
    EXPECT_EQ(zvtest::slurp(c.in_drafts ? drafted : eml), body);
    EXPECT_EQ(fs::exists(eml), !c.in_drafts);
    EXPECT_EQ(fs::exists(side + ".unfiled"), !c.in_drafts);
    EXPECT_EQ(logged_with("No account to file the message in Drafts"), c.in_drafts ? 0u : 1u);
    if (!c.filed_before) {
      EXPECT_EQ(logged_with("ArgToEmail"), 1u);  // the reason, once
    }
  }
  ZCOM_SetEventLogHook(nullptr);
}

// A message that stays queued without a failure (its file is empty: nothing to send yet)
// has its reason in the event log once the pass's thread empties its stacks, as the submit
// loop does after each pass, though a protecting thread of the pass read it.
TEST_F(Submission, ReasonAMessageStaysQueuedReachesTheEventLog) {
  const std::string side = queue({"bob@test.local"});
  const std::string eml = side.substr(0, side.size() - 4);
  write_text(eml, "");
  g_logged.clear();
  ZCOM_SetEventLogHook(record_log);
  EXPECT_EQ(sess->Submit(), 0u);
  gw::FlushErrorStacks();
  ZCOM_SetEventLogHook(nullptr);
  EXPECT_TRUE(fs::exists(side) && fs::exists(eml));
  EXPECT_TRUE(emls(sink).empty());
  EXPECT_EQ(logged_with(eml), 1u);
}

TEST_F(Submission, EmptyEnvelopeSenderTakesTheMessageFrom) {
  const std::string side = queue({"bob@test.local"}, "", "<>");
  std::string sender;
  EXPECT_EQ(sess->SubmitOneMessage(side, sender), 0u);
  EXPECT_EQ(sender, kAlice);
  EXPECT_EQ(emls(folder("Sent")).size(), 1u);
}

TEST_F(Submission, MissingMessageFileDropsItsSideFile) {
  const std::string side = queue({"bob@test.local"});
  fs::remove(side.substr(0, side.size() - 4));
  EXPECT_EQ(submit(side), 0xFFFFFFFFu);
  EXPECT_FALSE(fs::exists(side));
}

// One pass sends the account's whole queue over one SMTP session (a new transaction for
// each message); a message refused on the way closes that session, and the next message
// goes over a new one: nothing is lost or sent twice.
TEST_F(Submission, SubmitWalksTheWholeQueue) {
  queue({"bob@test.local"});
  queue({"t451@x.test"});
  queue({"carol@test.local"});
  queue({"dave@test.local"});
  auto sessions = [&] {
    return fs::exists(sink + "/sessions") ? std::stoi(zvtest::slurp(sink + "/sessions")) : 0;
  };
  const int before = sessions();  // the server's start-up probe
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_EQ(emls(sink).size(), 3u);
  EXPECT_EQ(emls(folder("Sent")).size(), 3u);
  EXPECT_EQ(emls(cfg->out_folder).size(), 1u);  // the refused one waits for the next pass
  std::set<std::string> to;
  for (int n = 1; n <= 3; ++n) to.insert(zvtest::slurp(sink + "/" + std::to_string(n) + ".env"));
  EXPECT_EQ(to.size(), 3u) << "each message once";
  EXPECT_LE(sessions() - before, 2) << "one session, and one more after the refusal";
  EXPECT_EQ(zvtest::slurp(sink + "/mail.log").find("rset"), std::string::npos)
      << "a completed transaction needs no RSET before the next MAIL";
}

// Recipients the server refuses for now (4xx) while others take the message: the message
// goes to the others and is filed in Sent once; the ones refused get it on a later pass,
// alone, as soon as the server takes them; a recipient refused for good is not tried again.
TEST_F(Submission, RecipientsRefusedForNowGetTheMessageOnALaterPass) {
  for (const bool pipelining : {false, true}) {
    SCOPED_TRACE(pipelining ? "pipelined" : "one by one");
    if (pipelining) write_text(sink + "/pipelining", "");
    fs::remove(sink + "/rcpt-later");
    const size_t received = emls(sink).size(), filed = emls(folder("Sent")).size();
    queue({"a@x.test", "t451@x.test", "p550@x.test", "t452@x.test", "c@x.test"});
    const std::string text = body;
    EXPECT_EQ(sess->Submit(), 0u);
    ASSERT_EQ(emls(sink).size(), received + 1);
    const std::string first = sink + "/" + std::to_string(received + 1);
    EXPECT_EQ(zvtest::slurp(first + ".env"),
              std::string("from=") + kAlice + "\nto=a@x.test,c@x.test\n");
    EXPECT_EQ(emls(folder("Sent")).size(), filed + 1);
    // Still refused: it waits in the queue, sent to nobody.
    EXPECT_EQ(sess->Submit(), 0u);
    EXPECT_EQ(emls(sink).size(), received + 1);
    ASSERT_EQ(emls(cfg->out_folder).size(), 1u)
        << "nothing kept for the recipients refused for now";
    write_text(sink + "/rcpt-later", "");
    EXPECT_EQ(sess->Submit(), 0u);
    ASSERT_EQ(emls(sink).size(), received + 2);
    const std::string later = sink + "/" + std::to_string(received + 2);
    EXPECT_EQ(zvtest::slurp(later + ".env"),
              std::string("from=") + kAlice + "\nto=t451@x.test,t452@x.test\n");
    EXPECT_EQ(zvtest::slurp(later + ".eml"), text);
    EXPECT_TRUE(names_in(cfg->out_folder).empty());
    EXPECT_EQ(emls(folder("Sent")).size(), filed + 1) << "filed once";
    EXPECT_EQ(sess->Submit(), 0u);
    EXPECT_EQ(emls(sink).size(), received + 2) << "nobody gets it twice";
  }
}

// 552 to RCPT (too many recipients for this message) is a refusal for now: the recipient
// gets the message once on a later pass, alone; with no other recipient the message waits
// in the queue instead of going back to Drafts. 552 to MAIL or after the data stays final.
TEST_F(Submission, RecipientAnsweredTooManyGetsTheMessageOnALaterPass) {
  for (const bool pipelining : {false, true}) {
    SCOPED_TRACE(pipelining ? "pipelined" : "one by one");
    if (pipelining) write_text(sink + "/pipelining", "");
    fs::remove(sink + "/rcpt-later");
    const size_t received = emls(sink).size(), filed = emls(folder("Sent")).size();
    queue({"a@x.test", "t552@x.test"});
    const std::string text = body;
    const std::string alone = queue({"t552@x.test"});
    EXPECT_EQ(sess->Submit(), 0u);
    ASSERT_EQ(emls(sink).size(), received + 1);
    EXPECT_EQ(zvtest::slurp(sink + "/" + std::to_string(received + 1) + ".env"),
              std::string("from=") + kAlice + "\nto=a@x.test\n");
    EXPECT_TRUE(fs::exists(alone)) << "the message refused for its one recipient left the queue";
    EXPECT_TRUE(emls(folder("Drafts")).empty());
    EXPECT_EQ(emls(cfg->out_folder).size(), 2u) << "nothing kept for the recipient answered 552";
    write_text(sink + "/rcpt-later", "");
    EXPECT_EQ(sess->Submit(), 0u);
    ASSERT_EQ(emls(sink).size(), received + 3);
    std::multiset<std::string> got;
    for (size_t n = received + 2; n <= received + 3; ++n) {
      const std::string base = sink + "/" + std::to_string(n);
      EXPECT_EQ(zvtest::slurp(base + ".env"), std::string("from=") + kAlice + "\nto=t552@x.test\n");
      got.insert(zvtest::slurp(base + ".eml"));
    }
    EXPECT_EQ(got.count(text), 1u) << "the copy is not the text sent to the others";
    EXPECT_TRUE(names_in(cfg->out_folder).empty());
    EXPECT_EQ(emls(folder("Sent")).size(), filed + 2);
    EXPECT_EQ(sess->Submit(), 0u);
    EXPECT_EQ(emls(sink).size(), received + 3) << "nobody gets it twice";
  }
}

// The copy refused for now again by some of its recipients keeps those alone in the queue.
TEST_F(Submission, CopyForRecipientsRefusedForNowKeepsThoseRefusedAgain) {
  queue({"a@x.test", "t451@x.test", "t452@x.test"});
  EXPECT_EQ(sess->Submit(), 0u);
  write_text(sink + "/rcpt-later", "451");
  EXPECT_EQ(sess->Submit(), 0u);
  ASSERT_EQ(emls(sink).size(), 2u);
  EXPECT_EQ(zvtest::slurp(sink + "/2.env"), std::string("from=") + kAlice + "\nto=t451@x.test\n");
  ASSERT_EQ(emls(cfg->out_folder).size(), 1u) << "the recipient refused again lost it";
  write_text(sink + "/rcpt-later", "");
  EXPECT_EQ(sess->Submit(), 0u);
  ASSERT_EQ(emls(sink).size(), 3u);
  EXPECT_EQ(zvtest::slurp(sink + "/3.env"), std::string("from=") + kAlice + "\nto=t452@x.test\n");
  EXPECT_TRUE(names_in(cfg->out_folder).empty());
  EXPECT_EQ(emls(folder("Sent")).size(), 1u);
}

// A kill after the copy for the recipients refused for now was queued (or after its message
// file alone was written) and before the message was filed: the next pass sends the message
// again; once every recipient takes it, the copy goes unsent and nothing of it stays behind.
TEST_F(Submission, CopyForRecipientsRefusedForNowGoesWhenTheMessageReachesThemAgain) {
  write_text(sink + "/rcpt-later", "");
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "copy queued whole" : "copy cut before its side file");
    const size_t received = emls(sink).size();
    const std::string side = queue({"a@x.test", "t451@x.test"});
    const std::string eml = side.substr(0, side.size() - 4);
    const std::string copy = smtpsess::later_copy_path(eml);
    if (whole)
      ASSERT_EQ(smtpsess::queue_copy(copy, body, "<alice@test.local>", {"t451@x.test"}, ""), 0u);
    else
      write_text(copy, body);
    EXPECT_EQ(sess->Submit(), 0u);
    ASSERT_EQ(emls(sink).size(), received + 1);
    EXPECT_EQ(zvtest::slurp(sink + "/" + std::to_string(received + 1) + ".env"),
              std::string("from=") + kAlice + "\nto=a@x.test,t451@x.test\n");
    EXPECT_EQ(sess->Submit(), 0u);
    EXPECT_EQ(emls(sink).size(), received + 1);
    EXPECT_TRUE(names_in(cfg->out_folder).empty());
  }
}

// A session the server closes after each message: the next message of the pass finds it
// gone before anything of it was taken and goes over a new session, in the same pass.
TEST_F(Submission, SessionClosedBetweenMessagesIsOpenedAgain) {
  for (const bool pipelining : {false, true}) {
    SCOPED_TRACE(pipelining ? "pipelined" : "one by one");
    if (pipelining) write_text(sink + "/pipelining", "");
    const size_t before_sent = emls(sink).size();
    const int before = std::stoi(zvtest::slurp(sink + "/sessions"));
    for (int i = 0; i < 3; ++i) queue({"bob@test.local"}, "X-Test-Close-After: 1\r\n");
    EXPECT_EQ(sess->Submit(), 0u);
    EXPECT_EQ(emls(sink).size(), before_sent + 3);
    EXPECT_TRUE(emls(cfg->out_folder).empty());
    EXPECT_EQ(std::stoi(zvtest::slurp(sink + "/sessions")) - before, 3);
  }
}

// A side file the local server is still writing (or that a crash cut) is left alone by the
// pass, and its message goes out with the pass after it is whole.
TEST_F(Submission, PassWaitsForASideFileThatIsNotWhole) {
  const std::string text =
      "From: alice@test.local\r\nTo: bob@test.local\r\nSubject: w\r\n\r\nHi\r\n";
  const outbound::envelope env{std::string("FROM:<") + kAlice + ">",
                               {"bob@test.local", "carol@test.local"}};
  std::string eml, whole;
  ASSERT_EQ(outbound::queue_message(cfg->out_folder, "host", text, env, eml), 0u);
  const std::string side = eml + ".hdr";
  ASSERT_EQ(zv::read_file(side, whole), 0u);
  for (const size_t cut : {size_t{0}, size_t{4}, whole.size() / 2, whole.size() - 3}) {
    ASSERT_EQ(zv::write_file_atomic(side, whole.substr(0, cut), 0600), 0u);
    EXPECT_EQ(sess->Submit(), 0u) << cut;
    EXPECT_TRUE(emls(sink).empty()) << cut;
    EXPECT_TRUE(emls(folder("Drafts")).empty()) << cut;
    std::string left;
    ASSERT_EQ(zv::read_file(side, left), 0u) << cut;
    EXPECT_EQ(left, whole.substr(0, cut)) << "untouched";
    EXPECT_TRUE(fs::exists(eml)) << cut;
  }
  ASSERT_EQ(zv::write_file_atomic(side, whole, 0600), 0u);
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_EQ(emls(sink).size(), 1u);
  EXPECT_EQ(emls(folder("Sent")).size(), 1u);
  EXPECT_TRUE(emls(cfg->out_folder).empty());
}

// A side file cut by a crash before its message was accepted is never taken; once neither it
// nor its message has changed for the configured age, the pass removes both (the client had
// no 250). A pair that is younger, or whole however old, is not removed; nor is an empty side
// file, which a power loss can also leave of an accepted message's.
TEST_F(Submission, PassRemovesASideFileLongCutWithItsMessage) {
  const std::string text =
      "From: alice@test.local\r\nTo: bob@test.local\r\nSubject: c\r\n\r\nHi\r\n";
  const outbound::envelope env{std::string("FROM:<") + kAlice + ">", {"bob@test.local"}};
  const int64_t limit = cfg->queue_cut_age;
  ASSERT_EQ(limit, 3600);
  enum class cut { none, empty, half, short_message };
  struct row {
    const char *name;
    cut how;
    int64_t side_age, eml_age;  // seconds since the last change
    bool removed;
  };
  const row rows[] = {
      {"empty, old: left, it may be an accepted message's", cut::empty, limit + 60, limit + 60,
       false},
      {"half, old", cut::half, limit, limit + 600, true},
      {"message shorter than named, old", cut::short_message, limit + 60, limit + 60, true},
      {"half, message changed lately", cut::half, limit + 60, 10, false},
      {"half, side file changed lately", cut::half, limit - 60, limit + 60, false},
      {"whole, old: sent", cut::none, 10 * limit, 10 * limit, false},
  };
  int sent = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string eml, whole;
    ASSERT_EQ(outbound::queue_message(cfg->out_folder, "host", text, env, eml), 0u);
    const std::string side = eml + ".hdr";
    ASSERT_EQ(zv::read_file(side, whole), 0u);
    if (r.how == cut::empty || r.how == cut::half) {
      const size_t keep = r.how == cut::half ? whole.size() / 2 : 0;
      ASSERT_EQ(zv::write_file_atomic(side, whole.substr(0, keep)), 0u);
    }
    if (r.how == cut::short_message) {
      ASSERT_EQ(zv::write_file_atomic(eml, text.substr(1)), 0u);
    }
    const auto age = [](const std::string &path, int64_t seconds) {
      const struct timespec now = {static_cast<time_t>(std::time(nullptr) - seconds), 0};
      const struct timespec times[2] = {now, now};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    };
    age(side, r.side_age);
    age(eml, r.eml_age);
    EXPECT_EQ(sess->Submit(), 0u);
    if (r.how == cut::none) ++sent;
    EXPECT_EQ(emls(sink).size(), static_cast<size_t>(sent));
    EXPECT_TRUE(emls(folder("Drafts")).empty());
    const bool queued = r.how != cut::none && !r.removed;
    EXPECT_EQ(fs::exists(side), queued);
    EXPECT_EQ(fs::exists(eml), queued);
    if (queued) {
      fs::remove(side);
      fs::remove(eml);
    }
  }
}

// Receipts: NotifyFlags 0x20 files a sent receipt in Deleted; a refused one is dropped.
class ReceiptSubmission : public Submission {
  uint32_t notify_flags() const override { return 0x20; }
};

TEST_F(ReceiptSubmission, SentToDeletedRefusedDropped) {
  const std::string sent = queue({"bob@test.local"}, "", "FROM: <alice@test.local>", "report|U=1\n");
  EXPECT_EQ(submit(sent), 0u);
  EXPECT_EQ(emls(folder("Deleted")).size(), 1u);
  const std::string refused = queue({"p550@x.test"}, "", "FROM: <alice@test.local>", "report|U=1\n");
  EXPECT_TRUE(ZV_FAILED(submit(refused)));
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_TRUE(emls(cfg->out_folder).empty());
  EXPECT_TRUE(emls(folder("Drafts")).empty());
}

// With protection configured and no crypto context, protecting fails; a message whose side
// file marks its current text as already protected is sent without protecting it again.
class ProtectedSubmission : public Submission {
  uint32_t output_flags() const override { return 9; }
};

TEST_F(ProtectedSubmission, MarkedTextIsSentAsItIs) {
  const std::string side = queue({"bob@test.local"});
  {
    conf_file cf(side.c_str());
    ASSERT_EQ(smtpsess::mark_protected(cf, body), 0u);
  }
  EXPECT_EQ(submit(side), 0u);
  ASSERT_EQ(emls(sink).size(), 1u);
  EXPECT_EQ(zvtest::slurp(sink + "/1.eml"), body);
}

TEST_F(ProtectedSubmission, MarkForAnotherTextIsNotTrusted) {
  const std::string side = queue({"bob@test.local"});
  {
    conf_file cf(side.c_str());
    // As after a crash between saving the mark and replacing the message file.
    ASSERT_EQ(smtpsess::mark_protected(cf, "the protected text that never got written"), 0u);
  }
  EXPECT_TRUE(ZV_FAILED(submit(side)));
  EXPECT_TRUE(emls(sink).empty());  // never sent in the clear as if it were protected
  EXPECT_EQ(emls(folder("Drafts")).size(), 1u);
}

// The send-options question (OutputMessageFlags with 0x20, encrypt and sign): the person's
// answer is kept with the queued message.
class AskingSubmission : public Submission {
 protected:
  uint32_t output_flags() const override { return 0x20 | 9; }
  // The person answers Cancel (non-zero) or confirms with the choice given.
  void answer(int result, int choice) {
    SetSendOptionsAnswer([this, result, choice](uint32_t, int &chosen) {
      ++asked;
      if (result == 0) chosen = choice;
      return result;
    });
  }
  int asked = 0;
};

TEST_F(AskingSubmission, CancelReturnsTheMessageToDrafts) {
  answer(1, 0);
  const std::string side = queue({"bob@test.local"});
  const std::string eml = side.substr(0, side.size() - 4);
  const std::string file = eml.substr(eml.rfind('/') + 1);
  EXPECT_EQ(submit(side), 0u);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(names_in(cfg->out_folder).empty());  // left the queue, nothing parked
  ASSERT_TRUE(fs::exists(folder("Drafts") + "/" + file + ".hdr"));
  EXPECT_EQ(zvtest::slurp(folder("Drafts") + "/" + file), body);  // as it was composed
  EXPECT_TRUE(emls(folder("Sent")).empty());
  EXPECT_TRUE(emls(sink).empty());
  EXPECT_EQ(user_stack_text(), "");  // the person's own choice: no error shown
  EXPECT_EQ(sess->Submit(), 0u);
  EXPECT_EQ(asked, 1);
}

TEST_F(AskingSubmission, CancelKeptInTheQueueIsNotAskedAgain) {
  answer(1, 0);
  // As after a cancel whose move to Drafts did not happen.
  const std::string side = queue({"bob@test.local"});
  {
    conf_file cf(side.c_str());
    ASSERT_EQ(smtpsess::mark_answer(cf, smtpsess::SendMark::kDeclined, body), 0u);
  }
  EXPECT_EQ(submit(side), 0u);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(emls(folder("Drafts")).size(), 1u);
  EXPECT_TRUE(emls(sink).empty());
}

TEST_F(AskingSubmission, NoProtectionIsAskedOnceWhileTheServerIsAway) {
  answer(0, 0);  // confirmed with neither encryption nor signature
  server.reset();
  const std::string side = queue({"bob@test.local"});
  EXPECT_EQ(submit(side), 0xE06C0003u);
  EXPECT_EQ(submit(side), 0xE06C0003u);
  EXPECT_EQ(asked, 1);
  server = std::make_unique<ScriptedServer>(port, sink);
  ASSERT_TRUE(server->ok());
  EXPECT_EQ(submit(side), 0u);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(emls(sink).size(), 1u);
  EXPECT_EQ(zvtest::slurp(sink + "/1.eml"), body);
  EXPECT_EQ(emls(folder("Sent")).size(), 1u);
}

// A queued Bcc copy goes to its one recipient and then leaves the queue without being
// filed: the sender's Sent folder keeps the shared package.
TEST_F(Submission, BccCopyIsSentToItsRecipientAloneAndNotFiled) {
  const std::string copy = cfg->out_folder + "m.bcc1.eml";
  const std::string text = "From: alice@test.local\r\nTo: bob@test.local\r\n\r\ncopy\r\n";
  ASSERT_EQ(smtpsess::queue_bcc_copy(copy, text, "<alice@test.local>", "carol@test.local", ""),
            0u);
  EXPECT_EQ(submit(copy + ".hdr"), 0u);
  ASSERT_EQ(emls(sink).size(), 1u);
  EXPECT_EQ(zvtest::slurp(sink + "/1.eml"), text);
  EXPECT_EQ(zvtest::slurp(sink + "/1.env"), "from=alice@test.local\nto=carol@test.local\n");
  EXPECT_TRUE(names_in(cfg->out_folder).empty());
  EXPECT_TRUE(emls(folder("Sent")).empty());
}

// A copy waits while its message is still queued with the copy's recipient in its envelope
// (a pass killed before the message's reduced envelope was saved queues it again); it goes
// once the envelope no longer lists them.
TEST_F(Submission, BccCopyWaitsUntilItsMessageNoLongerListsItsRecipient) {
  // The message itself cannot go (its sender has no account), so it stays queued.
  const std::string message = queue({"bob@test.local", "carol@test.local"}, "",
                                    "<nobody@test.local>");
  const std::string eml = message.substr(0, message.size() - 4);
  const std::string copy = smtpsess::copy_path(eml, 1);
  const std::string text = "From: alice@test.local\r\nTo: bob@test.local\r\n\r\ncopy\r\n";
  ASSERT_EQ(smtpsess::queue_bcc_copy(copy, text, "<alice@test.local>", "carol@test.local", ""),
            0u);
  EXPECT_EQ(submit(copy + ".hdr"), 0u);
  EXPECT_TRUE(emls(sink).empty());
  {
    conf_file cf(message.c_str());
    ASSERT_EQ(outbound::replace_recipients(cf, {"bob@test.local"}), 0u);
    ASSERT_EQ(cf.Save(), 0u);
  }
  EXPECT_EQ(submit(copy + ".hdr"), 0u);
  ASSERT_EQ(emls(sink).size(), 1u);
  EXPECT_EQ(zvtest::slurp(sink + "/1.env"), "from=alice@test.local\nto=carol@test.local\n");
  EXPECT_EQ(names_in(cfg->out_folder).size(), 2u);  // the message's own pair
}

// The outbound folder as the durable watch last saw it made durable: whether the copy's files
// were already gone then.
std::string g_watched_folder, g_watched_copy;
int g_flushed_without_copy = 0;

void watch_out_folder(const std::string &path) {
  if (path != g_watched_folder && zv::folder_of(path) != g_watched_folder) return;
  if (!fs::exists(g_watched_copy) && !fs::exists(g_watched_copy + ".hdr")) ++g_flushed_without_copy;
}

// A copy that has done its job leaves the outbound folder for good: its removal reaches the
// disk before the pass ends (at once outside a pass), so a power loss cannot bring it back to
// be sent again. Bcc copies, the copy for recipients refused for now once it went, and such a
// copy left by an earlier send of its message when every recipient took it this time.
TEST_F(Submission, CopyThatWentLeavesTheQueueOnDisk) {
  const std::string text = "From: alice@test.local\r\nTo: bob@test.local\r\n\r\ncopy\r\n";
  const auto bcc_copy = [&](const char *name) {
    const std::string copy = cfg->out_folder + name;
    EXPECT_EQ(smtpsess::queue_bcc_copy(copy, text, "<alice@test.local>", "carol@x.test", ""), 0u);
    return copy;
  };
  const struct {
    const char *name;
    bool pass;
    // Queues what the case needs; returns the copy whose removal is watched.
    std::function<std::string()> prepare;
  } cases[] = {
      {"Bcc copy, in a pass", true, [&] { return bcc_copy("p.bcc1.eml"); }},
      {"Bcc copy, alone", false, [&] { return bcc_copy("a.bcc1.eml"); }},
      {"copy for a recipient refused for now", true,
       [&] {
         fs::remove(sink + "/rcpt-later");
         const std::string side = queue({"a@x.test", "t451@x.test"});
         EXPECT_EQ(sess->Submit(), 0u);
         write_text(sink + "/rcpt-later", "");
         return smtpsess::later_copy_path(side.substr(0, side.size() - 4));
       }},
      {"copy left by an earlier send", true,
       [&] {
         write_text(sink + "/rcpt-later", "");
         const std::string side = queue({"a@x.test", "t451@x.test"});
         const std::string copy = smtpsess::later_copy_path(side.substr(0, side.size() - 4));
         EXPECT_EQ(smtpsess::queue_copy(copy, text, "<alice@test.local>", {"t451@x.test"}, ""), 0u);
         return copy;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = c.prepare();
    ASSERT_TRUE(fs::exists(copy));
    g_watched_folder = zv::folder_of(copy);
    g_watched_copy = copy;
    g_flushed_without_copy = 0;
    zv::set_durable_watch(watch_out_folder);
    EXPECT_EQ(c.pass ? sess->Submit() : submit(copy + ".hdr"), 0u);
    zv::set_durable_watch(nullptr);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_GT(g_flushed_without_copy, 0) << "the removal of the copy was never flushed";
    EXPECT_TRUE(names_in(cfg->out_folder).empty());
  }
}

TEST(BccCopies, EnvelopeRecipientsTheHeadersDoNotName) {
  nfmessage m;
  m.recips.push_back({"Bob", "bob@test.local", "SMTP", 1});
  m.recips.push_back({"", "Dan@Test.Local", "SMTP", 2});
  m.recips.push_back({"", "carol@test.local", "SMTP", 3});  // a Bcc header names no one
  EXPECT_EQ(smtpsess::bcc_recipients({"BOB@test.local", "carol@test.local", "dan@test.local",
                                      "eve@test.local", "Carol@test.local"},
                                     m),
            (std::vector<std::string>{"carol@test.local", "eve@test.local"}));
  EXPECT_TRUE(smtpsess::bcc_recipients({"bob@test.local"}, m).empty());
}

// A To recipient whose domain the headers write in its ASCII form ("xn--...") is named by
// them: the envelope's address of that form is no Bcc recipient (who would get a copy of its
// own and be left out of the shared package).
TEST(BccCopies, RecipientOfAnAsciiFormDomainIsNamedByTheHeaders) {
  mfmessage text("From: a@test.local\r\nTo: Ivan <ivan@xn--e1afmkfd.xn--p1ai>\r\n\r\nbody\r\n");
  nfmessage m;
  ASSERT_EQ(text.mf2nf(m), 0u);
  EXPECT_TRUE(smtpsess::bcc_recipients({"ivan@xn--e1afmkfd.xn--p1ai"}, m).empty());
}

// A copy's name leads back to its message; names that are not a copy's lead nowhere.
TEST(BccCopies, CopyNamesLeadBackToTheirMessage) {
  EXPECT_EQ(smtpsess::copy_path("/q/h-1-2.eml", 3), "/q/h-1-2.bcc3.eml");
  const std::vector<std::pair<std::string, std::string>> table = {
      {"/q/h-1-2.bcc3.eml", "/q/h-1-2.eml"},
      {"/q/h-1-2.bcc12.eml", "/q/h-1-2.eml"},
      {"/q/a.bcc1.bcc2.eml", "/q/a.bcc1.eml"},
      {"/q/h-1-2.eml", ""},
      {"/q/h.bcc.eml", ""},
      {"/q/h.bcc01.eml", ""},
      {"/q/h.bcc1x.eml", ""},
      {"/q/h.bcc1.eml.hdr", ""},
  };
  for (const auto &[copy, message] : table)
    EXPECT_EQ(smtpsess::message_of_copy(copy), message) << copy;
}

TEST(SubmitMarker, MarkHoldsDigestAndSize) {
  zvtest::ScratchDir d;
  const std::string path = d.path() + "/m.eml.hdr";
  write_text(path, "[Message]\nsize|U=3\n");
  conf_file cf(path.c_str());
  ASSERT_EQ(smtpsess::mark_protected(cf, "protected"), 0u);
  conf_file back(path.c_str());
  uint32_t size = 0;
  ASSERT_TRUE(ZV_SUCCEEDED(back.GetULONG("Message", "size", &size)));
  EXPECT_EQ(size, 9u);
  EXPECT_TRUE(smtpsess::is_marked_protected(back, "protected"));
  EXPECT_FALSE(smtpsess::is_marked_protected(back, "plain"));
  EXPECT_EQ(smtpsess::text_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SubmitMarker, PackageHashFromTheHeaderOnly) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Content-Type: x\r\nX-Message-Hash: 2F 4A C7\r\n\r\nbody", "2F 4A C7"},
      {"X-Message-Hash:  ab 01 \r\n\r\n", "ab 01"},
      {"Content-Type: x\r\n\r\nX-Message-Hash: 2F 4A\r\n", ""},  // in the body
      {"X-Message-Hash: 2F 4\r\n\r\n", ""},                          // cut pair
      {"X-Message-Hash: 2F/4A\r\n\r\n", ""},
      {"X-Message-Hash: ../x\r\n\r\n", ""},
      {"Subject: none\r\n\r\n", ""}};
  for (const auto &[package, hash] : table)
    EXPECT_EQ(smtpsess::package_hash(package), hash) << package;
}

TEST(SubmitReply, RefusalKinds) {
  using smtpsess::Refusal;
  const std::vector<std::pair<const char *, Refusal>> table = {
      {"250 OK", Refusal::kNone},           {"354 go on", Refusal::kNone},
      {"421 closing", Refusal::kTemporary}, {"451 later", Refusal::kTemporary},
      {"550 no", Refusal::kPermanent},      {"", Refusal::kPermanent},
      {"garbage", Refusal::kPermanent}};
  for (const auto &[reply, kind] : table) EXPECT_EQ(smtpsess::refusal_of(reply), kind) << reply;
  // To RCPT, 552 (too many recipients) is a refusal for now; the others keep their kind.
  const std::vector<std::pair<const char *, Refusal>> rcpt = {
      {"552 5.5.3 too many recipients", Refusal::kTemporary},
      {"452 4.5.3 too many recipients", Refusal::kTemporary},
      {"550 no such user", Refusal::kPermanent},
      {"553 bad address", Refusal::kPermanent},
      {"55", Refusal::kPermanent},
      {"250 OK", Refusal::kNone}};
  for (const auto &[reply, kind] : rcpt)
    EXPECT_EQ(smtpsess::recipient_refusal_of(reply), kind) << reply;
  EXPECT_EQ(smtpsess::refusal_of("552 too big"), Refusal::kPermanent);
  EXPECT_TRUE(smtpsess::all_refusals_permanent(0, 2));
  EXPECT_FALSE(smtpsess::all_refusals_permanent(1, 1));
  EXPECT_FALSE(smtpsess::all_refusals_permanent(0, 0));
}

}  // namespace
