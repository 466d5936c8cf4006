// `CRXProtokol`: the log page. Its table values live in section "Log"; it also keeps the
// log's format keys that it does not show and the debug level, which is written as typed.
#pragma once
#include <cstdint>
#include <string>

#include "model/page_base.h"

namespace tmrconf {

class CRXProtokol : public CRXDlgCommon {
 public:
  CRXProtokol(CRxconfigDlg &owner, Messages &messages);
  void Load() override;
  bool Save(SaveMode mode) override;
  // A retention or size limit the person typed outside its spin range is refused with the
  // range message; a stored value outside it that the person left alone is kept.
  std::string Validate() const override;

  // The range of the spin beside a number edit of the page; false when the edit has none.
  static bool SpinRange(int32_t control, uint32_t *min, uint32_t *max);

  // The person typed text into the debug-level field: dbglvl (the text read as hexadecimal,
  // optional "0x") is written at once. False when the text names no 32-bit number.
  bool OnDebugLevelChange(const std::string &text);

  // The stored UpdatePeriod when no button stands for it (one file a year, or an unknown
  // value), -1 otherwise. Such a period shows no button and is kept until one is picked.
  int64_t unshown_period = -1;
  std::string debug_level;  // dbglvl as "0x%08X"

 private:
  bool AddMissingFormatKeys();
};

}  // namespace tmrconf
