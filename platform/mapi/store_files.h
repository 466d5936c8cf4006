// Reading and writing the layer's files through platform/fs. Every write is atomic (a new
// file, fsync, rename over the old one), so a killed process leaves the old or the new file.
// Writers of a store's shared documents hold the store lock (an advisory lock on
// "store.lock" in the store folder) across their read-modify-write.
#pragma once
#include <string>
#include <vector>

#include "mapi/message_data.h"
#include "mapi/store_docs.h"

namespace zv::mapi {

// MAPI_E_NOT_FOUND when the file is absent, another negative result when it cannot be read.
HRESULT read_doc(const std::string &path, std::string &out);
HRESULT write_doc(const std::string &path, const std::string &text);
// Makes the folder and the missing folders above it; each folder made is synced into its
// parent before the call returns, so a file written durably into it survives a power loss.
HRESULT make_dirs_durable(const std::string &dir);
// Ids named in a folder as "<id><suffix>" (or folders "<id>" with suffix ""), sorted; an
// absent folder gives an empty list.
HRESULT list_ids(const std::string &dir, const std::string &suffix, std::vector<ObjectId> &out);

HRESULT load_message(const std::string &path, MessageData &out);
HRESULT save_message(const std::string &path, const MessageData &msg);

template <class Doc>
using Decoder = HRESULT (*)(std::string_view, Doc &);

template <class Doc>
HRESULT load_doc(const std::string &path, Decoder<Doc> decode, Doc &out) {
  std::string text;
  HRESULT hr = read_doc(path, text);
  return hr == S_OK ? decode(text, out) : hr;
}

class StoreLock {
 public:
  explicit StoreLock(const std::string &store_dir);
  ~StoreLock();
  HRESULT status() const { return status_; }

 private:
  int fd_ = -1;
  HRESULT status_ = S_OK;
};

}  // namespace zv::mapi
