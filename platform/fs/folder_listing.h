// A folder's names listed once and kept for as long as the folder provably has had no entry
// added, removed or renamed, so that several steps over one folder share one listing; and the
// status of names in it taken relative to the folder's handle instead of a full path each.
//
// The proof: the system stamps a folder's modification and change times with its clock
// whenever an entry is added, removed or renamed. The listing reads the clock before it looks
// at the folder; when the folder's times are older than that reading by at least the step the
// file system stamps with, any later change to its entries stamps a later time, so
// finding the same times (and the same inode, size and link count) again means the names are
// still the ones listed. A folder changed in the same clock tick as the listing proves
// nothing: it is listed again whenever asked. A change inside a file (its data written in
// place) moves only the file's own times, which callers that need them take by stat_name.
#pragma once
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// Whether a listing taken after reading clock (the coarse real-time clock) can be proved by
// the folder's times: each is older than clock by at least the step the file system stamps
// with, as far as the time shows it (a whole second may be a file system that keeps only
// seconds, or even seconds), so that any change stamped from clock on reads back different.
bool listing_provable(const struct ::stat &folder, const struct timespec &clock);

class folder_listing {
 public:
  folder_listing() = default;
  ~folder_listing();
  folder_listing(const folder_listing &) = delete;
  folder_listing &operator=(const folder_listing &) = delete;
  folder_listing(folder_listing &&other) noexcept;
  folder_listing &operator=(folder_listing &&other) noexcept;

  // Lists dir (windows-1251 path text) anew: its names without "." and "..", sorted by byte
  // value, as list_dir_sorted gives them. 0 or the error of opening or listing it (then
  // names() is empty).
  uint32_t list(const std::string &dir);
  // list in two steps, for a caller that works beside the reading: begin takes the clock and
  // the folder's times the proof rests on (what is seen of the folder from then on is no
  // older than the listing), read_names reads the names. 0 or the error; list == both.
  uint32_t begin(const std::string &dir);
  uint32_t read_names();
  // Whether the names are still the folder's: it was listed, the listing could be proved,
  // and the folder at the same path shows the times, inode, size and link count it had.
  bool unchanged() const;
  // The names as they are now: the kept ones when unchanged(), else the folder listed
  // again. 0 or the listing's error.
  uint32_t refresh();
  const std::vector<std::string> &names() const { return names_; }
  // The names that are folders (links followed), sorted: as list_subdirs_sorted gives them.
  const std::vector<std::string> &subdirs() const { return subdirs_; }
  const std::string &dir() const { return dir_; }
  bool listed() const { return listed_; }
  // stat of a name of the folder (windows-1251 text, no separator) relative to the handle
  // the listing opened (by its full path once the handle is closed); false when it cannot
  // be had or nothing was listed. Safe on several threads at once.
  bool stat_name(const std::string &name, struct ::stat &st) const;
  // Closes the folder's handle; the names and the proof stay.
  void close_handle();

 private:
  std::string dir_;
  std::vector<std::string> names_;
  std::vector<std::string> subdirs_;
  bool listed_ = false;
  bool provable_ = false;  // the folder's times were older than the clock at the listing
  struct ::stat stamp_ {};
  int fd_ = -1;
  struct timespec clock_ {};  // the clock read by begin
};

}  // namespace zv
