/*
 * Moves the subject prefix and four numbers between [Init] and the texts of the page's edits. Load
 * fills the edits and remembers the texts and which values came from a default; Save compares with
 * that memory, puts the differing values into the file object and writes it once. Load and Save
 * take keys, defaults and limits from the same kFields table. Load has to come before Save:
 * without it the remembered texts are empty and every filled edit counts as changed.
 */
#include "model/advanced_page.h"

#include "conf_file.h"
#include "model/texts.h"
#include "tmr_conf.h"

namespace tmrconf {
namespace {

constexpr char kInit[] = "Init";
constexpr char kPrefixKey[] = "subject_prefix";
constexpr char kDefaultPrefix[] = "[#] ";

}  // namespace

const AdvancedNumber CRXAdvanced::kFields[kNumbers] = {
    {"imap_port", 1215, 143, 1, 9999, &text::kImapPortWriteError},
    {"smtp_port", 1216, 25, 1, 9999, &text::kSmtpPortWriteError},
    {"timeout", 1217, 15, 5, 120, &text::kTimeoutWriteError},
    {"msg_size_limit", 1218, 20, 5, 200, &text::kSizeLimitWriteError},
};

CRXAdvanced::CRXAdvanced(CRxconfigDlg &owner, Messages &messages)
    : CRXDlgCommon(kPageAdvanced, owner, messages) {
  subject_prefix = kDefaultPrefix;
  for (int i = 0; i < kNumbers; ++i) numbers[size_t(i)] = std::to_string(kFields[i].def);
}

void CRXAdvanced::Load() {
  CRXDlgCommon::Load();  // the read-only decision; the record has no groups
  auto opened = OpenMainFile();
  if (!opened) return;
  conf_file &file = *opened;
  // A prefix the file holds, even an empty one, is what the gateway uses: shown as stored.
  prefix_defaulted_ = ZV_FAILED(file.GetString(kInit, kPrefixKey, subject_prefix));
  if (prefix_defaulted_) subject_prefix = kDefaultPrefix;
  for (int i = 0; i < kNumbers; ++i) {
    uint32_t n = kFields[i].def;
    // A failed read shows the default and sets the flag. An ordinary save then leaves the key out
    // until its text changes, while the first-run save writes it.
    number_defaulted_[size_t(i)] = ZV_FAILED(file.GetULONG(kInit, kFields[i].key, &n));
    numbers[size_t(i)] = std::to_string(number_defaulted_[size_t(i)] ? kFields[i].def : n);
  }
  saved_prefix_ = subject_prefix;
  saved_numbers_ = numbers;
}

std::string CRXAdvanced::Validate() const {
  for (int i = 0; i < kNumbers; ++i) {
    const AdvancedNumber &f = kFields[i];
    uint32_t n = 0;
    // The parser gets only the upper limit, so the lower one is tested here: a timeout of "4" is
    // refused against the minimum 5.
    if (!ParseEditNumber(numbers[size_t(i)], f.max, &n) || n < f.min)
      return Format(text::kRangeError, f.key, f.min, f.max);
  }
  return {};
}

bool CRXAdvanced::Save(SaveMode mode) {
  if (!Validate().empty()) return false;  // the dialog has shown the range message
  const bool first_run = mode == SaveMode::kFirstRun;
  const bool prefix = subject_prefix != saved_prefix_ || (first_run && prefix_defaulted_);
  std::array<bool, kNumbers> write{};
  bool any = prefix;
  for (size_t i = 0; i < size_t(kNumbers); ++i) {
    write[i] = numbers[i] != saved_numbers_[i] || (first_run && number_defaulted_[i]);
    any = any || write[i];
  }
  if (!any) return true;
  auto opened = OpenMainFile();
  if (!opened) return false;
  conf_file &file = *opened;
  file.modified = 0;
  auto fail = [&](const char *message) {
    messages_.Show(message, Icon::kInformation);
    file.modified = 0;  // none of the page's values reach the file
    return false;
  };
  if (prefix && ZV_FAILED(file.PutString(kInit, kPrefixKey, subject_prefix)))
    return fail(text::kPrefixWriteError);
  for (size_t i = 0; i < size_t(kNumbers); ++i) {
    uint32_t n = 0;
    // The result needs no test, because Validate accepted the same text with the same limit above.
    ParseEditNumber(numbers[i], kFields[i].max, &n);
    if (write[i] && ZV_FAILED(file.PutULONG(kInit, kFields[i].key, n)))
      return fail(*kFields[i].write_error);
  }
  if (const uint32_t rc = file.Save(); ZV_FAILED(rc)) {
    file.modified = 0;
    messages_.Show(Format(text::kWriteError, rc), Icon::kError);
    return false;
  }
  file.modified = 0;
  // The remembered texts move on only after the file was written; after a failure the old ones
  // stay, so the next Save tries the same values again.
  saved_prefix_ = subject_prefix;
  saved_numbers_ = numbers;
  prefix_defaulted_ = false;
  number_defaulted_.fill(false);
  return true;
}

}  // namespace tmrconf
