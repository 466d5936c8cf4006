// Path text inside the system is windows-1251; names on disk are UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace zv {

// windows-1251 path text to the UTF-8 file name used in system calls.
std::string path_to_fs(std::string_view cp1251);

// A UTF-8 file name back to windows-1251; false when it holds a character the code page
// does not have (such a name cannot be reached through the system's own text).
bool path_from_fs(std::string_view utf8, std::string &cp1251);

}  // namespace zv
