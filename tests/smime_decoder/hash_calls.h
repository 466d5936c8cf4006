// The lengths of the blocks CCA_hash_mem hashed since the last reset: the test program is
// linked with --wrap=CCA_hash_mem, which routes the module's calls through a recorder.
#pragma once
#include <cstddef>
#include <vector>

namespace smime_test {

void reset_hash_calls();
std::vector<size_t> hash_calls();

}  // namespace smime_test
