// Server uids (texts, compared byte for byte) to the place of the first of a list's entries
// with that uid, for a pass that matches ten thousand local copies with the server's list:
// one array of places found by open addressing instead of a node of its own per uid (which
// put twice the memory on fresh pages at every pass).
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace imap_sync {

// uid_of(place) gives the uid of the list's entry at place (a view that stays valid while the
// table is used).
template <class UidOf>
class uid_table {
 public:
  static constexpr uint32_t npos = UINT32_MAX;

  // The places 0 .. count-1 of the list.
  uid_table(size_t count, UidOf uid_of) : uid_of_(uid_of) {
    size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    slots_.assign(slots, 0);
    for (size_t place = 0; place < count; ++place) add(static_cast<uint32_t>(place));
  }

  // The first place whose uid is uid, or npos.
  uint32_t find(std::string_view uid) const {
    for (size_t at = slot_of(uid);; at = (at + 1) & (slots_.size() - 1)) {
      const uint32_t held = slots_[at];
      if (held == 0) return npos;
      if (uid_of_(held - 1) == uid) return held - 1;
    }
  }

 private:
  size_t slot_of(std::string_view uid) const {
    return std::hash<std::string_view>()(uid) & (slots_.size() - 1);
  }
  // A later place of a uid already held is not taken: find gives the first.
  void add(uint32_t place) {
    const std::string_view uid = uid_of_(place);
    for (size_t at = slot_of(uid);; at = (at + 1) & (slots_.size() - 1)) {
      uint32_t &held = slots_[at];
      if (held == 0) {
        held = place + 1;
        return;
      }
      if (uid_of_(held - 1) == uid) return;
    }
  }

  UidOf uid_of_;
  std::vector<uint32_t> slots_;  // place + 1; 0 is an empty slot
};

}  // namespace imap_sync
