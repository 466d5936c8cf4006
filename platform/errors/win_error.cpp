/*
 * Translates errno values into Windows error numbers with one switch, and wraps the result as an
 * HRESULT on request. Only ENOENT looks at the path, and only EEXIST at the exists argument.
 */
#include "win_error.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace zv {
namespace {

bool parent_exists(const char *path) {
  // Without a path there is nothing to test, so ENOENT becomes 2.
  if (path == nullptr) return true;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Trailing slashes are gone by now: "/a/b/" gives the parent "/a", "/a" gives "/", and a bare
  // "a" gives ".".
  auto slash = p.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint32_t win_error_from_errno(int err, const char *path, ExistsAs exists) {
  switch (err) {
    case 0: return 0;
    // The folder is tested now, not when the call failed. err is passed by value, so this stat
    // cannot disturb it.
    case ENOENT: return parent_exists(path) ? 2 : 3;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EEXIST: return exists == ExistsAs::kFileExists ? 80 : 183;
    // On Linux EAGAIN has the same value, so it lands here too.
    case EWOULDBLOCK: return 32;  // sharing violation: a lock held by another
    case ENOSPC:
    case EDQUOT: return 112;
    case EINVAL: return 87;
    case ENAMETOOLONG: return 206;
    case EMFILE:
    case ENFILE: return 4;
    case ENOTEMPTY: return 145;
    case EISDIR: return 5;
    case EXDEV: return 17;
    case EBUSY: return 170;
    case EIO: return 1117;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ECONNRESET: return 10054;
    case ECONNABORTED: return 10053;
    case EPIPE: return 109;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETUNREACH: return 10051;
    case EHOSTUNREACH: return 10065;
    case ENOTCONN: return 10057;
    case EINTR: return 10004;
    default: return 31;  // a device attached to the system is not functioning: generic failure
  }
}

uint32_t hresult_from_errno(int err, const char *path, ExistsAs exists) {
  // ENOENT under a missing folder becomes 3, then 0x80070003.
  return hresult_from_win32(win_error_from_errno(err, path, exists));
}

}  // namespace zv
