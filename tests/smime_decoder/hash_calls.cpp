/*
 * Notes the length of each block handed to CCA_hash_mem and then passes the call on, keeping the
 * list behind a mutex so that hashing on several threads cannot corrupt it.
 */
#include "hash_calls.h"

#include <mutex>

#include "zdms.h"

namespace {

std::mutex g_mutex;
std::vector<size_t> g_lengths;

}  // namespace

extern "C" int __real_CCA_hash_mem(CryptoApiContext *ctx, const CcaBlob *data, CcaBlob *hash);

extern "C" int __wrap_CCA_hash_mem(CryptoApiContext *ctx, const CcaBlob *data, CcaBlob *hash) {
  // Null data leaves no entry but still reaches the real function.
  if (data != nullptr) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lengths.push_back(data->Length);
  }
  return __real_CCA_hash_mem(ctx, data, hash);
}

namespace smime_test {

void reset_hash_calls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lengths.clear();
}

std::vector<size_t> hash_calls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lengths;
}

}  // namespace smime_test
