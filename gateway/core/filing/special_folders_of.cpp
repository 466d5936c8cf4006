// A user's Sent and Deleted folders from any path inside the user's tree.
#include "core/cfg_params.h"
#include "core/filing/filing_paths.h"
#include "core/session.h"

std::string CSession::GetSentFolder(const std::string &path) {
  return filing::special_folder_of(cfg ? cfg->users_folder : std::string(), path, "Sent");
}

std::string CSession::GetDeletedFolder(const std::string &path) {
  return filing::special_folder_of(cfg ? cfg->users_folder : std::string(), path, "Deleted");
}
