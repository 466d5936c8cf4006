#include "servers/imap/imap_presence.h"

#include <vector>

#include "fs/file_ops.h"
#include "store/store_text.h"

bool message_presence::present(const std::string &pathname) {
  std::string folder = folder_;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = pathname.rfind('/');
  if (slash == std::string::npos || pathname.compare(0, slash, folder) != 0 ||
      slash != folder.size())
    return store_text::exists(pathname);
  if (!listed_) {
    listed_ = true;
    std::vector<std::string> names;
    list_failed_ = zv::list_dir_sorted(folder, names) != 0;
    names_.insert(names.begin(), names.end());
  }
  if (list_failed_) return store_text::exists(pathname);
  return names_.count(pathname.substr(slash + 1)) != 0;
}
