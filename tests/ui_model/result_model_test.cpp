// The result sheet's content for a table of decode results.
#include <gtest/gtest.h>

#include "model/result_model.h"
#include "model/texts.h"

namespace {

using tmrui::build_result_model;
using tmrui::ResultSheetModel;

// Fills decode-result structures by hand and checks the sheet model made from them, page by page.
// The two status numbers drive the general page: they choose texts and icons and decide which
// controls show. The details page comes from a linked list of attachment signers, turned into rows
// in list order. Certificates are only compared as pointers, so made-up addresses serve for them
// and must never be read through. The final test turns a finished model into the plain text used
// for descriptions.
PCCA_CERT fake_cert(int n) { return reinterpret_cast<PCCA_CERT>(static_cast<uintptr_t>(0x1000 + n)); }

// Takes the result by value and returns a copy with the message headers filled in, so the statuses
// set before are kept. Cc stays null on purpose: the general page has to show it as empty.
MHA_RESULT headers(MHA_RESULT r) {
  r.From = const_cast<char *>("alice@example.org");
  r.To = const_cast<char *>("bob@example.org");
  r.Date = const_cast<char *>("Thu, 17 Dec 2026 10:00:00 +0000");
  r.Subject = const_cast<char *>("Quarterly report");
  return r;
}

// Inputs first, then what the page should show. In these rows the decrypt part is hidden only for
// decrypt status -1 and the sign part only for sign status -1.
struct GeneralCase {
  const char *name;
  int32_t decrypt, sign;
  // Seconds since 1970 in UTC. 0 means no time and gives an empty text, whereas -1 is a real time,
  // one second before the epoch.
  int64_t sign_time;
  bool signer_cert;
  // expected
  bool decrypt_visible, encrypter_edit_visible;
  // Status -1 shares the normal icon with 0; the other values used here give the failed one. The
  // signature icon follows the same rule.
  int decrypt_icon;
  const char *decrypt_text;
  bool sign_visible;
  int sign_icon;
  const char *sign_text;
  const char *sign_time_text;
  // Follows the presence of a certificate and not the status: a broken signature with a
  // certificate still enables the button.
  bool signer_button;
};

// Lets gtest print the case by name when it fails.
void PrintTo(const GeneralCase &c, std::ostream *os) { *os << c.name; }

class GeneralPage : public ::testing::TestWithParam<GeneralCase> {};

TEST_P(GeneralPage, TextsIconsAndControls) {
  const GeneralCase &c = GetParam();
  // Zeroing matters, because fields the test does not set must read as null pointers.
  MHA_RESULT r{};
  r.StatusDecrypt = c.decrypt;
  r.StatusSign = c.sign;
  r.SignTime = c.sign_time;
  r.NameSigner = const_cast<char *>("Ivanov I.I.");
  r.CertSigner = c.signer_cert ? fake_cert(1) : nullptr;
  r = headers(r);
  const ResultSheetModel m = build_result_model(r, false);
  EXPECT_EQ(m.caption, "Message review");
  EXPECT_EQ(m.general.decrypt_visible, c.decrypt_visible);
  EXPECT_EQ(m.general.encrypter_edit_visible, c.encrypter_edit_visible);
  // These two controls stay hidden whatever the case, so they have no column in the table.
  EXPECT_FALSE(m.general.encrypter_label_visible);
  EXPECT_FALSE(m.general.encrypter_button_visible);
  EXPECT_EQ(m.general.decrypt_icon, c.decrypt_icon);
  EXPECT_EQ(m.general.decrypt_text, c.decrypt_text);
  EXPECT_EQ(m.general.sign_visible, c.sign_visible);
  EXPECT_EQ(m.general.sign_icon, c.sign_icon);
  EXPECT_EQ(m.general.sign_text, c.sign_text);
  EXPECT_EQ(m.general.sign_time, c.sign_time_text);
  EXPECT_EQ(m.general.signer_button_enabled, c.signer_button);
  // The input carries the signer's name in each case, but an unsigned message must not show it.
  EXPECT_EQ(m.general.signer_name, c.sign_visible ? "Ivanov I.I." : "");
  EXPECT_EQ(m.general.from, "alice@example.org");
  EXPECT_EQ(m.general.to, "bob@example.org");
  EXPECT_EQ(m.general.cc, "");  // null text shows empty
  EXPECT_EQ(m.general.subject, "Quarterly report");
  // The date header is passed on as text, without parsing. It is separate from the signing time,
  // which is formatted from a number.
  EXPECT_EQ(m.general.sent, "Thu, 17 Dec 2026 10:00:00 +0000");
}

// 1797505200 = 2026-12-17 11:00:00 UTC (a Thursday); 2240611200 = 2041-01-01 00:00:00 UTC.
INSTANTIATE_TEST_SUITE_P(
    Results, GeneralPage,
    ::testing::Values(
        GeneralCase{"plain", -1, -1, 0, false, false, false, tmrui::kIconDecrypt,
                    "Message isn't encrypted", false, tmrui::kIconSignature,
                    "Message isn't signed", "", false},
        GeneralCase{"correct", 0, 0, 1797505200, true, true, true, tmrui::kIconDecrypt, "OK",
                    true, tmrui::kIconSignature, "OK",
                    "Thursday, December 17, 2026 11:00:00 AM GMT", true},
        GeneralCase{"broken", 1, 1, 1797505200, true, true, true, tmrui::kIconDecryptFailed,
                    "Signature is invalid", true, tmrui::kIconSignatureFailed,
                    "Signature is invalid", "Thursday, December 17, 2026 11:00:00 AM GMT", true},
        GeneralCase{"no_certificate", -1, 2, 0, false, false, false, tmrui::kIconDecrypt,
                    "Message isn't encrypted", true, tmrui::kIconSignatureFailed,
                    "Certificate not found", "", false},
        GeneralCase{"bad_certificate", 0, 3, 2240611200, true, true, true, tmrui::kIconDecrypt,
                    "OK", true, tmrui::kIconSignatureFailed, "Certificate is invalid",
                    "Tuesday, January 1, 2041 12:00:00 AM GMT", true},
        GeneralCase{"unknown_status", 7, 4, -1, false, true, true, tmrui::kIconDecryptFailed, "",
                    true, tmrui::kIconSignatureFailed, "Error",
                    "Wednesday, December 31, 1969 11:59:59 PM GMT", false}),
    [](const ::testing::TestParamInfo<GeneralCase> &info) { return info.param.name; });

TEST(ResultModelRussian, StatusAndLongDateInWindows1251) {
  MHA_RESULT r{};
  r.StatusDecrypt = -1;
  r.StatusSign = 2;
  r.SignTime = 2240611200;  // 2041-01-01, past the 32-bit limit
  // Only the flag selects Russian; the input holds no text. Texts come out in Windows-1251, so the
  // expected strings are given byte by byte.
  const ResultSheetModel m = build_result_model(r, true);
  // "Результат разбора сообщения"
  EXPECT_EQ(m.caption, "\xD0\xE5\xE7\xF3\xEB\xFC\xF2\xE0\xF2 \xF0\xE0\xE7\xE1\xEE\xF0\xE0 "
                       "\xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xFF");
  // "Открытый ключ не найден"
  EXPECT_EQ(m.general.sign_text, "\xCE\xF2\xEA\xF0\xFB\xF2\xFB\xE9 \xEA\xEB\xFE\xF7 \xED\xE5 "
                                 "\xED\xE0\xE9\xE4\xE5\xED");
  // "Сообщение не зашифровано"
  EXPECT_EQ(m.general.decrypt_text, "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xED\xE5 "
                                    "\xE7\xE0\xF8\xE8\xF4\xF0\xEE\xE2\xE0\xED\xEE");
  // "1 января 2041 г. 0:00:00 GMT"
  EXPECT_EQ(m.general.sign_time, "1 \xFF\xED\xE2\xE0\xF0\xFF 2041 \xE3. 0:00:00 GMT");
}

TEST(DetailsPage, SeveralSignersGiveRowsInListOrder) {
  // Declared from last to first, because each node needs the address of its successor. They live
  // on the stack and must outlast the call that walks the list.
  MHA_ATTACH_SIGNER third{3, nullptr, nullptr, nullptr};
  MHA_ATTACH_SIGNER second{1, const_cast<char *>("Petrov"), fake_cert(2), &third};
  MHA_ATTACH_SIGNER first{0, const_cast<char *>("Ivanov"), fake_cert(1), &second};
  MHA_RESULT r{};
  r.StatusDecrypt = r.StatusSign = -1;
  r.AttachmentSigners = &first;
  r.Report = const_cast<char *>("line 1\r\nline 2\r\n");
  // The details are moved out of the temporary model, so they stay usable after it is gone.
  const auto d = build_result_model(r, false).details;
  EXPECT_TRUE(d.list_visible);
  EXPECT_EQ(d.list_label, "Attachments signers list:");
  ASSERT_EQ(d.rows.size(), 3u);
  EXPECT_EQ(d.rows[0].status_text, "OK");
  EXPECT_EQ(d.rows[0].icon, tmrui::kIconCorrect);
  EXPECT_EQ(d.rows[0].name, "Ivanov");
  EXPECT_EQ(d.rows[1].status_text, "Signature is invalid");
  EXPECT_EQ(d.rows[1].icon, tmrui::kIconFailed);
  // The row keeps the signer's certificate pointer unchanged, which is what the button later
  // relies on.
  EXPECT_EQ(d.rows[1].cert, fake_cert(2));
  EXPECT_EQ(d.rows[2].status_text, "Certificate is invalid");
  // The third signer has no name and shows as empty; the row itself is kept.
  EXPECT_EQ(d.rows[2].name, "");
  EXPECT_EQ(d.report, "line 1\r\nline 2\r\n");
  // Button 1018 follows the selected row's certificate.
  EXPECT_TRUE(tmrui::attachment_button_enabled(d, 0));
  EXPECT_TRUE(tmrui::attachment_button_enabled(d, 1));
  // Row 2 has a null certificate. The next two calls pass an index before the first row, as with
  // no selection, and one just past the last; neither may reach into the rows.
  EXPECT_FALSE(tmrui::attachment_button_enabled(d, 2));
  EXPECT_FALSE(tmrui::attachment_button_enabled(d, -1));
  EXPECT_FALSE(tmrui::attachment_button_enabled(d, 3));
}

TEST(DetailsPage, NoSignersHidesTheList) {
  MHA_RESULT r{};
  r.StatusDecrypt = 0;
  r.StatusSign = 0;
  const auto d = build_result_model(r, false).details;
  EXPECT_FALSE(d.list_visible);
  // With no signers the same label field carries a message in place of the list's heading.
  EXPECT_EQ(d.list_label, "Signed attachment is absent");
  EXPECT_TRUE(d.rows.empty());
  EXPECT_EQ(d.report, "");
}

TEST(DetailsPage, LoopedSignerChainIsCut) {
  MHA_ATTACH_SIGNER loop{0, const_cast<char *>("x"), nullptr, nullptr};
  // The node follows itself, so a walk that only stops at null would never end.
  loop.Next = &loop;
  MHA_RESULT r{};
  r.StatusDecrypt = r.StatusSign = -1;
  r.AttachmentSigners = &loop;
  // The walk stops after 10000 rows, and the rows read so far are kept and not thrown away.
  EXPECT_EQ(build_result_model(r, false).details.rows.size(), 10000u);
}

TEST(DescribeResult, NamesTheShownFields) {
  MHA_RESULT r{};
  r.StatusDecrypt = -1;
  r.StatusSign = 0;
  r.NameSigner = const_cast<char *>("Ivanov");
  r = headers(r);
  // Works on the finished model and not on the raw result, so the description repeats the texts
  // the sheet shows. The flag here sets the language of the labels, apart from the one given to
  // the model.
  const std::string text = tmrui::describe_result(build_result_model(r, false), false);
  EXPECT_NE(text.find("Decrypt result: Message isn't encrypted"), std::string::npos) << text;
  EXPECT_NE(text.find("Signed by: Ivanov"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: Quarterly report"), std::string::npos) << text;
  EXPECT_NE(text.find("Signed attachment is absent"), std::string::npos) << text;
}

}  // namespace
