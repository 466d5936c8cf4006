// The receipts dialog's content: rows read from the packed receipt-table buffer, every read
// checked against the size the caller gives, and the four counts.
#ifndef TMRUI_MODEL_RECEIPTS_MODEL_H
#define TMRUI_MODEL_RECEIPTS_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tmrui.h"

namespace tmrui {

struct ReceiptRow {
  std::string name;       // column 0
  int icon = 0;           // 1007 result 2, 1008 result 1, 1023 otherwise
  std::string sign_time;  // column 1
  std::string address_type;
  std::string address;
  std::string recipient_type;
  std::string result;
};

struct ReceiptsModel {
  std::vector<ReceiptRow> rows;
  // "%ld" texts of edits 1036 (total), 1037 (received), 1038 (successes), 1039 (errors).
  std::string total, received, successes, errors;
};

enum class ReceiptsParse {
  kOk,
  kNoCounts,        // counts pointer null
  kNoBuffer,        // entries announced, buffer null
  kTruncatedHead,   // an entry's head lies past the end of the buffer
  kBadLength,       // a text length of 0, or the texts run past the end of the buffer
  kUnterminated,    // a text does not end with its NUL
};

// Reads counts.total entries from buffer[0, size). On anything but kOk *out is untouched.
ReceiptsParse parse_receipts(const RecipTableCounts *counts, const void *buffer, size_t size,
                             bool russian, ReceiptsModel *out);

// Column widths: width * share / 100 for the six columns.
std::vector<int> receipt_column_widths(int list_width);

std::string describe_receipts(const ReceiptsModel &model, bool russian);

}  // namespace tmrui

#endif
