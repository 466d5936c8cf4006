// The program-data folder of the system: $XDG_DATA_HOME/zoltaven, by default
// ~/.local/share/zoltaven. Holds Root/, Log/, Results/, Archive/In/, Archive/Out/ and dumps/.
#pragma once
#include <string>

namespace zv {

// The folder's path (UTF-8 on disk, the same bytes as the system's text for ASCII paths),
// without a trailing "/". Nothing is created.
std::string data_folder();

}  // namespace zv
