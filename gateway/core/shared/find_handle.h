// Directory search in the manner of FindFirstFileA / FindNextFileA / FindClose, and the scope
// guard `find_handle` that closes a search on every way out of a function.
//
// The argument is the system's windows-1251 path text with "/" separators; its last
// component is the name pattern. Names are matched as Windows matches them: without regard
// to letter case (ASCII and Cyrillic), "*" any run of characters, "?" one character (or none
// at a "." or at the end of the name), "*.*" every name, a pattern ending in "." only names
// without an extension. Entries come in name order, "." and ".." first, as a directory search
// on Windows gives them; names with no windows-1251 form are left out.
// Errors are Windows error numbers: 2 nothing matches, 3 the folder cannot be listed, 18 no
// more entries, 6 not an open search, 87 a bad argument.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zwintypes.h"

namespace zv {

constexpr uint32_t kFileAttributeReadonly = 0x01;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeNormal = 0x80;

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorInvalidParameter = 87;

// One entry of a search.
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;   // kFileAttributeDirectory, or kFileAttributeNormal / Readonly
  FILETIME ftLastWriteTime;  // UTC
  DWORD nFileSizeHigh;       // 0 for folders
  DWORD nFileSizeLow;
  char cFileName[260];       // windows-1251, NUL-terminated
};

struct find_search;
using FIND_HANDLE = find_search *;  // null: no search

// Starts a search and fills data with the first entry; null with *error set when nothing can
// be listed or nothing matches.
FIND_HANDLE FindFirstFileA(const std::string &pattern, WIN32_FIND_DATAA *data,
                           uint32_t *error = nullptr);
// The next entry into data; false with *error 18 after the last one.
bool FindNextFileA(FIND_HANDLE search, WIN32_FIND_DATAA *data, uint32_t *error = nullptr);
// Ends a search; false (error 6) for a search that never opened.
bool FindClose(FIND_HANDLE search, uint32_t *error = nullptr);

// Whether a name (windows-1251) matches a pattern by the rules above.
bool find_name_matches(const std::string &pattern, const std::string &name);

// Searches open in the process (to find searches that were never closed).
size_t open_find_searches();

}  // namespace zv

// The search record followed by the search handle, closed when the guard ends. Made right
// after the search was started, also when starting it failed; the function then walks with
// next() on the same record.
class find_handle {
 public:
  find_handle() = default;
  // Starts the search.
  explicit find_handle(const std::string &pattern) {
    handle = zv::FindFirstFileA(pattern, &data, &error);
  }
  // Closes the search; a search that never opened is left alone.
  ~find_handle() {
    if (handle) zv::FindClose(handle);
  }
  find_handle(const find_handle &) = delete;
  find_handle &operator=(const find_handle &) = delete;

  bool found() const { return handle != nullptr; }
  // The next entry into data; false at the end (error 18) or for a search that never opened.
  bool next() { return zv::FindNextFileA(handle, &data, &error); }

  zv::WIN32_FIND_DATAA data{};
  zv::FIND_HANDLE handle = nullptr;
  uint32_t error = 0;  // Windows error number of the last step
};

namespace zv {

// Files (not folders) of the folder that match the pattern, listed before any is changed.
std::vector<std::string> files_matching(const std::string &folder, const char *pattern);

}  // namespace zv
