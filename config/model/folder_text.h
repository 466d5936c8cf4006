// Folder texts of the folder chooser (BrowseForFolder).
#pragma once
#include <string>

namespace tmrconf {

// The folder to preselect for an edit's text: a final "/" is dropped, except from "/".
std::string PreselectedFolder(const std::string &edit_text);
// The text put into the edit for a picked folder: it ends in "/".
std::string PickedFolderText(const std::string &picked);

}  // namespace tmrconf
