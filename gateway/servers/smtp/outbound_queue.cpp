// Files of the outbound queue.
#include "servers/smtp/outbound_queue.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/shared/conf_file.h"
#include "errors/win_error.h"
#include "fs/file_ops.h"
#include "zcom_base.h"

// Turns a message text and its envelope into a pair of files, with every step returning 0 or an
// error code that stops the sequence. queue_message drives the whole path: it takes a counter
// value, builds a name, runs message_file through create, write and finish, then calls
// write_side_file. A caller that streams its text can make the same calls itself, in that order.
// The atomic counter is the only state shared between threads; a message_file belongs to one
// writer.
std::atomic<uint32_t> g_outbound_counter{0};

namespace outbound {
namespace {

uint32_t pushed(uint32_t rc, const char *step) {
  ZMSTACK_Write(1, ZE_STEP_FAILED, rc, step, "write_side_file");
  return rc;
}

}  // namespace

uint32_t next_counter() { return g_outbound_counter.fetch_add(1) + 1; }

// The folder and name are joined as they are, so out_folder must end with its separator. Counter
// 26 gives a name ending in "-1a.eml".
std::string message_path(const std::string &out_folder, const char *hostname, uint32_t counter) {
  char name[512];
  std::snprintf(name, sizeof name, "%s-%lx-%lx-%lx-%lx.eml", hostname ? hostname : "",
                static_cast<unsigned long>(static_cast<uint32_t>(std::time(nullptr))),
                static_cast<unsigned long>(::getpid()),
                static_cast<unsigned long>(::syscall(SYS_gettid)),
                static_cast<unsigned long>(counter));
  return out_folder + name;
}

uint32_t message_file::create(const std::string &path) {
  // Runs before finished_ is reset, so a finished earlier file stays on disk and an unfinished one
  // is deleted.
  discard();
  finished_ = false;
  size_ = 0;
  path_ = path;
  const uint32_t rc = zv::open_file(path, O_WRONLY | O_CREAT | O_EXCL, fd_, 0600);
  if (rc != 0) {
    fd_ = -1;
    // With O_EXCL the name may belong to an existing file; forgetting the path keeps discard()
    // from deleting it.
    path_.clear();
  }
  return rc;
}

// A write may take only part of the data: of 10 bytes, 6 may go first and the remaining 4 on the
// next turn.
uint32_t message_file::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return zv::hresult_from_errno(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  return 0;
}

uint32_t message_file::finish() {
  if (fd_ < 0) return ZV_HRESULT_FROM_WIN32(6u);
  // errno is saved at once because close() may overwrite it; a flush error takes precedence over a
  // close error.
  const int err = ::fsync(fd_) == 0 ? 0 : errno;
  const int close_err = ::close(fd_) == 0 ? 0 : errno;
  // Cleared even when closing failed, so discard() won't close the descriptor twice; finished_
  // stays false, so it still deletes the file.
  fd_ = -1;
  if (err || close_err) return zv::hresult_from_errno(err ? err : close_err);
  finished_ = true;
  return 0;
}

void message_file::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!finished_ && !path_.empty()) zv::remove_file(path_);
  path_.clear();
}

uint32_t write_side_file(const std::string &eml_path, uint32_t size, const envelope &env) {
  conf_file cf;
  uint32_t rc = cf.PutString("Message", "pathname", eml_path);
  if (ZV_FAILED(rc)) return pushed(rc, "PutString(pathname)");
  if (ZV_FAILED(rc = cf.PutULONG("Message", "size", size))) return pushed(rc, "PutULONG(size)");
  if (ZV_FAILED(rc = cf.PutString("addresses", "from", env.from)))
    return pushed(rc, "PutString(from)");
  // Keys count from zero: two recipients give to0, to1 and a recipients_total of 2.
  for (size_t i = 0; i < env.to.size(); ++i) {
    const std::string key = "to" + std::to_string(i);
    if (ZV_FAILED(rc = cf.PutString("addresses", key.c_str(), "to:<" + env.to[i] + ">")))
      return pushed(rc, "cf.PutString");
  }
  if (ZV_FAILED(rc = cf.PutULONG("addresses", "recipients_total",
                                 static_cast<uint32_t>(env.to.size()))))
    return pushed(rc, "cf.PutULONG");
  if (ZV_FAILED(rc = cf.Save((eml_path + ".hdr").c_str()))) return pushed(rc, "Save(hdr)");
  return 0;
}

uint32_t queue_message(const std::string &out_folder, const char *hostname,
                       std::string_view text, const envelope &env, std::string &eml_path) {
  if (text.size() > 0xFFFFFFFFu) return ZV_HRESULT_FROM_WIN32(87u);
  message_file file;
  uint32_t rc = file.create(message_path(out_folder, hostname, next_counter()));
  if (rc == 0) rc = file.write(text);
  if (rc == 0) rc = file.finish();
  if (rc == 0) rc = write_side_file(file.path(), static_cast<uint32_t>(text.size()), env);
  if (rc != 0) {
    // Copied because discard() clears the path and keeps a finished file, which must still go when
    // the side file failed. After a failed create it is empty.
    const std::string path = file.path();
    file.discard();
    if (!path.empty()) zv::remove_file(path);
    return rc;
  }
  eml_path = file.path();
  return 0;
}

}  // namespace outbound
