// Digests of a decode's large blocks computed side by side before its checks.
#include <algorithm>
#include <thread>
#include <vector>

#include "capi/cms.h"
#include "capi/digest_ahead.h"
#include "zdms.h"

namespace {

// Below this size a block is hashed where it is needed: a thread costs more than it saves.
constexpr size_t kMinBlock = 64 * 1024;
// At most this many threads per call, the calling one included.
constexpr unsigned kMaxThreads = 4;

}  // namespace

extern "C" {

ZV_EXPORT void CCA_digest_ahead(const CcaBlob *blocks, DWORD count, const CcaBlob *signature) {
  zv::capi::forget_digests();
  if (blocks == nullptr || count == 0) return;
  std::vector<zv::capi::Block> list;
  for (DWORD i = 0; i < count; ++i)
    if (blocks[i].Data != nullptr && blocks[i].Length >= kMinBlock)
      list.push_back({blocks[i].Data, blocks[i].Length});
  // A small message has nothing worth a thread: the signature is not even read.
  if (list.empty()) return;
  std::vector<int> nids;
  if (signature != nullptr && signature->Data != nullptr) {
    int nid = zv::capi::cms_signer_digest_nid(signature->Data, signature->Length);
    if (nid != 0) nids.push_back(nid);
  }
  unsigned cores = std::thread::hardware_concurrency();
  zv::capi::digest_ahead(list, nids, kMinBlock, cores == 0 ? 1 : std::min(cores, kMaxThreads));
}

ZV_EXPORT void CCA_forget_digests(void) { zv::capi::forget_digests(); }

}  // extern "C"
