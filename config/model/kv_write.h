// Writes through the key-value layer whose result includes the file write.
#pragma once
#include <functional>

#include "tmr_conf.h"

namespace tmrconf {

// Opens section for writing, runs writes on the key and closes it, which writes the file.
// Returns the first failure: of the open, of a write, or of the file write at the close.
ResultCode KvWrite(const char *section, const std::function<ResultCode(TmrConfKey *)> &writes);

}  // namespace tmrconf
