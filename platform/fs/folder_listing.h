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
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Names kept in one buffer, each followed by a zero byte, reached through their offsets: a
// folder of many messages lists twenty thousand names, which as strings of their own took
// about three times their length each. A byte before each name holds its length (kLongName
// for a name that long or longer, whose length is then counted), so reading a name as a view
// does not count its bytes: the sort, the searches and every walk over the names read them
// as views many times.
class name_list {
 public:
  // Random access over the names as views (valid while the list is unchanged).
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    iterator() = default;
    iterator(const name_list *list, size_t at) : list_(list), at_(at) {}
    std::string_view operator*() const { return (*list_)[at_]; }
    std::string_view operator[](difference_type n) const { return *(*this + n); }
    iterator &operator++() { return ++at_, *this; }
    iterator operator++(int) { return {list_, at_++}; }
    iterator &operator--() { return --at_, *this; }
    iterator operator--(int) { return {list_, at_--}; }
    iterator &operator+=(difference_type n) { return at_ += static_cast<size_t>(n), *this; }
    iterator &operator-=(difference_type n) { return at_ -= static_cast<size_t>(n), *this; }
    iterator operator+(difference_type n) const { return {list_, at_ + static_cast<size_t>(n)}; }
    friend iterator operator+(difference_type n, const iterator &i) { return i + n; }
    iterator operator-(difference_type n) const { return {list_, at_ - static_cast<size_t>(n)}; }
    difference_type operator-(const iterator &o) const {
      return static_cast<difference_type>(at_) - static_cast<difference_type>(o.at_);
    }
    bool operator==(const iterator &o) const { return at_ == o.at_; }
    bool operator!=(const iterator &o) const { return at_ != o.at_; }
    bool operator<(const iterator &o) const { return at_ < o.at_; }
    bool operator>(const iterator &o) const { return at_ > o.at_; }
    bool operator<=(const iterator &o) const { return at_ <= o.at_; }
    bool operator>=(const iterator &o) const { return at_ >= o.at_; }

   private:
    const name_list *list_ = nullptr;
    size_t at_ = 0;
  };
  using const_iterator = iterator;
  using value_type = std::string_view;

  size_t size() const { return at_.size(); }
  bool empty() const { return at_.empty(); }
  std::string_view operator[](size_t i) const { return view_at(text_.data() + at_[i]); }
  // The name with its terminating zero, for a system call.
  const char *c_str(size_t i) const { return text_.data() + at_[i]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, at_.size()}; }
  // Room for names of about bytes in all, as a folder of that size on disk holds (a hint).
  void reserve(size_t bytes);
  // Adds a name (without a zero byte in it; one longer than 4 GiB in all is not taken: false).
  bool add(std::string_view name);
  // Sorts by byte value.
  void sort();
  void clear();
  // The names as strings of their own.
  std::vector<std::string> strings() const;

 private:
  static constexpr unsigned char kLongName = 0xFF;
  static std::string_view view_at(const char *name) {
    const auto length = static_cast<unsigned char>(name[-1]);
    return length < kLongName ? std::string_view(name, length) : std::string_view(name);
  }
  std::string text_;          // per name: its length byte, the name, a zero byte
  std::vector<uint32_t> at_;  // offsets of the names (past their length bytes)
};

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
  const name_list &names() const { return names_; }
  // The names that are folders (links followed), sorted: as list_subdirs_sorted gives them.
  const std::vector<std::string> &subdirs() const { return subdirs_; }
  const std::string &dir() const { return dir_; }
  bool listed() const { return listed_; }
  // stat of a name of the folder (windows-1251 text, no separator) relative to the handle
  // the listing opened (by its full path once the handle is closed); false when it cannot
  // be had or nothing was listed. Safe on several threads at once.
  bool stat_name(const std::string &name, struct ::stat &st) const;
  // stat_name of names()[at], without a copy of the name.
  bool stat_listed(size_t at, struct ::stat &st) const;
  // Closes the folder's handle; the names and the proof stay.
  void close_handle();

 private:
  std::string dir_;
  name_list names_;
  std::vector<std::string> subdirs_;
  bool listed_ = false;
  bool provable_ = false;  // the folder's times were older than the clock at the listing
  struct ::stat stamp_ {};
  int fd_ = -1;
  struct timespec clock_ {};  // the clock read by begin
};

}  // namespace zv
