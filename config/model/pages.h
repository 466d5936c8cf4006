// The page models of the table and the factory the dialog makes them with.
#pragma once
#include <memory>

#include "model/page_base.h"

namespace tmrconf {

// `CRXProtokol`: the log page; its table values live in section "Log".
class CRXProtokol : public CRXDlgCommon {
 public:
  CRXProtokol(CRxconfigDlg &owner, Messages &messages);
  void Load() override;
  bool Save(SaveMode mode) override;
};

// The page of table record index, loaded.
std::unique_ptr<CRXDlgCommon> MakePage(int index, CRxconfigDlg &owner, Messages &messages,
                                       PasswordPrompt &prompt);

}  // namespace tmrconf
