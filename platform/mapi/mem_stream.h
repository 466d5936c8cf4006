// An IStream over bytes in memory. What Commit does is the owner's: write the bytes into a
// property, a storage element or a file. Sizes are 64-bit; a stream never grows past the
// limit (4 GiB - 1 by default): such a write or SetSize gives MAPI_E_TOO_BIG and changes
// nothing.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "mapi/object_base.h"

namespace zv::mapi {

constexpr uint64_t kMaxStreamBytes = 0xFFFFFFFFull;

using StreamSink = std::function<HRESULT(const std::string &)>;

// data is shared with the owner when the owner reads it live (storage elements); sink may be
// empty (a read-only stream, whose writes fail with STG_E_ACCESSDENIED). keep_alive is held
// (AddRef'd) for the stream's life.
IStream *new_mem_stream(std::shared_ptr<std::string> data, StreamSink sink, bool writable,
                        IUnknown *keep_alive, uint64_t limit = kMaxStreamBytes);

}  // namespace zv::mapi
