/*
 * Turns a table index into a loaded page model; indices without a class of their own get the base
 * class, driven by the table.
 */
#include "model/pages.h"

#include "model/account_page.h"
#include "model/advanced_page.h"
#include "model/root_page.h"

namespace tmrconf {

std::unique_ptr<CRXDlgCommon> MakePage(int index, CRxconfigDlg &owner, Messages &messages,
                                       PasswordPrompt &prompt) {
  std::unique_ptr<CRXDlgCommon> page;
  if (index == kPageRoot) {
    page = std::make_unique<CProtPass>(owner, messages, prompt);
  } else if (index == kPageAccounts) {
    page = std::make_unique<CRXAccount>(owner, messages);
  } else if (index == kPageAdvanced) {
    page = std::make_unique<CRXAdvanced>(owner, messages);
  } else if (index == kPageLog) {
    page = std::make_unique<CRXProtokol>(owner, messages);
  } else {
    page = std::make_unique<CRXDlgCommon>(index, owner, messages);
  }
  // Called after construction, because a virtual call in the base constructor would not reach the
  // derived Load.
  page->Load();
  return page;
}

}  // namespace tmrconf
