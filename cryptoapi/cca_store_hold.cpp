// One state of the certificate stores for the length of a caller's operation.
#include "capi/store_cache.h"
#include "zdms.h"

extern "C" {

ZV_EXPORT void CCA_hold_stores(void) { zv::capi::hold_stores(); }

ZV_EXPORT void CCA_release_stores(void) { zv::capi::release_stores(); }

}  // extern "C"
