// A temporary compound file for copying the storage of an OLE attachment: a new file of its
// own in the private folder "<data folder>/tmp-ole" (0700), removed when the object goes, so
// that two readings never share a file and none is left behind.
#pragma once
#include <string>

#include "mapi/mapi_defs.h"

namespace mapiwrap {

class ole_temp_file {
 public:
  // Files are made in folder (the default: "<data folder>/tmp-ole").
  explicit ole_temp_file(std::string folder = default_folder());
  ~ole_temp_file();
  ole_temp_file(const ole_temp_file &) = delete;
  ole_temp_file &operator=(const ole_temp_file &) = delete;

  // Makes the folder when it is missing (0700; an existing one is set to 0700 and must be a
  // folder, not a link) and a new empty file in it whose name no other reading has.
  HRESULT create();

  // The file's path text ("/" separators); empty before create.
  const std::string &path() const { return path_; }
  // The same path as wide text for StgCreateDocfile; false when it has no wide form.
  bool wide_path(std::u16string &out) const;

  static std::string default_folder();

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace mapiwrap
