/* The user-interface header is a C interface: it compiles on its own as C. */
#include "tmrui.h"

#include <stddef.h>

_Static_assert(sizeof(RecipTableCounts) == 12, "three u32 counts");
_Static_assert(sizeof(RecipTableEntry) == RECIP_TABLE_ENTRY_HEAD, "32-byte entry head");
_Static_assert(offsetof(RecipTableEntry, SignTime) == 24, "SignTime at offset 24");

size_t c_tmrui_layout(int which) {
  switch (which) {
    case 0: return sizeof(RecipTableEntry);
    case 1: return offsetof(RecipTableEntry, result);
    case 2: return sizeof(RecipTableCounts);
    default: return 0;
  }
}
