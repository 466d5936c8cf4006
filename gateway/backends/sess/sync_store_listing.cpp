// The folder listing one synchronisation pass shares between its steps.
#include "backends/sess/sync_store.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"

namespace sync_store {

const std::vector<std::string> &current_names(folder_pass &pass) {
  const uint32_t rc = pass.listing.listed() && pass.listing.dir() == pass.folder
                          ? pass.listing.refresh()
                          : pass.listing.list(pass.folder);
  // A folder that cannot be listed has no names: each step then finds nothing to do.
  if (rc != 0) jlvl(2, "listing of %s failed: 0x%08X", pass.folder.c_str(), rc);
  return pass.listing.names();
}

bool stat_name(const folder_pass &pass, const std::string &name, struct ::stat &st) {
  if (pass.listing.listed() && pass.listing.dir() == pass.folder)
    return pass.listing.stat_name(name, st);
  return zv::stat_path(pass.folder + "/" + name, st);
}

}  // namespace sync_store
