// The program-data folder of the system: $XDG_DATA_HOME/zoltaven, by default
// ~/.local/share/zoltaven. Holds Root/, Log/, Results/, Archive/In/, Archive/Out/ and dumps/.
// Also the running program's own folder, beside which its libraries and defaults lie.
#pragma once
#include <string>

namespace zv {

// The folder's path (UTF-8 on disk, the same bytes as the system's text for ASCII paths),
// without a trailing "/". Nothing is created.
std::string data_folder();

// The folder of the running program as the kernel names it (UTF-8 on disk), with a trailing
// "/"; empty when that cannot be read.
std::string program_folder();

}  // namespace zv
