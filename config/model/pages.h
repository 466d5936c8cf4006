// The page models of the table and the factory the dialog makes them with.
#pragma once
#include <memory>

#include "model/log_page.h"
#include "model/page_base.h"

namespace tmrconf {

// The page of table record index, loaded.
std::unique_ptr<CRXDlgCommon> MakePage(int index, CRxconfigDlg &owner, Messages &messages,
                                       PasswordPrompt &prompt);

}  // namespace tmrconf
