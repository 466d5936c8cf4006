/*
 * Sizes a page's values from its table record, checks its number edits and opens the main
 * configuration file for pages that read or write it directly. The i-th box, edit or list of the
 * record owns the i-th slot of the matching vector, and Validate relies on that pairing. The
 * modified mark lives in the owner dialog, so pages with one owner share it; HasChanges tells the
 * changes of a single page.
 */
#include "model/page_base.h"

#include <cctype>

#include "conf_file.h"
#include "model/config_dialog.h"
#include "model/texts.h"
#include "tmr_conf.h"

namespace tmrconf {

bool ParseEditNumber(const std::string &text, uint32_t max, uint32_t *value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t n = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    n = n * 10 + uint64_t(text[i] - '0');
    // Checked after each digit, so n is at most max before the next multiplication and 64 bits
    // cannot overflow. With max 4294967295, "4294967296" fails at its last digit.
    if (n > max) return false;
  }
  // "-0" passes as 0 while "-5" is refused; "12abc" gives 12 because reading stops at the first
  // non-digit.
  if (negative && n != 0) return false;
  *value = uint32_t(n);
  return true;
}

CRXDlgCommon::CRXDlgCommon(int page_index, CRxconfigDlg &owner, Messages &messages)
    : owner_(owner), messages_(messages), page_index_(page_index) {
  const PageDescriptor &d = descriptor();
  values.boxes.assign(d.boxes ? size_t(d.boxes->count) : 0, false);
  values.edits.assign(d.edits ? size_t(d.edits->count) : 0, std::string());
  values.combos.assign(d.combos ? size_t(d.combos->count) : 0, -1);
  saved_ = values;
  edit_defaulted_.assign(values.edits.size(), false);
  combo_defaulted_.assign(values.combos.size(), false);
}

void CRXDlgCommon::Load() { LoadFromTable(TMR_ConfSection()); }

bool CRXDlgCommon::Save(SaveMode mode) { return SaveToTable(TMR_ConfSection(), mode); }

std::string CRXDlgCommon::Validate() const {
  const EditList *edits = descriptor().edits;
  for (int i = 0; edits != nullptr && i < edits->count; ++i) {
    const EditField &f = edits->fields[i];
    uint32_t n = 0;
    if (f.kind == kEditNumber && !ParseEditNumber(values.edits[size_t(i)], f.max, &n))
      return Format(text::kOutOfRange, f.key, f.max);
  }
  return {};
}

void CRXDlgCommon::SetModified() { owner_.SetModified(true); }
void CRXDlgCommon::ClearModified() { owner_.SetModified(false); }
bool CRXDlgCommon::IsModified() const { return owner_.modified != 0; }

void CRXDlgCommon::ShowAccessError(uint32_t code, const char *key) {
  messages_.Show(Format(text::kAccessError, code, key), Icon::kError);
}

std::unique_ptr<conf_file> CRXDlgCommon::OpenMainFile() {
  char path[260];
  if (ZV_FAILED(TMR_ConfFilePath(path))) {
    messages_.Show(text::kNoConfPath, Icon::kInformation);
    return nullptr;
  }
  auto file = std::make_unique<conf_file>(path, conf_file::if_exists);
  if (file->status != 0) {
    messages_.Show(text::kConfOpenError, Icon::kInformation);
    return nullptr;
  }
  return file;
}

}  // namespace tmrconf
