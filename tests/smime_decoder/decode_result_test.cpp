// The result record and the verification report: record lifecycle, every block's exact
// windows-1251 text and the attachment signer list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decode_result.h"
#include "decoder_state.h"
#include "tmrsmime.h"
#include "text_codings.h"
#include "verify_report.h"

using namespace smime;

namespace {

// windows-1251 of a UTF-8 Russian text (only the letters the report uses).
std::string cp(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    // A two-byte sequence carries 5 bits in its first byte and 6 in its second. For Н the bytes D0
    // 9D give (0x10 << 6) | 0x1D = 0x41D. The text has to be well-formed with no longer sequences,
    // because the second byte is read without a check and i always moves by two.
    unsigned code = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
    i += 2;
    // The letters А to я lie in one unbroken run in both encodings, so a fixed shift maps them:
    // 0x41D becomes 0xC0 + 0x0D = 0xCD. Ё and ё lie outside that run and need their own cases. Any
    // other letter turns into a question mark, which shows up as a mismatch in the comparison.
    if (code >= 0x410 && code <= 0x44F) out += char(0xC0 + (code - 0x410));
    else if (code == 0x401) out += char(0xA8);
    else if (code == 0x451) out += char(0xB8);
    else out += '?';
  }
  return out;
}

// Gives each test its own context with a new, open result record, so report text from one test
// cannot reach another. A failed ASSERT in SetUp keeps the test body from running.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MHA_create_context(&ctx), 0);
    ASSERT_EQ(create_result(ctx), 0);
  }
  void TearDown() override { MHA_close_context(ctx); }
  // Closes the report and returns its text, or an empty string when there is no record or no text.
  // Closing ends writing, so a test calls this after its last report call. The record stays with
  // the context.
  std::string finish() {
    EXPECT_EQ(close_result(ctx), 0);
    MHA_RESULT *r = held_result(ctx);
    return r != nullptr && r->Report != nullptr ? r->Report : "";
  }
  MHA_CTX *ctx = nullptr;
};

}  // namespace

TEST_F(ReportTest, NewRecordIsUnsignedAndUnencrypted) {
  MHA_RESULT *r = held_result(ctx);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->StatusDecrypt, MHA_NOT_SIGNED);
  EXPECT_EQ(r->StatusSign, MHA_NOT_SIGNED);
  EXPECT_EQ(r->AttachmentSigners, nullptr);
  // A second create releases the first record and starts an empty report.
  ASSERT_EQ(write_report(ctx, "old"), 0);
  ASSERT_EQ(create_result(ctx), 0);
  EXPECT_EQ(finish(), "");
  // The report is closed: further writes fail.
  EXPECT_EQ(write_report(ctx, "late"), -1);
  // Taking the record moves it out of the context, which then holds none. From here the test owns
  // it and has to free it itself.
  MHA_RESULT *taken = take_result(ctx);
  EXPECT_EQ(held_result(ctx), nullptr);
  MHA_result_free(ctx, taken);
}

// The blocks have to come out in call order, each closed by an empty line, while the hash is a
// single line of its own. The share is packed size over full size, 250 * 100 / 1000 = 25. The time
// 1577956272 is 1577836800 (1 January 2020) plus one day and 33072 seconds, which is 09:11:12 on 2
// January.
TEST_F(ReportTest, OuterBlocksInOrder) {
  ASSERT_EQ(report_decryption(ctx, nullptr, "CN=Alice"), 0);
  ASSERT_EQ(report_decompression(ctx, 250, 1000), 0);
  ASSERT_EQ(report_message_hash(ctx, "0A 1B"), 0);
  ASSERT_EQ(report_message_signature(ctx, "CN=Bob", 1577956272, 0), 0);
  std::string expect = cp(
      "[[[--- Начало расшифрования сообщения ---\r\n"
      "Имя получателя: CN=Alice\r\n"
      "Статус расшифрования сообщения: УСПЕШНО\r\n"
      "--- Конец расшифрования сообщения ---]]]\r\n\r\n"
      "[[[--- Начало распаковки сообщения ---\r\n"
      "Статус распаковки сообщения: УСПЕШНО\r\n"
      "Процент сжатия: 25 %\r\n"
      "--- Конец распаковки сообщения ---]]]\r\n\r\n"
      "Хэш-функция сообщения: 0A 1B\r\n"
      "[[[--- Начало проверки подписи сообщения ---\r\n"
      "Имя подписавшего сообщение: CN=Bob\r\n"
      "Время выполнения подписи: Thu, 2 Jan 2020 09:11:12 GMT\r\n"
      "Статус проверки подписи сообщения: УСПЕШНО\r\n"
      "--- Конец проверки подписи сообщения ---]]]\r\n\r\n");
  EXPECT_EQ(finish(), expect);
}

// Each status from 1 to 5 selects its own closing line, with 4 and 5 sharing one text. The blocks
// carry no time line, unlike the block for status 0 in the test above.
TEST_F(ReportTest, SignatureStatusLinesAndNoTimeWhenNotCorrect) {
  const char *tails[] = {"ПОДПИСЬ НЕ ВЕРНА", "НЕ НАЙДЕН СЕРТИФИКАТ ПОДПИСАВШЕГО",
                         "ОШИБКА ПРОВЕРКИ СЕРТИФИКАТА ПОДПИСАВШЕГО", "ОШИБКА ПРОВЕРКИ ПОДПИСИ",
                         "ОШИБКА ПРОВЕРКИ ПОДПИСИ"};
  std::string expect;
  // The expected text grows along with the report, so one comparison at the end checks all five
  // blocks and their order. Status 1 belongs to tails[0], hence the index status - 1.
  for (int status = 1; status <= 5; ++status) {
    ASSERT_EQ(report_message_signature(ctx, "S", 0, status), 0);
    expect += cp("[[[--- Начало проверки подписи сообщения ---\r\nИмя подписавшего сообщение: S\r\n"
                 "Статус проверки подписи сообщения: ") +
              cp(tails[status - 1]) +
              cp("\r\n--- Конец проверки подписи сообщения ---]]]\r\n\r\n");
  }
  EXPECT_EQ(finish(), expect);
}

// A full size of 0 would be the divisor of the percentage, so it has to be handled apart and give
// 0 instead of stopping the program.
TEST_F(ReportTest, ZeroLengthDecompressionDoesNotDivide) {
  ASSERT_EQ(report_decompression(ctx, 23, 0), 0);
  EXPECT_NE(finish().find(cp("Процент сжатия: 0 %\r\n")), std::string::npos);
}

// Feeds one object of each listed kind and checks which of them leave a line. The blind copy and
// the body leave none, although the Bcc object has a complete address. The chain holds no end of
// the main message, so the expected text has no closing line for it either.
TEST_F(ReportTest, ObjectDetails) {
  char smtp[] = "SMTP", name[] = "Alice", addr[] = "alice@test.local", subj[] = "Hi";
  std::vector<MHA_OBJECT> objs(9);
  int kinds[] = {MHD_BEGIN_MAIN_MESSAGE, MHD_FROM, MHD_TO, MHD_CC, MHD_BCC, MHD_SUBJECT,
                 MHD_BODY, MHD_BEGIN_ATTACH_MESSAGE, MHD_END_ATTACH_MESSAGE};
  // Clearing each object first leaves the fields a kind does not use at zero, so a printer that
  // read the wrong field would not meet leftover data.
  for (size_t i = 0; i < objs.size(); ++i) {
    objs[i] = MHA_OBJECT{};
    objs[i].Type = kinds[i];
  }
  objs[1].From = {smtp, name, addr};
  objs[2].To = {smtp, name, addr};
  objs[3].Cc = {smtp, name, addr};
  objs[4].Bcc = {smtp, name, addr};
  objs[5].Subject = subj;
  // The chain holds pointers into objs, so objs must not grow or be destroyed before the report is
  // printed.
  std::vector<MHA_OBJECT *> chain;
  for (auto &o : objs) chain.push_back(&o);
  MHA_OBJECT date{};
  date.Type = MHD_DATE;
  date.Date = unix_to_filetime(1577836800);  // 2020-01-01 00:00:00 UTC
  chain.push_back(&date);
  ASSERT_EQ(print_result_objects(ctx, chain), 0);
  EXPECT_EQ(finish(), cp("<<<--- Начало основного сообщения ---\r\n\r\n"
                         "Отправитель: Alice <SMTP:alice@test.local>\r\n"
                         "Получатель: Alice <SMTP:alice@test.local>\r\n"
                         "Копия: Alice <SMTP:alice@test.local>\r\n"
                         "Тема: Hi\r\n"
                         "<<<--- Начало вложенного сообщения ---\r\n\r\n"
                         "--- Конец вложенного сообщения --->>>\r\n\r\n"
                         "Дата отправления: Wed, 1 Jan 2020 00:00:00 GMT\r\n"));
}

TEST_F(ReportTest, AttachmentSignatureBlocks) {
  AttachSignLines ok;
  ok.attachment_name = "a.txt";
  ok.signer = "CN=Bob";
  ok.sign_time = 1577836800;
  ok.attachment_length = 5;
  ok.hash_text = "AA BB";
  ASSERT_EQ(report_attachment_signature(ctx, ok), 0);
  // Only the name and the outcome are set here, and the expected block has just those two lines:
  // unset signer, time, length and hash leave no empty lines behind.
  AttachSignLines missing;
  missing.attachment_name = "b.txt";
  missing.check = AttachCheck::kNotFound;
  ASSERT_EQ(report_attachment_signature(ctx, missing), 0);
  // The copy keeps the time, length and hash of the good case and loses only the signer. The
  // expected block has length and hash but no time line, although sign_time is still set.
  AttachSignLines broken = ok;
  broken.check = AttachCheck::kBroken;
  broken.signer.clear();
  ASSERT_EQ(report_attachment_signature(ctx, broken), 0);
  EXPECT_EQ(finish(),
            cp("[[[--- Начало проверки подписи вложения ---\r\n"
               "Наименование вложения: a.txt\r\n"
               "Имя подписавшего вложение: CN=Bob\r\n"
               "Время выполнения подписи: Wed, 1 Jan 2020 00:00:00 GMT\r\n"
               "Длина вложения: 5\r\n"
               "Хэш-функция вложения: AA BB\r\n"
               "Статус проверки подписи вложения: УСПЕШНО\r\n"
               "--- Конец проверки подписи вложения ---]]]\r\n\r\n"
               "[[[--- Начало проверки подписи вложения ---\r\n"
               "Наименование вложения: b.txt\r\n"
               "Статус проверки подписи вложения: НЕ НАЙДЕНО ПОДПИСАННОЕ ВЛОЖЕНИЕ\r\n"
               "--- Конец проверки подписи вложения ---]]]\r\n\r\n"
               "[[[--- Начало проверки подписи вложения ---\r\n"
               "Наименование вложения: a.txt\r\n"
               "Длина вложения: 5\r\n"
               "Хэш-функция вложения: AA BB\r\n"
               "Статус проверки подписи вложения: НАРУШЕНА ЦЕЛОСТНОСТЬ ПОДПИСАННОГО ВЛОЖЕНИЯ\r\n"
               "--- Конец проверки подписи вложения ---]]]\r\n\r\n"));
}

// Checks of one signer are merged into one node by exact name, so Bob and bob stay apart, and
// nodes keep the order of first appearance. A success gives way to a later failure (0 then 1 gives
// 1), but a failure stays as it is (2 then 1 gives 2, 1 then 0 gives 1).
TEST_F(ReportTest, AttachmentSignerKeepsFirstFailingStatus) {
  struct Case {
    std::vector<std::pair<const char *, int>> checks;
    std::vector<std::pair<std::string, int>> nodes;
  } cases[] = {
      {{{"Bob", 0}, {"Bob", 1}}, {{"Bob", 1}}},
      {{{"Bob", 1}, {"Bob", 0}}, {{"Bob", 1}}},
      {{{"Bob", 2}, {"Bob", 1}}, {{"Bob", 2}}},
      {{{"Bob", 0}, {"bob", 0}, {"Carol", 3}}, {{"Bob", 0}, {"bob", 0}, {"Carol", 3}}},
  };
  for (const Case &c : cases) {
    // A new record per case drops the signer list of the case before, which would otherwise be
    // merged into this one.
    ASSERT_EQ(create_result(ctx), 0);
    for (auto &[name, status] : c.checks) {
      PCCA_CERT cert = nullptr;
      ASSERT_EQ(add_cert_to_chain(ctx, status, name, &cert), 0);
    }
    std::vector<std::pair<std::string, int>> nodes;
    // The nodes belong to the held record and are only read here; the names are copied into
    // strings for the comparison.
    for (MHA_ATTACH_SIGNER *n = held_result(ctx)->AttachmentSigners; n; n = n->Next)
      nodes.emplace_back(n->Name, n->Status);
    EXPECT_EQ(nodes, c.nodes);
  }
}
