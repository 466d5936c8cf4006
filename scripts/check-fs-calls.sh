#!/usr/bin/env bash
# Fails when a source file outside platform/ calls the file system directly. Path text inside
# the system is windows-1251 while names on disk are UTF-8: platform/fs converts the text
# before every system call, so a raw call on a mailbox or store path misses every name with
# Cyrillic letters. Such calls go through platform/fs (fs/file_ops.h) instead.
#
# Checked: the global-namespace forms (::stat, ::open, ::mkdir, ::rename, ::unlink and their
# relatives), the std:: forms, std::filesystem, and the C library names that have no method
# namesakes (fopen, opendir, mkstemp). tests/ and bench/ are left out: tests make their
# fixtures and inspect what the system wrote with raw calls on purpose, and so do benchmarks.
# Run by scripts/test.sh before the build and by CTest (fs_calls_through_platform).
set -euo pipefail
cd "$(dirname "$0")/.."

calls='stat|lstat|fstatat|open|openat|creat|mkdir|mkdirat|rename|renameat|renameat2|unlink|unlinkat|rmdir|chmod|truncate|link|symlink|opendir|fopen|mkstemp|mkdtemp'
pattern="((?<![A-Za-z0-9_])::|std::)($calls)\\s*\\(|(?<![A-Za-z0-9_.>:])(fopen|opendir|mkstemp|mkdtemp)\\s*\\(|std::filesystem::"

# The pattern itself, on lines it must and must not report.
must=('  if (::stat(path.c_str(), &st) == 0) {' '  int fd = ::open(p, O_RDONLY);'
      '  ::mkdir(p, 0755);' '  ::rename(a, b);' 'if (::unlink(x) != 0)' '::rmdir(d);'
      '  FILE *f = std::fopen(p, "rb");' '  FILE *f = fopen(p, "rb");' '  DIR *d = opendir(p);'
      '  namespace fs = std::filesystem::path;')
must_not=('  struct ::stat st;' 'ResultCode POP3CLI::stat(std::uint32_t &count) {'
          '  rc = cf.open(path);' '  uint32_t open(const char *path);' '  file.rename(a);'
          '  zv::stat_path(path, st);' '  ZCOM_fopen_wrapper(x);')
for line in "${must[@]}"; do
  grep -qP "$pattern" <<<"$line" || { echo "check-fs-calls: pattern misses: $line" >&2; exit 2; }
done
for line in "${must_not[@]}"; do
  ! grep -qP "$pattern" <<<"$line" || { echo "check-fs-calls: pattern wrongly reports: $line" >&2; exit 2; }
done

list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' ':!:platform/' ':!:tests/' ':!:bench/'
  else
    find . -path ./platform -prune -o -path ./tests -prune -o -path ./bench -prune \
         -o -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
         -o -name '*.h' -o -name '*.hpp' \) -print | sed 's|^\./||'
  fi
}

# Comment lines are skipped; a call in code is reported with its file and line.
found=$(list_sources | xargs -r grep -nP "$pattern" | grep -vP '^[^:]+:\d+:\s*//' || true)

if [ -n "$found" ]; then
  echo "Direct file-system calls outside platform/ (use platform/fs, fs/file_ops.h):" >&2
  echo "$found" >&2
  exit 1
fi
echo "file-system calls: all through platform/fs"
