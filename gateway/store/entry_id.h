// A side file's entry id as the store load keeps it for the synchronisation pass that follows
// (folder_scan::side): in place when it is short, as a server uid (at most ten digits) is, and
// on the heap otherwise, so that the scan of a large folder takes 32 bytes per side file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace folder_scan {

class entry_id {
 public:
  entry_id() = default;
  explicit entry_id(std::string_view text);
  entry_id(const entry_id &other) : entry_id(other.view()) {}
  entry_id(entry_id &&other) noexcept;
  entry_id &operator=(const entry_id &other);
  entry_id &operator=(entry_id &&other) noexcept;
  ~entry_id();

  std::string_view view() const;
  // The text, for callers that take it as a string or a view.
  operator std::string() const { return std::string(view()); }
  operator std::string_view() const { return view(); }

 private:
  static constexpr size_t kInPlace = 10;
  static constexpr uint8_t kOnHeap = 0xFF;
  // The heap copy: its length, then its text.
  const char *heap() const;
  void drop();

  uint8_t len_ = 0;           // the length of the text in place, or kOnHeap
  char text_[kInPlace] = {};  // the text, or the heap copy's address
};

}  // namespace folder_scan
