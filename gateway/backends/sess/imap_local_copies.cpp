// The local copies of one IMAP synchronisation (see imap_local_copies.h).
#include "backends/sess/imap_local_copies.h"

#include <utility>

namespace imap_sync {

const zv::name_list &local_copies::keep(zv::name_list names) {
  return lists_.emplace_back(std::move(names));
}

void local_copies::add_named(std::string_view name, std::string uid, uint32_t size,
                             uint32_t crflags) {
  // Stores only the view, so the name's characters must outlive this entry.
  copies_.push_back({name, std::move(uid), size, crflags, false});
}

void local_copies::add_path(const std::string &path, std::string uid, uint32_t size,
                            uint32_t crflags) {
  // The view is of the stored string, not the caller's; a short string may hold its characters
  // inside itself, so moving it would break the view.
  copies_.push_back({paths_.emplace_back(path), std::move(uid), size, crflags, true});
}

std::string local_copies::path(const copy &c, const std::string &folder) {
  if (c.whole) return std::string(c.side);
  std::string out;
  // Folder "/m/in" and side "a.hdr" need 5 + 1 + 5 = 11 characters.
  out.reserve(folder.size() + 1 + c.side.size());
  return out.append(folder).append(1, '/').append(c.side);
}

}  // namespace imap_sync
