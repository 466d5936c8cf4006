// `CRXAdvanced`: the advanced page. The subject prefix of protected messages, the local
// servers' ports, the network time-out and the message size limit ([Init], through conf_file).
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "model/page_base.h"

namespace tmrconf {

struct AdvancedNumber {
  const char *key;
  int32_t control;
  uint32_t def, min, max;
  const char *const *write_error;
};

class CRXAdvanced : public CRXDlgCommon {
 public:
  static constexpr int kNumbers = 4;
  static const AdvancedNumber kFields[kNumbers];  // imap_port, smtp_port, timeout, size limit

  CRXAdvanced(CRxconfigDlg &owner, Messages &messages);
  void Load() override;
  bool Save(SaveMode mode) override;
  std::string Validate() const override;

  std::string subject_prefix;                 // edit 1382
  std::array<std::string, kNumbers> numbers;  // edits 1215, 1216, 1217, 1218 as shown

 private:
  std::string saved_prefix_;
  std::array<std::string, kNumbers> saved_numbers_;
  bool prefix_defaulted_ = false;
  std::array<bool, kNumbers> number_defaulted_{};
};

}  // namespace tmrconf
