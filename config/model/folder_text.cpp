/*
 * Converts folder paths between the edit's form, which ends in "/", and the chooser's; an empty
 * pick becomes "/".
 */
#include "model/folder_text.h"

namespace tmrconf {

// The edits hold at most 259 characters.
constexpr size_t kEditLimit = 259;

std::string PreselectedFolder(const std::string &edit_text) {
  std::string out = edit_text.substr(0, kEditLimit);
  if (out.size() >= 2 && out.back() == '/') out.pop_back();
  return out;
}

std::string PickedFolderText(const std::string &picked) {
  if (!picked.empty() && picked.back() == '/') return picked;
  return picked + "/";
}

}  // namespace tmrconf
