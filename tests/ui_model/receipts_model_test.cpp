// Receipt-table buffers, sound and damaged, read into rows or refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/receipts_model.h"
#include "model/result_model.h"

namespace {

using tmrui::parse_receipts;
using tmrui::ReceiptsModel;
using tmrui::ReceiptsParse;

// Packs receipt entries into the byte layout the parser reads, then checks the rows and totals or
// the reason for a refusal. An entry is a head followed by three texts whose lengths stand in that
// head, so the parser finds the next entry only by adding up lengths it must first check. The
// damage cases start from one sound two-entry buffer and spoil a single aspect: the count, the
// size, a length or a terminator. A refusal must leave the output model as it was.
struct Entry {
  std::string name, address, type;
  uint32_t rtype, result;
  int64_t sign_time;
};

// Packs entries as the gateway does: unaligned heads, texts with their NULs.
std::vector<unsigned char> pack(const std::vector<Entry> &entries) {
  std::vector<unsigned char> out;
  for (const Entry &e : entries) {
    RecipTableEntry head{};
    // The lengths count the NUL as well, so an empty text has length 1 and a length of 0 is never
    // valid.
    head.len1 = static_cast<DWORD>(e.name.size() + 1);
    head.len2 = static_cast<DWORD>(e.address.size() + 1);
    head.len3 = static_cast<DWORD>(e.type.size() + 1);
    head.rtype = e.rtype;
    head.result = e.result;
    head.SignTime = e.sign_time;
    // Kept as an offset, because the resize may move the buffer and would make a pointer stale.
    const size_t at = out.size();
    out.resize(at + RECIP_TABLE_ENTRY_HEAD);
    // An entry starts wherever the previous texts ended, so it may be unaligned. Copying bytes
    // avoids writing through a misaligned pointer.
    std::memcpy(out.data() + at, &head, RECIP_TABLE_ENTRY_HEAD);
    // The texts must follow in the order of len1, len2 and len3, since nothing else tells them
    // apart.
    for (const std::string *s : {&e.name, &e.address, &e.type}) {
      out.insert(out.end(), s->begin(), s->end());
      out.push_back('\0');
    }
  }
  return out;
}

// Overwrites one length in a packed head. The three lengths are its first 4-byte fields, so which
// 0, 1 or 2 selects byte 0, 4 or 8 of the entry.
void set_len(std::vector<unsigned char> *buffer, size_t entry_offset, int which, uint32_t value) {
  std::memcpy(buffer->data() + entry_offset + 4 * which, &value, 4);
}

TEST(Receipts, RowsAndCounts) {
  // 4102444800 = 2100-01-01 00:00:00 UTC, far past 2038.
  const auto buffer = pack({{"Ivanov", "ivanov@example.org", "SMTP", 0, 2, 1797505200},
                            {"Shared", "shared@example.org", "EX", 1, 2, 0},
                            {"Petrov", "petrov@example.org", "SMTP", 0, 1, 4102444800},
                            {"Sidorov", "sidorov@example.org", "SMTP", 0, 0, 0},
                            {"Odd", "odd@example.org", "X", 5, 9, 0}});
  RecipTableCounts counts{5, 1, 2};
  ReceiptsModel m;
  ASSERT_EQ(parse_receipts(&counts, buffer.data() + 0, buffer.size(), false, &m),
            ReceiptsParse::kOk);
  // Fatal, because the rows are indexed from here on.
  ASSERT_EQ(m.rows.size(), 5u);
  EXPECT_EQ(m.rows[0].name, "Ivanov");
  EXPECT_EQ(m.rows[0].icon, tmrui::kIconCorrect);
  EXPECT_EQ(m.rows[0].sign_time, "12/17/2026 11:00:00 AM GMT");
  EXPECT_EQ(m.rows[0].address, "ivanov@example.org");
  EXPECT_EQ(m.rows[0].address_type, "SMTP");
  EXPECT_EQ(m.rows[0].recipient_type, "\xCF\xEE\xEB\xFC\xE7\xEE\xE2\xE0\xF2\xE5\xEB\xFC");  // Пользователь
  EXPECT_EQ(m.rows[0].result, "OK");
  // Result 2, time 0, type 1: icon 1007, empty time, "Общая папка", "OK".
  EXPECT_EQ(m.rows[1].icon, tmrui::kIconCorrect);
  EXPECT_EQ(m.rows[1].sign_time, "");
  EXPECT_EQ(m.rows[1].recipient_type, "\xCE\xE1\xF9\xE0\xFF \xEF\xE0\xEF\xEA\xE0");  // Общая папка
  EXPECT_EQ(m.rows[1].result, "OK");
  EXPECT_EQ(m.rows[2].icon, tmrui::kIconFailed);
  // A time past 2038 does not fit into signed 32 bits, so this row fails if the value is narrowed
  // on its way to the text.
  EXPECT_EQ(m.rows[2].sign_time, "1/1/2100 12:00:00 AM GMT");
  EXPECT_EQ(m.rows[2].result, "\xCE\xF8\xE8\xE1\xEA\xE0");  // Ошибка
  EXPECT_EQ(m.rows[3].icon, tmrui::kIconNoReceipt);
  EXPECT_EQ(m.rows[3].result, "\xCE\xF2\xF1\xF3\xF2\xF1\xF2\xE2\xF3\xE5\xF2");  // Отсутствует
  EXPECT_EQ(m.rows[4].icon, tmrui::kIconNoReceipt);
  EXPECT_EQ(m.rows[4].result, "OK");  // any other result reads "OK"
  EXPECT_EQ(m.total, "5");
  // Received is errors plus successes, 1 + 2. The entries with result 0 and 9 add nothing to it.
  EXPECT_EQ(m.received, "3");
  EXPECT_EQ(m.successes, "2");
  EXPECT_EQ(m.errors, "1");
}

TEST(Receipts, RussianShortDate) {
  const auto buffer = pack({{"A", "a@b", "SMTP", 0, 2, 4102444800}});
  RecipTableCounts counts{1, 0, 1};
  ReceiptsModel m;
  ASSERT_EQ(parse_receipts(&counts, buffer.data(), buffer.size(), true, &m), ReceiptsParse::kOk);
  EXPECT_EQ(m.rows[0].sign_time, "01.01.2100 0:00:00 GMT");
}

TEST(Receipts, EmptyTableGivesZeroCounts) {
  RecipTableCounts counts{0, 0, 0};
  ReceiptsModel m;
  // A null buffer is fine when the count is 0. The size_zero case below has a count of 2 and is
  // refused for the same null.
  ASSERT_EQ(parse_receipts(&counts, nullptr, 0, false, &m), ReceiptsParse::kOk);
  EXPECT_TRUE(m.rows.empty());
  // The four numbers are joined, so "0000" means that each reads "0" and none is left blank.
  EXPECT_EQ(m.total + m.received + m.successes + m.errors, "0000");
}

// One way to spoil a sound table. The function may change the bytes, the counts or the size passed
// on, and expected names the check that has to catch it.
struct Damage {
  const char *name;
  void (*spoil)(std::vector<unsigned char> *buffer, RecipTableCounts *counts, size_t *size);
  ReceiptsParse expected;
};

// Found by gtest through the argument's namespace, so a failing case is printed by name and not as
// raw bytes.
void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

class DamagedReceipts : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedReceipts, RefusedCleanly) {
  auto buffer = pack({{"Ivanov", "ivanov@example.org", "SMTP", 0, 2, 0},
                      {"Petrov", "petrov@example.org", "SMTP", 0, 1, 0}});
  RecipTableCounts counts{2, 1, 1};
  size_t size = buffer.size();
  // The size may only be lowered, because the copy below takes that many bytes from the buffer.
  GetParam().spoil(&buffer, &counts, &size);
  // The reader may only touch size bytes: copy them to an exact heap block so that a read
  // past the end is caught by the address sanitizer as well.
  std::vector<unsigned char> exact(buffer.begin(), buffer.begin() + static_cast<long>(size));
  ReceiptsModel m;
  // A marker that shows whether a refused table has written to the model.
  m.total = "untouched";
  // An empty vector may give a null or a non-null pointer, so null is passed explicitly to make
  // the size_zero case definite.
  EXPECT_EQ(parse_receipts(&counts, exact.empty() ? nullptr : exact.data(), size, false, &m),
            GetParam().expected);
  EXPECT_EQ(m.total, "untouched");
  EXPECT_TRUE(m.rows.empty());
}

const size_t kSecond = RECIP_TABLE_ENTRY_HEAD + 7 + 19 + 5;  // offset of the second entry

// Cutting 10 bytes into the second head fails as a short head, while dropping the last byte leaves
// the heads whole and fails on a length. For name_without_nul, offset 6 after the head is the NUL
// of "Ivanov". With shifted_lengths the first text is taken as "Iva", whose last byte is not a
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Buffers, DamagedReceipts,
    ::testing::Values(
        Damage{"more_entries_than_buffer",
               [](auto *, RecipTableCounts *c, size_t *) { c->total = 3; },
               ReceiptsParse::kTruncatedHead},
        Damage{"size_cuts_second_head",
               [](auto *, RecipTableCounts *, size_t *s) { *s = kSecond + 10; },
               ReceiptsParse::kTruncatedHead},
        Damage{"size_cuts_texts", [](auto *, RecipTableCounts *, size_t *s) { *s -= 1; },
               ReceiptsParse::kBadLength},
        Damage{"size_zero", [](auto *, RecipTableCounts *, size_t *s) { *s = 0; },
               ReceiptsParse::kNoBuffer},
        Damage{"huge_length",
               [](auto *b, RecipTableCounts *, size_t *) { set_len(b, 0, 1, 0xFFFFFFF0u); },
               ReceiptsParse::kBadLength},
        Damage{"lengths_wrap_32_bits",
               [](auto *b, RecipTableCounts *, size_t *) {
                 // The three lengths add up to 0x10000001F. Cut to 32 bits that is 0x1F, or 31,
                 // exactly the true size of the texts (7 + 19 + 5), so a check on a 32-bit sum
                 // would let them pass.
                 set_len(b, 0, 0, 0x80000000u);
                 set_len(b, 0, 1, 0x80000000u);
                 set_len(b, 0, 2, 0x1Fu);
               },
               ReceiptsParse::kBadLength},
        Damage{"zero_length_text",
               [](auto *b, RecipTableCounts *, size_t *) { set_len(b, kSecond, 2, 0); },
               ReceiptsParse::kBadLength},
        Damage{"name_without_nul",
               [](auto *b, RecipTableCounts *, size_t *) {
                 (*b)[RECIP_TABLE_ENTRY_HEAD + 6] = 'x';
               },
               ReceiptsParse::kUnterminated},
        Damage{"shifted_lengths",
               [](auto *b, RecipTableCounts *, size_t *) { set_len(b, 0, 0, 3); },
               ReceiptsParse::kUnterminated}),
    [](const ::testing::TestParamInfo<Damage> &info) { return info.param.name; });

TEST(DamagedReceiptsExtra, NullCounts) {
  ReceiptsModel m;
  // Missing counts are reported before the buffer matters: one byte could not hold an entry, yet
  // the answer is kNoCounts.
  EXPECT_EQ(parse_receipts(nullptr, "x", 1, false, &m), ReceiptsParse::kNoCounts);
}

TEST(ReceiptColumns, SharesOfTheListWidth) {
  // The shares are 24, 12, 7, 40, 10 and 18 percent, each rounded down: for 99 pixels the first is
  // 23.76 and becomes 23. They add up to 111 percent, so the columns take 777 pixels in a list of
  // 700.
  EXPECT_EQ(tmrui::receipt_column_widths(700), (std::vector<int>{168, 84, 49, 280, 70, 126}));
  EXPECT_EQ(tmrui::receipt_column_widths(99), (std::vector<int>{23, 11, 6, 39, 9, 17}));
}

}  // namespace
