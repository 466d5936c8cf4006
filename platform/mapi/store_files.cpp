/*
 * Reads, writes and lists the store's files, turning the file layer's 32-bit codes into HRESULT
 * values. Messages pass through the codec on the way. A writer of shared documents creates a
 * StoreLock, checks its status(), then loads, changes and saves while that object lives.
 */
#include "mapi/store_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/file_batch.h"
#include "fs/file_ops.h"

namespace zv::mapi {
namespace {

// A missing file and a missing folder on the path both count as absent.
bool absent(uint32_t rc) { return rc == 0x80070002u || rc == 0x80070003u; }

}  // namespace

HRESULT read_doc(const std::string &path, std::string &out) {
  uint32_t rc = zv::read_file(path, out);
  if (rc == 0) return S_OK;
  return absent(rc) ? MAPI_E_NOT_FOUND : static_cast<HRESULT>(rc);
}

HRESULT write_doc(const std::string &path, const std::string &text) {
  uint32_t rc = zv::write_file_atomic(path, text);
  return static_cast<HRESULT>(rc);
}

// Works from the top down: with only /a present, /a/b/c makes /a/b, syncs /a, makes c, then syncs
// /a/b.
HRESULT make_dirs_durable(const std::string &dir) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct ::stat sb;
  if (zv::stat_path(path, sb)) return S_ISDIR(sb.st_mode) ? S_OK : MAPI_E_CALL_FAILED;
  const std::string parent = zv::folder_of(path);
  if (parent != path && parent != ".") {
    HRESULT hr = make_dirs_durable(parent);
    if (hr != S_OK) return hr;
  }
  uint32_t rc = zv::make_dir(path, 0700);
  // Made by another process just now: its sync may still be to come, so sync it here too.
  if (rc == 0 || rc == 0x800700B7u) rc = zv::sync_folder(parent);
  return static_cast<HRESULT>(rc);
}

HRESULT list_ids(const std::string &dir, const std::string &suffix, std::vector<ObjectId> &out) {
  out.clear();
  std::vector<std::string> names;
  uint32_t rc = zv::list_dir_sorted(dir, names);
  if (rc != 0) return absent(rc) ? S_OK : static_cast<HRESULT>(rc);
  for (const auto &n : names) {
    // The length test comes first because compare at 32 throws on a shorter name. Names that do
    // not fit the pattern are skipped, not reported.
    if (n.size() != 32 + suffix.size() || n.compare(32, std::string::npos, suffix) != 0) continue;
    ObjectId id;
    if (id_from_hex(std::string_view(n).substr(0, 32), id)) out.push_back(id);
  }
  return S_OK;
}

HRESULT load_message(const std::string &path, MessageData &out) {
  std::string text;
  HRESULT hr = read_doc(path, text);
  return hr == S_OK ? decode_message(text, out) : hr;
}

HRESULT save_message(const std::string &path, const MessageData &msg) {
  return write_doc(path, encode_message(msg));
}

// A constructor returns no result, so a failure is kept in status_ and callers must check it
// before they write.
StoreLock::StoreLock(const std::string &store_dir) {
  uint32_t rc = zv::open_file(store_dir + "/store.lock", O_RDWR | O_CREAT, fd_);
  if (rc != 0) {
    status_ = static_cast<HRESULT>(rc);
    fd_ = -1;
    return;
  }
  // Blocks until the lock is free; a signal only restarts the wait. A flock lock belongs to the
  // opened file, so a second StoreLock on the same store waits even in the same thread, and there
  // it would wait forever.
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      status_ = MAPI_E_CALL_FAILED;
      break;
    }
  }
}

StoreLock::~StoreLock() {
  // Closing the descriptor also releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zv::mapi
