// The hash text of an attachment's data (GOST R 34.11-94, "0A 1B ..." form), computed once per
// decode: the verification report and the attachment signature check both need it.
#pragma once
#include <string>

#include "tmrsmime.h"

namespace smime {

// false after pushing the crypto error and the step "CCA_hash_mem" of function.
bool attachment_hash_text(MHA_CTX *context, const MHA_OBJECT *object, std::string &out,
                          const char *function);

}  // namespace smime
