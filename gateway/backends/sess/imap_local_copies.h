// The local copies one IMAP synchronisation found with a server uid: for each, its side file,
// its uid, size and protection flags. A folder of ten thousand messages made as many side-file
// paths of their own (about 110 bytes each, on fresh pages at every pass); here a copy names
// its side file by a view into a list of the folder's names that the pass keeps, and its whole
// path is made only when the copy is acted on (removed, flagged).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "fs/folder_listing.h"

namespace imap_sync {

class local_copies {
 public:
  struct copy {
    std::string_view side;  // the side file's name in the folder, or its whole path (whole)
    std::string uid;        // the server uid ([Message] entryid)
    uint32_t size = 0;      // [Message] size
    uint32_t crflags = 0;   // [Message] crflags
    bool whole = false;
  };

  // Keeps a list of the folder's names for as long as this object: copies added by add_named
  // view names of the list returned (the same names, at a place that does not move).
  const zv::name_list &keep(zv::name_list names);
  void reserve(size_t count) { copies_.reserve(count); }
  // name: a name of a list returned by keep.
  void add_named(std::string_view name, std::string uid, uint32_t size, uint32_t crflags);
  // path: a side file's whole path (copied).
  void add_path(const std::string &path, std::string uid, uint32_t size, uint32_t crflags);

  size_t size() const { return copies_.size(); }
  bool empty() const { return copies_.empty(); }
  const copy &operator[](size_t i) const { return copies_[i]; }
  std::vector<copy>::const_iterator begin() const { return copies_.begin(); }
  std::vector<copy>::const_iterator end() const { return copies_.end(); }
  // The side file's path of c, a copy of this list, in folder (the pass's local folder).
  static std::string path(const copy &c, const std::string &folder);

 private:
  std::vector<copy> copies_;
  std::deque<zv::name_list> lists_;  // a deque: a kept list never moves
  std::deque<std::string> paths_;    // likewise the whole paths
};

}  // namespace imap_sync
