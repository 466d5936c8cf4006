// What names one version of a stored message file: a cache entry keyed by it is never
// served for a file that was rewritten, replaced or removed and made again, since every
// write changes the change time and a replacement by rename brings another inode.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct file_identity {
  std::string path;
  uint64_t device = 0, inode = 0;
  int64_t size = -1;
  int64_t ctime_sec = 0, ctime_nsec = 0;
  int64_t mtime_sec = 0, mtime_nsec = 0;

  bool operator==(const file_identity &o) const;
  bool operator!=(const file_identity &o) const { return !(*this == o); }
};

struct file_identity_hash {
  size_t operator()(const file_identity &id) const;
};

// The identity of an open (or just stat-ed) file.
file_identity identity_of(const std::string &path, const struct ::stat &st);
