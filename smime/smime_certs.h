// Certificate look-ups by address for the encoder.
#pragma once
#include <string>

#include "smime_context.h"

namespace smime {
// "SMTP" 1, "EX" 0, "NOTES" 2 after upper-casing type in place; -1 for any other type.
int address_type_code(std::string &type);
// 0 when encryption certificates exist for the address (they are released at once).
int is_cert_by_address(MHA_CTX *context, const AddressNode &node);
// The personal certificate, then every certificate of every recipient in list order.
int find_cert_by_address(MHA_CTX *context);
}  // namespace smime
