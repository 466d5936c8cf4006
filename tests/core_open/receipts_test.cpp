// The whole receipt road between the two users: bob's first show-results pass of a message
// that asked for a receipt queues one protected report; alice's show-results pass of that
// report, once delivered, marks bob's answer in the receipt table of her sent copy.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/open/openctx.h"
#include "core/shared/conf_file.h"
#include "open_fixture.h"
#include "support/scratch.h"
#include "zcom.h"

using namespace open_test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> queued_reports(const std::string &out_folder) {
  std::vector<std::string> out;
  if (!fs::exists(out_folder)) return out;
  for (const auto &e : fs::directory_iterator(out_folder)) {
    const std::string p = e.path().string();
    if (p.size() > 8 && p.compare(p.size() - 8, 8, ".eml.hdr") == 0) out.push_back(p);
  }
  return out;
}

uint32_t show_results(const std::string &folder, const imapmes &record) {
  shresitem item;
  item.folder = folder;
  item.record = record;
  return showres_read_file(item);
}

// Another sender put in the unprotected outer header over a genuine signed package: the
// receipt goes to the signer, who asked for it, not to the address put there.
TEST(Receipts, ReportOfASignedMessageGoesToItsSignerNotToAnotherOuterSender) {
  for (uint32_t encode : {0x2u | 0x8u, 0x3u | 0x8u}) {
    SCOPED_TRACE(encode);
    Gateway gw;
    const std::string bob_inbox = gw.folder(kBob, "INBOX");
    const std::string text = with_outer_from(gw.protected_mime(kAlice, kBob, Plain(), encode),
                                             "From: Carol <carol@test.local>");
    ASSERT_FALSE(text.empty());
    imapmes received = gw.store(bob_inbox, "forged", text, 0);
    ASSERT_EQ(show_results(bob_inbox, received), 0u) << stack_texts(1);
    std::vector<std::string> reports = queued_reports(gw.cfg->out_folder);
    ASSERT_EQ(reports.size(), 1u) << stack_texts(1);
    conf_file side(reports[0].c_str());
    std::string to;
    side.GetString("addresses", "to0", to);
    EXPECT_EQ(to, std::string("to:<") + kAlice + ">");
  }
}

TEST(Receipts, ReportOfTheFirstOpeningReachesTheSendersReceiptTable) {
  Gateway gw;
  const std::string bob_inbox = gw.folder(kBob, "INBOX");
  const std::string text = gw.protected_mime(kAlice, kBob, Plain(), 0x3 | 0x8);
  imapmes received = gw.store(bob_inbox, "asked", text, 0);

  ASSERT_EQ(show_results(bob_inbox, received), 0u) << stack_texts(1);
  std::vector<std::string> reports = queued_reports(gw.cfg->out_folder);
  ASSERT_EQ(reports.size(), 1u) << stack_texts(1);
  {
    conf_file side(reports[0].c_str());
    uint32_t report = 0;
    EXPECT_FALSE(ZV_FAILED(side.GetULONG("Message", "report", &report)));
    EXPECT_EQ(report, 1u);
    std::string to;
    side.GetString("addresses", "to0", to);
    EXPECT_EQ(to, std::string("to:<") + kAlice + ">");
  }
  ASSERT_EQ(show_results(bob_inbox, received), 0u);
  EXPECT_EQ(queued_reports(gw.cfg->out_folder).size(), 1u) << "only the first opening reports";

  // alice's sent copy, known by the hash the opening recorded on bob's side.
  const std::string hash = side_string(received.fname(), "hash");
  ASSERT_FALSE(hash.empty());
  imapmes sent = gw.store(gw.folder(kAlice, "Sent"), "sent", gw.plain_mime(kAlice, kBob, Plain()),
                          kFlagSeen);
  {
    conf_file side(sent.fname().c_str());
    ASSERT_FALSE(ZV_FAILED(side.PutString("Message", "hash", hash)));
    ASSERT_FALSE(ZV_FAILED(side.Save()));
  }
  // The report arrives in alice's INBOX.
  std::string report_path;
  {
    conf_file side(reports[0].c_str());
    side.GetString("Message", "pathname", report_path);
  }
  const std::string alice_inbox = gw.folder(kAlice, "INBOX");
  imapmes arrived = gw.store(alice_inbox, "report", zvtest::slurp(report_path), 0);
  ASSERT_EQ(show_results(alice_inbox, arrived), 0u) << stack_texts(1);

  conf_file table(sent.fname().c_str());
  uint32_t total = 0, result = 0;
  EXPECT_FALSE(ZV_FAILED(table.GetULONG("RecipTable", "total", &total)));
  EXPECT_EQ(total, 1u);
  EXPECT_FALSE(ZV_FAILED(table.GetULONG("RecipTable", "result0", &result))) << stack_texts(1);
  EXPECT_EQ(result, 2u) << "bob's successful check";
  EXPECT_EQ(queued_reports(gw.cfg->out_folder).size(), 1u) << "no report about a report";
}

}  // namespace
