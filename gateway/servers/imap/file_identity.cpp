/*
 * Builds, compares and hashes the key that tells one version of a file from another. Equality
 * takes every field while the hash mixes in only some, which still gives equal keys equal hashes.
 */
#include "servers/imap/file_identity.h"

#include <functional>

bool file_identity::operator==(const file_identity &o) const {
  return inode == o.inode && device == o.device && size == o.size && ctime_sec == o.ctime_sec &&
         ctime_nsec == o.ctime_nsec && mtime_sec == o.mtime_sec && mtime_nsec == o.mtime_nsec &&
         path == o.path;
}

size_t file_identity_hash::operator()(const file_identity &id) const {
  size_t h = std::hash<std::string>()(id.path);
  auto mix = [&h](uint64_t v) {
    h ^= std::hash<uint64_t>()(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  };
  // Keys that differ only in device, modification time or whole change-time seconds get the same
  // hash and are told apart by operator==.
  mix(id.inode);
  mix(static_cast<uint64_t>(id.size));
  mix(static_cast<uint64_t>(id.ctime_nsec));
  return h;
}

file_identity identity_of(const std::string &path, const struct ::stat &st) {
  file_identity id;
  id.path = path;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.ctime_sec = st.st_ctim.tv_sec;
  id.ctime_nsec = st.st_ctim.tv_nsec;
  id.mtime_sec = st.st_mtim.tv_sec;
  id.mtime_nsec = st.st_mtim.tv_nsec;
  return id;
}
