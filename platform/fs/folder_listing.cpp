#include "folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "errors/win_error.h"
#include "folder_handle.h"
#include "path_text.h"

namespace zv {
namespace {

bool earlier(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

constexpr long kNanos = 1000000000L;

// The coarsest step a file system may have stamped t with, in nanoseconds, read from the
// time itself: the largest power of ten dividing its fraction, and two seconds for a whole
// second (file systems that keep whole or even seconds).
long long step_of(const struct timespec &t) {
  if (t.tv_nsec == 0) return 2 * kNanos;
  long long step = 1;
  while (step < kNanos && t.tv_nsec % (step * 10) == 0) step *= 10;
  return step;
}

// Whether every time the file system can stamp from clock on differs from t: t plus the step
// it was stamped with is still no later than clock. A later change stamped in the same step
// as t would read back as t itself.
bool stamped_before(const struct timespec &t, const struct timespec &clock) {
  const long long step = step_of(t);
  struct timespec next = t;
  next.tv_sec += static_cast<time_t>(step / kNanos);
  next.tv_nsec += static_cast<long>(step % kNanos);
  if (next.tv_nsec >= kNanos) {
    next.tv_sec += 1;
    next.tv_nsec -= kNanos;
  }
  return !earlier(clock, next);
}

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_folder_state(const struct ::stat &a, const struct ::stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_nlink == b.st_nlink && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

// Whether an entry is a folder: by its type, or, when the listing does not tell it or it is
// a link, by a stat that follows links.
bool is_folder(int fd, const struct dirent &e) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type != DT_UNKNOWN && e.d_type != DT_LNK) return false;
  struct ::stat st;
  return ::fstatat(fd, e.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The names of the open folder fd (its own descriptor is left open), and those of them that
// are folders, sorted.
uint32_t read_names(int fd, const std::string &fs_dir, off_t dir_bytes, name_list &names,
                    std::vector<std::string> &subdirs) {
  const int own = ::dup(fd);
  if (own < 0) return hresult_from_errno(errno, fs_dir.c_str());
  DIR *d = ::fdopendir(own);
  if (d == nullptr) {
    const int err = errno;
    ::close(own);
    return hresult_from_errno(err, fs_dir.c_str());
  }
  ::rewinddir(d);
  // A folder's size on disk is at least the length of its entries on most file systems: room
  // for the names at once, never copied to a larger buffer (bounded: it is only a hint).
  constexpr off_t kMaxHint = 16 << 20;
  if (dir_bytes > 0) names.reserve(static_cast<size_t>(std::min(dir_bytes, kMaxHint)));
  std::string text;
  while (struct dirent *e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (!path_from_fs(n, text)) continue;
    if (is_folder(fd, *e)) subdirs.push_back(text);
    if (!names.add(text)) {
      ::closedir(d);
      return hresult_from_errno(E2BIG, fs_dir.c_str());
    }
  }
  ::closedir(d);
  names.sort();
  std::sort(subdirs.begin(), subdirs.end());
  return 0;
}

}  // namespace

folder_listing::~folder_listing() { close_handle(); }

folder_listing::folder_listing(folder_listing &&other) noexcept { *this = std::move(other); }

folder_listing &folder_listing::operator=(folder_listing &&other) noexcept {
  if (this == &other) return *this;
  close_handle();
  dir_ = std::move(other.dir_);
  names_ = std::move(other.names_);
  subdirs_ = std::move(other.subdirs_);
  listed_ = other.listed_;
  provable_ = other.provable_;
  stamp_ = other.stamp_;
  fd_ = other.fd_;
  other.fd_ = -1;
  other.listed_ = false;
  other.provable_ = false;
  return *this;
}

void folder_listing::close_handle() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint32_t folder_listing::list(const std::string &dir) {
  const uint32_t rc = begin(dir);
  return rc != 0 ? rc : read_names();
}

uint32_t folder_listing::begin(const std::string &dir) {
  close_handle();
  dir_ = dir;
  names_.clear();
  subdirs_.clear();
  listed_ = provable_ = false;
  // The clock first: the folder's times are compared with it below.
  clock_ = {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &clock_);
  const std::string fs = path_to_fs(dir);
  fd_ = ::open(fs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return hresult_from_errno(errno, fs.c_str());
  if (::fstat(fd_, &stamp_) != 0) {
    const int err = errno;
    close_handle();
    return hresult_from_errno(err, fs.c_str());
  }
  return 0;
}

uint32_t folder_listing::read_names() {
  if (fd_ < 0) return hresult_from_errno(EBADF, dir_.c_str());
  const uint32_t rc = zv::read_names(fd_, path_to_fs(dir_), stamp_.st_size, names_, subdirs_);
  if (rc != 0) {
    names_.clear();
    subdirs_.clear();
    close_handle();
    return rc;
  }
  listed_ = true;
  provable_ = listing_provable(stamp_, clock_);
  return 0;
}

bool listing_provable(const struct ::stat &folder, const struct timespec &clock) {
  return stamped_before(folder.st_mtim, clock) && stamped_before(folder.st_ctim, clock);
}

bool folder_listing::unchanged() const {
  if (!listed_ || !provable_) return false;
  struct ::stat now {};
  if (::stat(path_to_fs(dir_).c_str(), &now) != 0) return false;
  return same_folder_state(now, stamp_);
}

uint32_t folder_listing::refresh() {
  if (unchanged()) return 0;
  return list(dir_);
}

bool folder_listing::stat_name(const std::string &name, struct ::stat &st) const {
  if (!listed_ || name.empty() || name.find('/') != std::string::npos) return false;
  if (fd_ < 0) return ::stat(path_to_fs(dir_ + "/" + name).c_str(), &st) == 0;
  return stat_at(fd_, name, st);
}

bool folder_listing::stat_listed(size_t at, struct ::stat &st) const {
  if (!listed_ || at >= names_.size()) return false;
  if (fd_ < 0) return stat_name(std::string(names_[at]), st);
  return stat_at(fd_, names_.c_str(at), st);
}

bool name_list::add(std::string_view name) {
  if (text_.size() + name.size() + 2 > UINT32_MAX) return false;
  text_.push_back(static_cast<char>(std::min<size_t>(name.size(), kLongName)));
  at_.push_back(static_cast<uint32_t>(text_.size()));
  text_.append(name).push_back('\0');
  return true;
}

void name_list::reserve(size_t bytes) {
  // An entry of a folder takes at least 12 bytes of its size on disk (ext4's shortest).
  text_.reserve(bytes);
  at_.reserve(bytes / 12);
}

// Not shrunk afterwards: a copy to a smaller buffer would touch as many new pages as the names
// take, and the room never written takes none.
void name_list::sort() {
  const char *base = text_.data();
  std::sort(at_.begin(), at_.end(),
            [base](uint32_t a, uint32_t b) { return view_at(base + a) < view_at(base + b); });
}

void name_list::clear() {
  text_ = std::string();
  at_ = std::vector<uint32_t>();
}

std::vector<std::string> name_list::strings() const { return {begin(), end()}; }

}  // namespace zv
