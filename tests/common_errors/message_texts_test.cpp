// Texts recorded for pushed codes: table rows in both languages, Windows codes, codes with
// no row, and the format handling around them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "errors_test_support.h"
#include "message_table.h"

namespace {

using zcom_test::cp1251;
using zcom_test::Language;
using zcom_test::stack_copy;

// Pushes error codes and compares the recorded text, in English and in Russian, with what the
// message table or the system should give. Each TextCase pairs a push with its two expected texts;
// the fixture's tests run these pushes, then probe codes without a row, the size of each block,
// the one empty row and the cutting of long texts. Two further tests call the format rewriting and
// the system message lookup directly, without the stacks. The fixture clears both stacks around
// each of its tests, since the checks compare whole stacks.
struct TextCase {
  // This is the code expected in the recorded entry; the lambda repeats it as a literal, so a
  // changed row needs both edited.
  uint32_t code;
  // A callable is stored because the argument lists differ in number and type from row to row. The
  // flags choose the target: 1 for the first stack, 2 for the second, 3 for both.
  std::function<ResultCode(int flags)> push;
  const char *english;
  const char *russian;  // UTF-8 here; the stacks hold windows-1251
};

// A sample of rows from most facilities, with every kind of conversion the table uses.
std::vector<TextCase> table_cases() {
  return {
      {0xE0640002u,
       [](int f) { return ZMSTACK_Write(f, 0xE0640002u, 0x80070002u, "fopen", "main"); },
       "Error 0x80070002 in function fopen. Calling function: main.",
       "Ошибка 0x80070002 в функции fopen. Вызывающая функция: main."},
      {0xE0660006u, [](int f) { return ZMSTACK_Write(f, 0xE0660006u); },
       "Buffer size is insufficient", "Недостаточный размер буфера"},
      {0xE0660007u, [](int f) { return ZMSTACK_Write(f, 0xE0660007u, 3, "Port", "Init", 1); },
       "Unsuitable type 3 for key 'Port' in section 'Init'(type 1)",
       "Неподходящий тип 3 для ключа 'Port' из секции 'Init' (тип 1)"},
      {0xE0660009u, [](int f) { return ZMSTACK_Write(f, 0xE0660009u, 'G', 'z'); },
       "Gz is nonhexadecimal value", "Gz это не шестнадцатеричное выражение"},
      {0xE0660010u, [](int f) { return ZMSTACK_Write(f, 0xE0660010u, 7); },
       "Bad format in the line 7 of config file (no '=')",
       "Неправильный формат конфигурационного файла. Строка №7 (нет '=')"},
      {0xE0650004u, [](int f) { return ZMSTACK_Write(f, 0xE0650004u, 4096u); },
       "Not ehough memory (4096)", "Нехватка памяти (4096)"},
      {0xE0670002u, [](int f) { return ZMSTACK_Write(f, 0xE0670002u, 0x8007013Du, 0x1234u); },
       "Function FormatMessage() returned error 0x8007013D while processing error code 0x1234",
       "Функция FormatMessage() вернула ошибку 0x8007013D при обработке кода ошибки 0x1234"},
      {0xE0680001u, [](int f) { return ZMSTACK_Write(f, 0xE0680001u); }, "Can't format message",
       "Сообщение не форматируется"},
      {0xE0690003u, [](int f) { return ZMSTACK_Write(f, 0xE0690003u, "127.0.0.1", 143, 10048); },
       "Could not bind() to interface 127.0.0.1, port 143. Error: 10048",
       "Не удалось выполнить bind() к интерфейсу 127.0.0.1, порт 143. Ошибка: 10048"},
      // Stored as %lX and %ld: 32-bit values must print as such on a 64-bit system.
      {0xE06A0001u, [](int f) { return ZMSTACK_Write(f, 0xE06A0001u, 0xE0660006u); },
       "Server returned this error: E0660006", "Сервер вернул следующую ошибку: E0660006"},
      {0xE06B0005u, [](int f) { return ZMSTACK_Write(f, 0xE06B0005u, -1); },
       "Message size exceeded the acceptable limit -1 Mb",
       "Размер сообщения превысил допустимый предел -1 Mb"},
      {0xE0730005u, [](int f) { return ZMSTACK_Write(f, 0xE0730005u, 10); },
       "Message size exceeded the acceptable limit 10 Mb",
       "Размер сообщения превысил допустимый предел 10 Mb"},
      {0xE06C0003u, [](int f) { return ZMSTACK_Write(f, 0xE06C0003u); }, "Connection problems",
       "Проблемы с соединением"},
      {0xE06E0014u, [](int f) { return ZMSTACK_Write(f, 0xE06E0014u, "Alice", "Bob"); },
       "Signature and certificate contain different names: Alice and Bob",
       "Ошибка сравнения имен из подписи Alice и из сертификата Bob"},
      {0xE06E0016u, [](int f) { return ZMSTACK_Write(f, 0xE06E0016u, 100, 99); },
       "S/MIME signed message integrity check failure. X-Signature-Length = 100; decode "
       "length = 99.",
       "Ошибка целостности подписанного SMIME сообщения. Параметр X-Signature-Lenght равен "
       "(100), а длина подписи multipart/signed равна (99)."},
      {0xE06E0019u, [](int f) { return ZMSTACK_Write(f, 0xE06E0019u); },
       "Error no recipient for encryption ",
       "Ошибка зашифрования: не заданы получатели шифрованного сообщения."},
      {0xE06F0003u, [](int f) { return ZMSTACK_Write(f, 0xE06F0003u); }, "Bad grouping period",
       "Неподходящее значение группировки архива"},
      {0xE0740001u, [](int f) { return ZMSTACK_Write(f, 0xE0740001u); }, "Command line is too long",
       "Слишком длинная командная строка"},
      // Information and warning severities use the same rows and count as success.
      {0x20640005u, [](int f) { return ZMSTACK_Write(f, 0x20640005u, "Gateway started"); },
       "Gateway started", "Gateway started"},
      {0x60650002u, [](int f) { return ZMSTACK_Write(f, 0x60650002u); },
       "Attempt to allocate null size memory block",
       "Попытка выделения блока памяти нулевого размера"},
      {0xE0650002u, [](int f) { return ZMSTACK_Write(f, 0xE0650002u); },
       "Attempt to allocate null size memory block",
       "Попытка выделения блока памяти нулевого размера"},
      {0x20690000u, [](int f) { return ZMSTACK_Write(f, 0x20690000u); },
       "The operation completed successfully", "Операция завершилась успешно"},
      // Windows codes: the system's text as it stands, its final CR LF ending in one blank.
      {0x80070005u, [](int f) { return ZMSTACK_Write(f, 0x80070005u); }, "Access is denied. ",
       "Access is denied. "},
      {5u, [](int f) { return ZMSTACK_Write(f, 5u); }, "Access is denied. ", "Access is denied. "},
      {0x80070020u, [](int f) { return ZMSTACK_Write(f, 0x80070020u); },
       "The process cannot access the file because it is being used by another process. ",
       "The process cannot access the file because it is being used by another process. "},
      {0x80072746u, [](int f) { return ZMSTACK_Write(f, 0x80072746u); },
       "An existing connection was forcibly closed by the remote host. ",
       "An existing connection was forcibly closed by the remote host. "},
      {0x80092004u, [](int f) { return ZMSTACK_Write(f, 0x80092004u); },
       "Cannot find object or property. ", "Cannot find object or property. "},
      // Values the system has no text for name themselves and the lookup's own failure.
      {0x8007FFFFu, [](int f) { return ZMSTACK_Write(f, 0x8007FFFFu); },
       "Function FormatMessage() returned error 0x8007013D while processing error code "
       "0x8007FFFF",
       "Функция FormatMessage() вернула ошибку 0x8007013D при обработке кода ошибки 0x8007FFFF"},
      {0x12345678u, [](int f) { return ZMSTACK_Write(f, 0x12345678u, "ignored"); },
       "Function FormatMessage() returned error 0x8007013D while processing error code "
       "0x12345678",
       "Функция FormatMessage() вернула ошибку 0x8007013D при обработке кода ошибки 0x12345678"},
  };
}

class MessageTexts : public ::testing::Test {
 protected:
  // Entries left by an earlier test on this thread would break the comparisons of whole stacks, so
  // each test starts from empty ones.
  void SetUp() override { ZMSTACK_Clear(3); }
  void TearDown() override { ZMSTACK_Clear(3); }
};

TEST_F(MessageTexts, PushedCodesRecordTheirRowInTheUsersLanguage) {
  for (bool russian : {false, true}) {
    Language language(russian);
    for (const TextCase &c : table_cases()) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.code << (russian ? " ru" : " en"));
      // Success here means that an entry was stored, whatever the severity of the code. Even
      // 0x8007FFFF, which has no system text, returns 0 and records the substitute message under
      // its own code.
      ASSERT_EQ(c.push(3), 0u);
      // The source literals are UTF-8, so the Russian text is converted before it is compared byte
      // by byte; the English text is used as it stands.
      std::string expected = russian ? cp1251(c.russian) : std::string(c.english);
      // Both stacks format from the same arguments (each from its own copy of them).
      EXPECT_EQ(stack_copy(1), (std::vector<zcom_test::Entry>{{c.code, expected}}));
      EXPECT_EQ(stack_copy(2), (std::vector<zcom_test::Entry>{{c.code, expected}}));
      // Without this the next row would find two entries where exactly one is expected.
      ZMSTACK_Clear(3);
    }
  }
}

TEST_F(MessageTexts, CodesWithoutARowRecordNothing) {
  Language language(false);
  // This entry is the witness: each refused push below must leave it alone on both stacks, neither
  // adding to it nor replacing it.
  ASSERT_EQ(ZMSTACK_Write(3, 0xE0640009u, "kept"), 0u);
  const struct {
    uint32_t code;
    // Two refusals are told apart: 0xE0670001 when the table has no row for the code, and
    // 0xE0640001 when the row exists but its text is empty.
    ResultCode expected;
  } cases[] = {
      {0xE0630001u, 0xE0670001u},  // facility 99
      {0xE0760001u, 0xE0670001u},  // facility 118
      {0xE064000Cu, 0xE0670001u},  // one past the last row of 100
      {0xE069000Fu, 0xE0670001u},  // ... of 105
      {0xE06E0034u, 0xE0670001u},  // ... of 110
      {0xE0020013u, 0xE0670001u},  // the gateway's own codes have no block
      {0xE0020014u, 0xE0670001u}, {0xE0030001u, 0xE0670001u},
      {0xE06E0033u, 0xE0640001u},  // the empty row of 110
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code);
    // The same two strings go with every code, since a refused code never gets as far as recording
    // them.
    EXPECT_EQ(ZMSTACK_Write(3, c.code, "x", "y"), c.expected);
  }
  // The row exists here and takes its text from the argument, so it is the formatted result that
  // is empty; the refusal is the same as for the empty row.
  EXPECT_EQ(ZMSTACK_Write(3, 0xE0640009u, ""), 0xE0640001u);  // an empty text
  EXPECT_EQ(stack_copy(1), (std::vector<zcom_test::Entry>{{0xE0640009u, "kept"}}));
  EXPECT_EQ(stack_copy(2), (std::vector<zcom_test::Entry>{{0xE0640009u, "kept"}}));
}

TEST_F(MessageTexts, EveryBlockHasItsRowCount) {
  // The counts stand in facility order from 100 to 117, so the index plus 100 is the facility. A
  // row added to the table needs its count here and the total below changed together.
  const uint32_t counts[18] = {12, 5, 21, 3, 6, 15, 24, 9, 9, 11, 52, 4, 2, 58, 83, 11, 18, 2};
  uint32_t total = 0;
  char text[zcom::kMessageBufferSize];
  zcom::TextKind kind;
  for (uint32_t i = 0; i < 18; ++i) {
    // The facility sits above the low 16 bits: index 10 gives 110, or 0x6E, and the base
    // 0xE06E0000. The low bits stay zero, so a row number can be joined with a plain OR.
    uint32_t base = 0xE0000000u | ((100 + i) << 16);
    SCOPED_TRACE(100 + i);
    // Rows count from zero, so the last one is count - 1. For facility 110 that is 51, or 0x33,
    // the empty row: the lookup itself succeeds there, and only a push refuses the empty text.
    EXPECT_EQ(zcom::LookupMessageText(base | (counts[i] - 1), 0, text, sizeof text, &kind), 0u);
    // The first number past the end must be refused, which together with the check above pins the
    // count exactly.
    EXPECT_EQ(zcom::LookupMessageText(base | counts[i], 0, text, sizeof text, &kind), 0xE0670001u);
    for (int lang : {0, 1}) {
      // Row 0 holds the same success text in every block, so one pair of expected strings serves
      // all 18.
      ASSERT_EQ(zcom::LookupMessageText(base, lang, text, sizeof text, &kind), 0u);
      EXPECT_EQ(text, lang == 0 ? std::string("The operation completed successfully")
                                : cp1251("Операция завершилась успешно"));
    }
    total += counts[i];
  }
  EXPECT_EQ(total, 345u);
}

TEST_F(MessageTexts, OnlyTheEmptyRowIsEmpty) {
  for (uint32_t i = 0; i < zcom::kFacilityBlocks; ++i) {
    const zcom::MessageBlock &block = zcom::kMessageBlocks[i];
    for (uint32_t n = 0; n < block.count; ++n) {
      // Index 10 is facility 110 and 0x33 is its row 51. Comparing with a flag checks both
      // directions: this row must be empty in both languages, and no other row may be.
      bool empty_row = i == 10 && n == 0x33;
      SCOPED_TRACE(::testing::Message() << 100 + i << " row " << n);
      EXPECT_EQ(block.rows[n].english[0] == '\0', empty_row);
      EXPECT_EQ(block.rows[n].russian[0] == '\0', empty_row);
    }
  }
}

TEST_F(MessageTexts, LongTextsAreCutToFitNotDropped) {
  Language language(true);
  // 5000 characters are more than an entry keeps, so both pushes below have to be cut; each must
  // still return 0.
  std::string long_text(5000, 'a');
  ASSERT_EQ(ZMSTACK_Write(3, 0xE0640009u, long_text.c_str()), 0u);
  // This goes to the first stack only, which therefore ends with two entries while the second
  // keeps one.
  ASSERT_EQ(ZMSTACK_Write(1, 0xE0640002u, 0x80070005u, long_text.c_str(), "main"), 0u);
  auto log = stack_copy(1);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].text, std::string(4095, 'a'));
  std::string prefix = cp1251("Ошибка 0x80070005 в функции ");
  EXPECT_EQ(log[1].text.size(), 4095u);
  // In windows-1251 each Cyrillic letter is one byte, so the prefix takes 28 bytes and 4067
  // letters follow it; in UTF-8 it would take 42. The calling function at the end of the row is
  // what gets lost.
  EXPECT_EQ(log[1].text, prefix + std::string(4095 - prefix.size(), 'a'));
  EXPECT_EQ(stack_copy(2)[0].text.size(), 4095u);
}

// A single l before d, i, u, o, x or X is dropped while flags and widths stay, so %08lX becomes
// %08X. Doubled percent signs, %lld, %ls, %lf and an unfinished %l must come through unchanged.
TEST(MessageFormats, LongIntegerConversionsBecome32Bit) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"Server returned this error: %lX", "Server returned this error: %X"},
      {"limit %ld Mb", "limit %d Mb"},
      {"%lu %li %lo %lx", "%u %i %o %x"},
      {"%08lX|%-5ld|%+ld", "%08X|%-5d|%+d"},
      {"100%% %ld", "100%% %d"},
      {"%%ld stays", "%%ld stays"},
      {"%s %c%c %d %u %X", "%s %c%c %d %u %X"},
      {"%lld %ls %lf", "%lld %ls %lf"},
      {"trailing %l", "trailing %l"},
  };
  for (const auto &c : cases) {
    std::string text = c.in;
    // The text is rewritten in place, which needs a writable copy of the literal. The string
    // object keeps its old size: "limit %ld Mb" has 12 characters and its result 11, so the
    // comparison must stop at the terminator and not use size().
    zcom::make_formats_32bit(text.data());
    EXPECT_STREQ(text.c_str(), c.out) << c.in;
  }
}

TEST(SystemMessages, FinalLineFeedGoesAndOtherBreaksBecomeBlanks) {
  char out[zcom::kMessageBufferSize];
  ASSERT_EQ(zcom::FormatSystemMessage(0x80070002u, out, sizeof out), 0u);
  EXPECT_STREQ(out, "The system cannot find the file specified. ");
  // A value the system has no text for returns the lookup's own failure code, the same one the
  // substitute message names in the table cases above.
  EXPECT_EQ(zcom::FormatSystemMessage(0x8007FFFEu, out, sizeof out), 0x8007013Du);
  // Every error number the errno mapping produces has a text.
  for (uint32_t e : {2u,     3u,     4u,     5u,     6u,     8u,     14u,    17u,    31u,   32u,
                     80u,    87u,    109u,   112u,   145u,   170u,   183u,   206u,   1117u, 10004u,
                     10048u, 10049u, 10051u, 10053u, 10054u, 10057u, 10060u, 10061u, 10065u}) {
    // Both spellings of an error must resolve, for example 0x80070002 and plain 2.
    EXPECT_EQ(zcom::FormatSystemMessage(0x80070000u + e, out, sizeof out), 0u) << e;
    EXPECT_EQ(zcom::FormatSystemMessage(e, out, sizeof out), 0u) << e;
    // The second call has overwritten the buffer, so the checks from here on look at the text
    // found for the plain number.
    size_t n = std::strlen(out);
    EXPECT_GT(n, 1u);
    // The closing line break must have become exactly this blank, and the next check proves that
    // no CR or LF is left anywhere in the text.
    EXPECT_EQ(out[n - 1], ' ') << e;
    EXPECT_EQ(std::string(out).find_first_of("\r\n"), std::string::npos) << e;
  }
}

}  // namespace
