// Receipt-table reading. Entries are packed without alignment, so each head is copied out.
#include "model/receipts_model.h"

#include <cstring>

#include "model/result_model.h"
#include "model/texts.h"
#include "model/time_text.h"

namespace tmrui {
namespace {

// Percentages of the list width, in column order. They add up to 111, so the columns together are
// wider than the list.
const int kColumnShares[6] = {24, 12, 7, 40, 10, 18};

// The length counts the closing NUL, so an empty text has length 1 and a length of 0 is an error.
// Checking the last byte first guarantees that the string constructor stops inside the given
// range.
ReceiptsParse read_text(const unsigned char *at, uint32_t length, std::string *out) {
  if (length == 0) return ReceiptsParse::kBadLength;
  if (at[length - 1] != '\0') return ReceiptsParse::kUnterminated;
  *out = std::string(reinterpret_cast<const char *>(at));  // up to the first NUL
  return ReceiptsParse::kOk;
}

// Any result other than the two known ones gets the icon for a missing receipt.
int row_icon(uint32_t result) {
  if (result == RECIP_RESULT_OK) return kIconCorrect;
  if (result == RECIP_RESULT_ERROR) return kIconFailed;
  return kIconNoReceipt;
}

const char *result_text(uint32_t result, bool ru) {
  if (result == RECIP_RESULT_NONE) return text(Text::kResultNone, ru);
  if (result == RECIP_RESULT_ERROR) return text(Text::kResultError, ru);
  return text(Text::kResultOk, ru);
}

// One entry at offset *pos; advances *pos past it.
ReceiptsParse read_entry(const unsigned char *base, size_t size, size_t *pos, bool ru,
                         ReceiptRow *row) {
  // *pos never passes size, because it moves only over entries already checked, so this
  // subtraction cannot wrap.
  if (size - *pos < RECIP_TABLE_ENTRY_HEAD) return ReceiptsParse::kTruncatedHead;
  RecipTableEntry head;
  std::memcpy(&head, base + *pos, RECIP_TABLE_ENTRY_HEAD);
  // Summed in 64 bits: in 32 bits, lengths of 0xFFFFFFFF and 2 would wrap to 1 and pass the next
  // check.
  const uint64_t texts = uint64_t{head.len1} + head.len2 + head.len3;
  // The head is known to fit by now, so the right side cannot go below zero. This one check covers
  // all three texts, which lie one after another behind the head.
  if (texts > size - *pos - RECIP_TABLE_ENTRY_HEAD) return ReceiptsParse::kBadLength;
  const unsigned char *at = base + *pos + RECIP_TABLE_ENTRY_HEAD;
  // The first failing text decides the error. The row may then be partly filled, and
  // parse_receipts drops it.
  ReceiptsParse r = read_text(at, head.len1, &row->name);
  if (r == ReceiptsParse::kOk) r = read_text(at + head.len1, head.len2, &row->address);
  if (r == ReceiptsParse::kOk) {
    r = read_text(at + head.len1 + head.len2, head.len3, &row->address_type);
  }
  if (r != ReceiptsParse::kOk) return r;
  row->icon = row_icon(head.result);
  row->sign_time = tmr_format_time(head.SignTime, kFormatShortDate | kFormatTime, ru);
  row->recipient_type = text(head.rtype == RECIP_RTYPE_SHARED_FOLDER ? Text::kSharedFolder
                                                                       : Text::kUser, ru);
  row->result = result_text(head.result, ru);
  *pos += RECIP_TABLE_ENTRY_HEAD + static_cast<size_t>(texts);
  return ReceiptsParse::kOk;
}

}  // namespace

// An entry's position is known only from the lengths of those before it, so the entries are read
// strictly in order and the first bad one ends the parse. A null buffer is accepted when the total
// is 0.
ReceiptsParse parse_receipts(const RecipTableCounts *counts, const void *buffer, size_t size,
                             bool russian, ReceiptsModel *out) {
  if (counts == nullptr) return ReceiptsParse::kNoCounts;
  if (counts->total > 0 && buffer == nullptr) return ReceiptsParse::kNoBuffer;
  // Filled locally and moved to *out only after the last entry, which keeps *out untouched on
  // failure.
  ReceiptsModel model;
  const auto *base = static_cast<const unsigned char *>(buffer);
  size_t pos = 0;
  for (DWORD i = 0; i < counts->total; ++i) {
    ReceiptRow row;
    const ReceiptsParse r = read_entry(base, size, &pos, russian, &row);
    if (r != ReceiptsParse::kOk) return r;
    model.rows.push_back(std::move(row));
  }
  model.total = std::to_string(static_cast<long>(counts->total));
  // Both outcomes count as received: 2 errors and 5 successes give "7". The figures come from the
  // counts, not from the rows.
  model.received = std::to_string(static_cast<long>(counts->errors) + counts->successes);
  model.successes = std::to_string(static_cast<long>(counts->successes));
  model.errors = std::to_string(static_cast<long>(counts->errors));
  *out = std::move(model);
  return ReceiptsParse::kOk;
}

std::vector<int> receipt_column_widths(int list_width) {
  std::vector<int> widths;
  // Multiplying before dividing matters, as share / 100 alone would be 0 in integers. The result
  // rounds down: a width of 333 gives 79 for the share of 24.
  for (int share : kColumnShares) widths.push_back(list_width * share / 100);
  return widths;
}

// Text form of the dialog: title, the four counts, then one line per row with its fields parted by
// semicolons.
std::string describe_receipts(const ReceiptsModel &m, bool ru) {
  std::string out = text(Text::kReceiptsTitle, ru);
  out += "\r\n";
  out += std::string(text(Text::kTotalRecipients, ru)) + " " + m.total + "\r\n";
  out += std::string(text(Text::kReceiptsReceived, ru)) + " " + m.received + "\r\n";
  out += std::string(text(Text::kSuccessReceipts, ru)) + " " + m.successes + "\r\n";
  out += std::string(text(Text::kErrorReceipts, ru)) + " " + m.errors + "\r\n";
  for (const ReceiptRow &row : m.rows) {
    out += row.name + "; " + row.sign_time + "; " + row.address_type + "; " + row.address +
           "; " + row.recipient_type + "; " + row.result + "\r\n";
  }
  return out;
}

}  // namespace tmrui
