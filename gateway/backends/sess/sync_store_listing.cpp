// The folder listing one synchronisation pass shares between its steps, begun from the
// store load's when the folder has not changed since.
#include <algorithm>

#include "backends/sess/sync_store.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"

namespace sync_store {
namespace {

bool listing_of_folder(const folder_pass &pass) {
  return pass.listing.listed() && store_key(pass.listing.dir()) == store_key(pass.folder);
}

// The store load's scan of the folder, when it still proves the folder unchanged.
void adopt_load_scan(folder_pass &pass) {
  std::unique_ptr<folder_scan::scan> seen = folder_scan::take(pass.folder);
  if (!seen || !seen->listing.unchanged()) return;
  pass.listing = std::move(seen->listing);
  pass.load_sides = std::move(seen->sides);
  jlvl(8, "%s: the load's listing is still the folder's", pass.folder.c_str());
}

}  // namespace

const zv::name_list &current_names(folder_pass &pass) {
  if (!listing_of_folder(pass)) adopt_load_scan(pass);
  if (listing_of_folder(pass) && pass.listing.unchanged()) return pass.listing.names();
  pass.load_sides.clear();
  const uint32_t rc = pass.listing.list(pass.folder);
  // A folder that cannot be listed has no names: each step then finds nothing to do.
  if (rc != 0) jlvl(2, "listing of %s failed: 0x%08X", pass.folder.c_str(), rc);
  return pass.listing.names();
}

bool stat_name(const folder_pass &pass, const std::string &name, struct ::stat &st) {
  if (listing_of_folder(pass)) return pass.listing.stat_name(name, st);
  return zv::stat_path(pass.folder + "/" + name, st);
}

const folder_scan::side *load_facts(const folder_pass &pass, std::string_view name) {
  // The sides are kept only with the listing they were found in (see current_names).
  const auto &sides = pass.load_sides;
  const zv::name_list &names = pass.listing.names();
  if (sides.empty() || sides.back().at >= names.size()) return nullptr;
  const auto it = std::lower_bound(
      sides.begin(), sides.end(), name,
      [&names](const folder_scan::side &e, std::string_view n) { return names[e.at] < n; });
  return it != sides.end() && names[it->at] == name ? &*it : nullptr;
}

}  // namespace sync_store
