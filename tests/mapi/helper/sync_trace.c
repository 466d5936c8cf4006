/* Preloaded into a helper process: records, in the order they happen, every folder made,
 * every file renamed into place or removed and every fsync, to the file named by
 * $MAPI_SYNC_TRACE, one line each: "mkdir <path>", "rename <from> <to>", "unlink <path>",
 * "fsync <path>". A test reads the lines to check that what a call changed reaches the disk
 * before the call returns. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void record(const char *what, const char *a, const char *b) {
  const char *name = getenv("MAPI_SYNC_TRACE");
  if (!name) return;
  char line[3 * PATH_MAX];
  int n = snprintf(line, sizeof line, "%s %s%s%s\n", what, a, b ? " " : "", b ? b : "");
  if (n <= 0 || (size_t)n >= sizeof line) return;
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t w = write(fd, line, (size_t)n);
  (void)w;
  close(fd);
}

/* Relative paths are made absolute, so that every line names a file one way. */
static void absolute(const char *path, char *out) {
  if (path[0] == '/' || !getcwd(out, PATH_MAX)) {
    snprintf(out, PATH_MAX, "%s", path);
    return;
  }
  size_t len = strlen(out);
  snprintf(out + len, PATH_MAX - len, "/%s", path);
}

int mkdir(const char *path, mode_t mode) {
  int (*real)(const char *, mode_t) = (int (*)(const char *, mode_t))dlsym(RTLD_NEXT, "mkdir");
  int rc = real(path, mode);
  if (rc == 0) {
    char abs[PATH_MAX];
    absolute(path, abs);
    record("mkdir", abs, NULL);
  }
  return rc;
}

int rename(const char *from, const char *to) {
  int (*real)(const char *, const char *) =
      (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  int rc = real(from, to);
  if (rc == 0) {
    char a[PATH_MAX], b[PATH_MAX];
    absolute(from, a);
    absolute(to, b);
    record("rename", a, b);
  }
  return rc;
}

int unlink(const char *path) {
  int (*real)(const char *) = (int (*)(const char *))dlsym(RTLD_NEXT, "unlink");
  int rc = real(path);
  if (rc == 0) {
    char abs[PATH_MAX];
    absolute(path, abs);
    record("unlink", abs, NULL);
  }
  return rc;
}

static void record_fd(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = 0;
  record("fsync", path, NULL);
}

int fsync(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  int rc = real(fd);
  if (rc == 0) record_fd(fd);
  return rc;
}

int fdatasync(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  int rc = real(fd);
  if (rc == 0) record_fd(fd);
  return rc;
}
