// What the load of a mailbox folder saw, kept for the synchronisation pass that follows it:
// the folder's listing and the facts of each visible side file as the load found them (from
// the side-file index or the file itself). A pass takes the scan and uses it only while the
// listing proves that no entry of the folder was added, removed or renamed since the load
// (zv::folder_listing): every write of a side file in the store replaces it by a rename, and
// flag changes go to the flag journal, which the pass reads per message as before. So an idle
// pass neither lists the folder again nor stats each side file.
//
// Bounded: a kept scan is dropped when it is older than kMaxAgeSeconds or when keeping it
// would hold more than kMaxFiles side files in all; a scan is handed out once.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/folder_listing.h"
#include "store/entry_id.h"
#include "store/side_index.h"

namespace folder_scan {

constexpr int kMaxAgeSeconds = 60;
constexpr size_t kMaxFiles = 200000;

// What the synchronisation pass reads of a visible side file (its keys as written, flags
// without the flag journal), as the load found it. Its name is the scan's listing's name at
// place at (not a copy: a large folder has thousands).
struct side {
  uint32_t at = 0;
  uint32_t uid = 0;
  uint32_t flags = 0;
  uint32_t size = 0;
  uint32_t crflags = 0;
  bool has_entryid = false;
  entry_id entryid;
};

struct scan {
  zv::folder_listing listing;
  // The visible side files (names ending in ".eml.hdr") whose facts the load had, by their
  // places in the listing, ascending (so sorted by name); valid only with this listing.
  std::vector<side> sides;
};

// Keeps the load's scan of folder (its store key), replacing an older one.
void keep(const std::string &folder, scan s);
// The kept scan of folder, handed out once (null when there is none or it is too old).
std::unique_ptr<scan> take(const std::string &folder);
// The sub-folders of folder from its kept scan while the scan proves the folder unchanged
// (the scan stays kept); false when there is none.
bool subfolders(const std::string &folder, std::vector<std::string> &out);
// Drops every kept scan.
void clear();

}  // namespace folder_scan
