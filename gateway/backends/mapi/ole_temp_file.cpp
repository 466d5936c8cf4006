/*
 * Reserves a new empty file in a folder restricted to the current user and removes it on
 * destruction. The path is stored only once exclusive creation has succeeded, so a non-empty path_
 * means a file this object must delete.
 */
#include "backends/mapi/ole_temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "fs/data_folder.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "mapi/codepage.h"

namespace mapiwrap {

namespace {

// Names tried before giving up when every one is taken.
constexpr int kNameTries = 1000;
constexpr uint32_t kExists = 0x80070050u;
constexpr uint32_t kNotFound = 0x80070002u;
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x8000FFFFu);

// Shared by all objects in the process; together with the process id it gives names such as
// att-4711-0.cfb and then att-4711-1.cfb.
std::atomic<unsigned long> g_serial{0};

HRESULT private_folder(const std::string &folder) {
  uint32_t rc = zv::make_dirs(folder, 0700);
  if (rc != 0) return static_cast<HRESULT>(rc);
  struct ::stat st {};
  // lstat examines a link itself rather than its target, and a folder of another owner is refused
  // because that owner could reopen its mode.
  if (!zv::lstat_path(folder, st) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return kAccessDenied;
  if ((st.st_mode & 0777) != 0700) rc = zv::set_mode(folder, 0700);
  return static_cast<HRESULT>(rc);
}

}  // namespace

ole_temp_file::ole_temp_file(std::string folder) : folder_(std::move(folder)) {}

ole_temp_file::~ole_temp_file() {
  if (path_.empty()) return;
  const uint32_t rc = zv::remove_file(path_);
  if (rc != 0 && rc != kNotFound) jlvl(1, "Temporary storage file not removed: 0x%X", rc);
}

std::string ole_temp_file::default_folder() { return zv::data_folder() + "/tmp-ole"; }

HRESULT ole_temp_file::create() {
  // A second call would overwrite path_, and the first file would never be removed.
  if (!path_.empty()) return kUnexpected;
  HRESULT hr = private_folder(folder_);
  if (FAILED(hr)) return hr;
  for (int k = 0; k < kNameTries; ++k) {
    std::string name = folder_ + "/att-" + std::to_string(::getpid()) + "-" +
                       std::to_string(g_serial.fetch_add(1)) + ".cfb";
    int fd = -1;
    // O_EXCL makes the existence check and the creation one step; a taken name moves on to the
    // next serial.
    const uint32_t rc = zv::open_file(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fd, 0600);
    if (rc == kExists) continue;
    if (rc != 0) return static_cast<HRESULT>(rc);
    ::close(fd);
    path_ = std::move(name);
    return S_OK;
  }
  return static_cast<HRESULT>(kExists);
}

bool ole_temp_file::wide_path(std::u16string &out) const {
  std::string utf8;
  return zv::mapi::cp_to_utf8("windows-1251", path_, utf8) && zv::mapi::utf8_to_utf16(utf8, out);
}

}  // namespace mapiwrap
