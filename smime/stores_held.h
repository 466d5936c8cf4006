// Holds one state of the certificate stores for the length of an exported call (zdms.h,
// CCA_hold_stores): its certificate checks do not list and stat the stores again each time.
#pragma once
#include "zdms.h"

namespace smime {

class StoresHeld {
 public:
  StoresHeld() { CCA_hold_stores(); }
  ~StoresHeld() { CCA_release_stores(); }
  StoresHeld(const StoresHeld &) = delete;
  StoresHeld &operator=(const StoresHeld &) = delete;
};

}  // namespace smime
