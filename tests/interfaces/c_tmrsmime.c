/* The S/MIME module header is a C interface: it compiles on its own as C. */
#include "tmrsmime.h"

#include <stddef.h>

/* Fixes array sizes and the leading blob fields of the S/MIME structures at compile time, and
   reports further sizes and offsets at run time, so that a C++ caller can compare its own view of
   the same header. */
_Static_assert(sizeof(((MHA_SMIME *)0)->ContentType) == 128, "ContentType[128]");
_Static_assert(sizeof(((MHA_SMIME *)0)->Hash) == 128, "Hash[128]");
_Static_assert(sizeof(((MHA_FILE *)0)->Name) == 516, "Name[516]");
_Static_assert(offsetof(MHA_SMIME, Data) == offsetof(CcaBlob, Data), "MHA_SMIME starts as a CcaBlob");
_Static_assert(offsetof(MHA_SMIME, Length) == offsetof(CcaBlob, Length), "MHA_SMIME starts as a CcaBlob");

/* The index is an agreement with the caller: renumbering a case would compare the wrong members.
   An unknown index gives 0. */
size_t c_tmrsmime_layout(int which) {
  switch (which) {
    case 0: return sizeof(MHA_SMIME);
    case 1: return offsetof(MHA_SMIME, Hash);
    case 2: return offsetof(MHA_SMIME, LengthHash);
    case 3: return sizeof(MHA_OBJECT);
    case 4: return offsetof(MHA_OBJECT, Date);
    case 5: return offsetof(MHA_OBJECT, LengthHtml);
    case 6: return sizeof(MHA_RESULT);
    case 7: return offsetof(MHA_RESULT, SignTime);
    case 8: return offsetof(MHA_RESULT, Report);
    case 9: return sizeof(NSG_VERIFICATION);
    case 10: return sizeof(MHA_FILE);
    default: return 0;
  }
}
