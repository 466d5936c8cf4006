/* The CryptoAPI interface header is a C interface: it compiles on its own as C. */
#include "zdms.h"

#include <stddef.h>

_Static_assert(offsetof(CcaBlob, Data) == 0, "CcaBlob.Data first");
_Static_assert(sizeof(((CcaBlob *)0)->Length) == 4, "CcaBlob.Length is 32-bit");
_Static_assert(offsetof(CcaCheckResult, Status) < offsetof(CcaCheckResult, SignerCert),
               "CcaCheckResult order");
_Static_assert(offsetof(CcaCheckResult, SignerCert) < offsetof(CcaCheckResult, SignTime),
               "CcaCheckResult order");
_Static_assert(sizeof(((CcaCheckResult *)0)->SignTime) == 8, "SignTime is 64-bit");

/* Layout as the C compiler sees it, compared with the C++ view by the tests. */
size_t c_zdms_layout(int which) {
  switch (which) {
    case 0: return sizeof(CcaBlob);
    case 1: return offsetof(CcaBlob, Length);
    case 2: return sizeof(CcaCheckResult);
    case 3: return offsetof(CcaCheckResult, SignTime);
    default: return 0;
  }
}
