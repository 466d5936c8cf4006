// The module's bilingual error-text table.
#pragma once
#include <cstdint>

namespace zdms {

struct ErrorTextRow {
  uint32_t code;
  const char *text;  // format with up to two "%s"; windows-1251
  uint16_t langid;
};

// Ended by a row with code 0.
extern const ErrorTextRow ErrorTextTable[];
extern const char kDebugFormatRu[];
extern const char kAddressInCertDebugRu[];

}  // namespace zdms
