// KXCOM_ReadFileEx and KXCOM_WriteFile.
#include "kxcom_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "errors/win_error.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace {

constexpr uint32_t kStepFailed = ZE_STEP_FAILED;

// Puts the precise cause in a log stack entry and returns the general step code, so a caller that
// needs the cause finds it in the entry and not in the return value.
uint32_t failed(uint32_t code, const char *step, const char *caller) {
  ZMSTACK_Write(ZMSTACK_LOG, kStepFailed, code, step, caller);
  return kStepFailed;
}

// Reads exactly n bytes; false on an error or a short read.
bool read_exact(int fd, char *out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, out + done, n - done);
    // A signal that interrupts the read before any byte arrives is no failure; the same piece is
    // asked for again.
    if (got < 0 && errno == EINTR) continue;
    // 0 is the end of the file, reached early when the file shrank after its size was taken.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

uint32_t read_open_file(int fd, uint32_t *length, void *buffer) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(zv::hresult_from_errno(errno), "ftell", "KXCOM_ReadFileEx");
  // Sizes are reported through a 32-bit *length, so a larger file is refused before the cast below
  // could cut its size.
  if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFu)
    return failed(0x800700DFu, "ftell", "KXCOM_ReadFileEx");
  const auto size = static_cast<uint32_t>(st.st_size);
  jlvl(1, "file size: %ld", static_cast<long>(size));
  // Saved first because *length is overwritten with the file's size, which the caller gets even
  // when the read then fails.
  const uint32_t capacity = *length;
  *length = size;
  // Tested before the buffer pointer, so a size query may pass a null buffer: with *length 0 and a
  // 10-byte file, *length becomes 10 and this code is returned.
  if (capacity < size) return ZE_BUFFER_TOO_SMALL;
  // One block of the file's size; an empty file reads no block.
  if (size == 0 || buffer == nullptr || !read_exact(fd, static_cast<char *>(buffer), size))
    return failed(0, "fread", "KXCOM_ReadFileEx");
  return 0;
}

}  // namespace

uint32_t KXCOM_ReadFileEx(const char *path, uint32_t *length, void *buffer) {
  if (path == nullptr || length == nullptr) return ZE_GENERAL_EMPTY;
  // Taken before read_open_file changes *length; a size query writes no enter, filename or exit
  // line.
  const bool traced = *length != 0;
  if (traced) jlvl(1, "Enter %s", "KXCOM_ReadFileEx");
  if (traced) jlvl(1, "filename: %s", path);
  uint32_t rc = 0;
  int fd = -1;
  if (zv::open_file(path, O_RDONLY, fd) != 0) {
    ZMSTACK_Write(ZMSTACK_LOG, kStepFailed, kStepFailed, "fopen", "KXCOM_ReadFileEx");
    ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, path);
    rc = kStepFailed;
  } else {
    rc = read_open_file(fd, length, buffer);
    ::close(fd);
  }
  if (traced) jlvl(1, "Exit %s; ret value: 0x%lX", "KXCOM_ReadFileEx", static_cast<unsigned long>(rc));
  return rc;
}

uint32_t KXCOM_WriteFile(const char *path, const void *data, uint32_t length) {
  jlvl(1, "Enter %s", "KXCOM_WriteFile");
  jlvl(1, "filename: %s, fbuf_len: %ld", path ? path : "", static_cast<long>(length));
  if (path == nullptr || data == nullptr || length == 0) return ZE_GENERAL_EMPTY;
  struct stat st;
  // A replaced file keeps its permission bits; the mask strips the file type, so 0100640 gives
  // 0640.
  const mode_t mode = zv::stat_path(path, st) ? (st.st_mode & 07777) : 0600;
  uint32_t rc = zv::write_file_atomic(path, std::string_view(static_cast<const char *>(data), length), mode);
  if (rc != 0) rc = failed(rc, "fwrite", "KXCOM_WriteFile");
  jlvl(1, "Exit %s; ret value: 0x%lX", "KXCOM_WriteFile", static_cast<unsigned long>(rc));
  return rc;
}
