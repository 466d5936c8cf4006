/*
 * Lists a folder in full when a search starts, keeps the names that match the pattern and hands
 * them out one at a time, reading attributes, size and write time from the file system only as
 * each entry is reached. FindFirstFileA builds the heap-allocated search and delivers the first
 * entry, FindNextFileA moves the same cursor on, and FindClose frees the search. The cursor has no
 * lock, so threads sharing one search must take turns; only the count of open searches is atomic.
 */
#include "find_handle.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fs/file_ops.h"

namespace zv {

// A search lists its folder once, at the start; entries that vanish before they are reached
// are passed over.
struct find_search {
  std::string folder;              // windows-1251 path text of the listed folder
  std::vector<std::string> names;  // matching names in the order they are handed out
  // Index of the first name not yet tried; equal to names.size() once the search is exhausted.
  size_t next = 0;
};

namespace {

std::atomic<size_t> g_open_searches{0};

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;

// Both terms of the sum are in seconds, scaled to ticks afterwards: Unix time 0 gives
// 116444736000000000, split into high 0x019DB1DE and low 0xD53E8000. Times before 1601 would go
// negative in the unsigned result, so they become 0.
FILETIME to_filetime(const struct timespec &t) {
  FILETIME ft{0, 0};
  if (t.tv_sec < -kEpochDifference) return ft;
  const uint64_t ticks = static_cast<uint64_t>(t.tv_sec + kEpochDifference) * 10000000u +
                         static_cast<uint64_t>(t.tv_nsec) / 100u;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

void set_error(uint32_t *error, uint32_t value) {
  if (error) *error = value;
}

// Folder path text and name pattern of a search argument.
void split(const std::string &pattern, std::string &folder, std::string &mask) {
  const size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    mask = pattern;
  } else {
    folder = slash == 0 ? "/" : pattern.substr(0, slash);
    mask = pattern.substr(slash + 1);
  }
}

std::string entry_path(const std::string &folder, const std::string &name) {
  if (name == ".") return folder;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Fills the record for one entry; false when the entry is gone.
bool fill(const std::string &folder, const std::string &name, WIN32_FIND_DATAA *data) {
  struct ::stat st;
  if (!stat_path(entry_path(folder, name), st)) return false;
  std::memset(data, 0, sizeof *data);
  if (S_ISDIR(st.st_mode)) {
    data->dwFileAttributes = kFileAttributeDirectory;
  } else {
    data->dwFileAttributes = (st.st_mode & S_IWUSR) ? kFileAttributeNormal : kFileAttributeReadonly;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  }
  data->ftLastWriteTime = to_filetime(st.st_mtim);
  // The copy includes the NUL and fits because FindFirstFileA admits only names shorter than
  // cFileName.
  std::memcpy(data->cFileName, name.c_str(), name.size() + 1);  // names are < 260 bytes
  return true;
}

// Hands out the next entry that still exists.
bool advance(find_search *search, WIN32_FIND_DATAA *data) {
  while (search->next < search->names.size()) {
    // The cursor moves before the entry is read, so a vanished name is not tried again.
    const std::string &name = search->names[search->next++];
    if (fill(search->folder, name, data)) return true;
  }
  return false;
}

// Windows reports a folder that cannot be listed because it is not there as "path not found".
uint32_t listing_error(uint32_t hresult) {
  // The low 16 bits carry the Windows error number: 0x80070005 gives 5. A low half of 0 still
  // becomes 3, so a failed listing is not reported as success.
  const uint32_t number = hresult & 0xFFFFu;
  if (number == 2 || number == 3 || number == 267) return kErrorPathNotFound;
  return number ? number : kErrorPathNotFound;
}

}  // namespace

FIND_HANDLE FindFirstFileA(const std::string &pattern, WIN32_FIND_DATAA *data, uint32_t *error) {
  if (data == nullptr || pattern.empty()) {
    set_error(error, kErrorInvalidParameter);
    return nullptr;
  }
  std::string folder, mask;
  split(pattern, folder, mask);
  if (mask.empty()) {
    set_error(error, kErrorFileNotFound);
    return nullptr;
  }
  std::vector<std::string> listed;
  const uint32_t rc = list_dir_sorted(folder, listed);
  if (rc != 0) {
    set_error(error, listing_error(rc));
    return nullptr;
  }
  auto *search = new (std::nothrow) find_search;
  if (search == nullptr) {
    set_error(error, 8);  // ERROR_NOT_ENOUGH_MEMORY
    return nullptr;
  }
  search->folder = folder;
  for (const char *dot : {".", ".."})
    if (find_name_matches(mask, dot)) search->names.push_back(dot);
  for (std::string &name : listed)
    if (name.size() < sizeof data->cFileName && find_name_matches(mask, name))
      search->names.push_back(std::move(name));
  // Every match may have vanished since the listing; the search is then freed here, before it is
  // counted as open, and the caller gets no handle to close.
  if (!advance(search, data)) {
    delete search;
    set_error(error, kErrorFileNotFound);
    return nullptr;
  }
  g_open_searches.fetch_add(1, std::memory_order_relaxed);
  set_error(error, 0);
  return search;
}

bool FindNextFileA(FIND_HANDLE search, WIN32_FIND_DATAA *data, uint32_t *error) {
  if (search == nullptr || data == nullptr) {
    set_error(error, search == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter);
    return false;
  }
  // At the end data keeps the previous entry, and further calls give 18 again.
  if (!advance(search, data)) {
    set_error(error, kErrorNoMoreFiles);
    return false;
  }
  set_error(error, 0);
  return true;
}

bool FindClose(FIND_HANDLE search, uint32_t *error) {
  if (search == nullptr) {
    set_error(error, kErrorInvalidHandle);
    return false;
  }
  delete search;
  g_open_searches.fetch_sub(1, std::memory_order_relaxed);
  set_error(error, 0);
  return true;
}

size_t open_find_searches() { return g_open_searches.load(std::memory_order_relaxed); }

}  // namespace zv

namespace zv {

std::vector<std::string> files_matching(const std::string &folder, const char *pattern) {
  std::vector<std::string> out;
  find_handle search(folder + "/" + pattern);
  if (!search.found()) return out;
  // The guard's constructor has already loaded the first entry, hence the do-while. A missing
  // folder and a pattern without matches both give an empty list.
  do {
    if ((search.data.dwFileAttributes & kFileAttributeDirectory) == 0)
      out.push_back(folder + "/" + search.data.cFileName);
  } while (search.next());
  return out;
}

}  // namespace zv
