// IStorage over a compound file held in memory (an OLE attachment's data, or a docfile made
// with StgCreateDocfile). Streams opened in it read and write the element directly; Commit
// on any storage of the tree writes the whole tree as a compound file and hands the bytes to
// the owner's sink.
#pragma once
#include "mapi/cfb_file.h"
#include "mapi/mem_stream.h"

namespace zv::mapi {

// root: the tree (parsed by the caller); keep_alive is held for the storage's life.
IStorage *new_storage(std::shared_ptr<StgNode> root, StreamSink sink, bool writable,
                      IUnknown *keep_alive);

}  // namespace zv::mapi
