// mpfolder: one opened MAPI folder with its path below the walk's root. Constructing a root
// (from a store) or a descendant (from a parent) walks the whole subtree below it and appends
// a copy of every named folder to the list, depth first, the root first.
#pragma once
#include <string>
#include <vector>

#include "mapi/mapi_api.h"

namespace mapiwrap {

class mpfolder {
 public:
  // store for a root, parent for a descendant; list may be null. A folder whose depth is not
  // above unnamed_depth gets no path and is not listed.
  mpfolder(IMsgStore *store, const SBinary &entry, const mpfolder *parent,
           std::vector<mpfolder> *list, ULONG unnamed_depth = 0);
  mpfolder(const mpfolder &other);
  mpfolder &operator=(const mpfolder &other);
  ~mpfolder();

  HRESULT status() const { return status_; }

  std::string path;
  std::string local_folder;  // filled by the session with the mirroring local folder
  IMsgStore *store = nullptr;
  IMAPIFolder *folder = nullptr;
  ULONG depth = 0;
  ULONG unnamed_depth = 0;

 private:
  HRESULT walk(IMsgStore *from_store, const SBinary &entry, const mpfolder *parent,
               std::vector<mpfolder> *list);
  HRESULT open_entry(IMsgStore *from_store, const SBinary &entry, const mpfolder *parent);
  HRESULT name_folder(const mpfolder *parent);
  HRESULT walk_children(std::vector<mpfolder> *list);
  void release();

  HRESULT status_ = S_OK;
};

}  // namespace mapiwrap
