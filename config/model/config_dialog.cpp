/*
 * Drives the pages as one unit: Init makes them, ApplyAll validates and saves them, and the
 * handlers for page changes, OK and close turn the outcome into a Decision for the view. Init has
 * to run first, since the page table is empty until then. The modified mark decides whether a
 * handler saves at all, and a fully successful save clears it.
 */
#include "model/config_dialog.h"

#include "model/kv_write.h"
#include "model/pages.h"
#include "model/texts.h"
#include "tmr_conf.h"

namespace tmrconf {

CRxconfigDlg::CRxconfigDlg(int mode_value, Messages &messages, PasswordPrompt &prompt)
    : mode(mode_value), messages_(messages), prompt_(prompt) {}

void CRxconfigDlg::Init() {
  for (int i = 0; i < kPageCount; ++i)
    if (mode == kFull || i == kPageLog) pages_[size_t(i)] = MakePage(i, *this, messages_, prompt_);
  uint32_t setup = 1;
  TMR_ConfGetDWORDEx(TMR_ConfSection(), "Setup", &setup, nullptr, 1);
  if (setup != 0) ApplyAll(SaveMode::kFirstRun);
  SetModified(false);
}

std::vector<int> CRxconfigDlg::PageIndexes() const {
  std::vector<int> out;
  for (int i = 0; i < kPageCount; ++i)
    if (pages_[size_t(i)]) out.push_back(i);
  return out;
}

CRxconfigDlg::ApplyResult CRxconfigDlg::ApplyAll(SaveMode mode_of_save) {
  // Validation is a pass of its own, so one refused value keeps every page unsaved.
  for (int i : PageIndexes()) {
    const std::string refused = pages_[size_t(i)]->Validate();
    if (!refused.empty()) {
      messages_.Show(refused, Icon::kError);
      return {false, i};
    }
  }
  bool saved = true;
  // Save stands left of && on purpose: the other way round, short-circuiting would skip the pages
  // after a failure.
  for (int i : PageIndexes()) saved = pages_[size_t(i)]->Save(mode_of_save) && saved;
  if (saved && mode_of_save == SaveMode::kFirstRun) {
    const ResultCode rc = KvWrite(
        TMR_ConfSection(), [](TmrConfKey *key) { return TMR_ConfSetDWORD(key, "Setup", 0); });
    if (ZV_FAILED(rc)) {
      messages_.Show(Format(text::kWriteError, rc), Icon::kError);
      saved = false;
    }
  }
  if (saved) SetModified(false);
  return {saved, -1};
}

CRxconfigDlg::Decision CRxconfigDlg::OnSelChanged(int new_page) {
  if (modified) {
    const ApplyResult r = ApplyAll();
    // A failed write gives page -1, so the change of page goes ahead with the mark still set.
    if (r.page >= 0) return {false, r.page};  // a value out of range: show its page
  }
  return {false, new_page};
}

CRxconfigDlg::Decision CRxconfigDlg::AskAndSave() {
  if (!modified || !messages_.AskYesNo(text::kSaveQuestion)) return {true, -1};
  const ApplyResult r = ApplyAll();
  return {r.saved, r.page};  // not saved: the dialog stays with the changes
}

CRxconfigDlg::Decision CRxconfigDlg::OnOK() { return AskAndSave(); }
CRxconfigDlg::Decision CRxconfigDlg::OnClose() { return AskAndSave(); }

void CRxconfigDlg::SetModified(bool on) {
  modified = on ? 1 : 0;
  if (on_modified) on_modified(on);
}

}  // namespace tmrconf
