// Path rules of local filing.
#include "core/filing/filing_paths.h"

#include <vector>

#include "core/cfg_params.h"
#include "core/text/mailbox_names.h"

namespace filing {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Components of a path with the offset just past each one.
struct component {
  std::string name;
  size_t end;
};

std::vector<component> components(const std::string &path) {
  std::vector<component> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_sep(path[i])) ++i;
    const size_t start = i;
    while (i < path.size() && !is_sep(path[i])) ++i;
    if (i > start) out.push_back({path.substr(start, i - start), i});
  }
  return out;
}

// Root prefix up to the end of the component at index, then the separator that follows it
// in the path ("/" when none follows), then the special folder name.
std::string compose(const std::string &path, const component &root, const char *special) {
  const char sep = root.end < path.size() ? path[root.end] : '/';
  return path.substr(0, root.end) + sep + special;
}

}  // namespace

bool safe_component(const std::string &name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string account_address(const CfgParams *cfg, const std::string &sender) {
  if (!safe_component(sender)) return std::string();
  if (!cfg || cfg->users.empty()) return sender;
  for (const auto &user : cfg->users)
    if (safe_component(user.email) && stricmp_strings(user.email, sender) == 0)
      return user.email;
  return std::string();
}

bool filing_target(const std::string &target) {
  return target == "/Sent" || target == "/Deleted" || target == "/Drafts";
}

std::string file_name_of(const std::string &path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string folder_of(const std::string &path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string special_folder_of(const std::string &users_folder, const std::string &path,
                              const char *special) {
  const std::vector<component> parts = components(path);
  if (!users_folder.empty()) {
    const std::vector<component> root = components(users_folder);
    if (parts.size() <= root.size()) return std::string();
    // An absolute users folder only matches an absolute path, and the other way round.
    if (!users_folder.empty() && !path.empty() &&
        is_sep(users_folder[0]) != is_sep(path[0]))
      return std::string();
    for (size_t i = 0; i < root.size(); ++i)
      if (parts[i].name != root[i].name) return std::string();
    const component &user = parts[root.size()];
    if (user.name.find('@') == std::string::npos) return std::string();
    return compose(path, user, special);
  }
  const size_t at = path.rfind('@');
  if (at == std::string::npos) return std::string();
  const size_t sep = path.find_first_of("/\\", at);
  if (sep == std::string::npos) return std::string();
  return path.substr(0, sep + 1) + special;
}

}  // namespace filing
