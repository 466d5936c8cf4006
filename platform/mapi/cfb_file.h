// OLE compound files (docfiles) to and from a tree in memory, through libgsf in the module
// libzvcfb.so, loaded on the first call. Pure: bytes in, tree out and back; no file is touched.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mapi/mapi_defs.h"

namespace zv::mapi {

struct StgNode {
  bool is_storage = true;
  std::u16string name;
  std::shared_ptr<std::string> bytes = std::make_shared<std::string>();  // a stream's data
  std::vector<std::shared_ptr<StgNode>> children;

  std::shared_ptr<StgNode> child(const std::u16string &n) const;
};

struct CfbLimits {
  int max_depth = 32;
  size_t max_elements = 10000;
  uint64_t max_total_bytes = 0xFFFFFFFFull;
};

// MAPI_E_CORRUPT_DATA for bytes that are not a compound file or break a limit;
// MAPI_E_CALL_FAILED when the module cannot be loaded (the debug log says why).
HRESULT cfb_parse(const std::string &bytes, StgNode &root, const CfbLimits &limits = {});
HRESULT cfb_write(const StgNode &root, std::string &out);

}  // namespace zv::mapi
