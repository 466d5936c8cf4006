/*
 * Saves message data and its signature as new files in an archive folder, without overwriting
 * files already there. archive_data_and_sign picks the folder for the direction, cleans and
 * shortens the name, and has write_new_file store the data and then the signature, whose name is
 * built from the data file's final name. Name clashes are settled by a number: first_free finds a
 * starting point and write_new_file moves on from it if another writer gets there first. Names are
 * handled in their on-disk form and turned back by path_text for the file calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "errors/win_error.h"
#include "fs/file_ops.h"
#include "fs/path_text.h"
#include "smime_archive.h"
#include "smime_clock.h"
#include "smime_context.h"
#include "smime_errors.h"

namespace smime {
namespace {

// The system's path text of a name built here in its on-disk (UTF-8) form; the names come
// from path_to_fs, so the way back is exact.
std::string path_text(const std::string &path_fs) {
  std::string text;
  zv::path_from_fs(path_fs, text);
  return text;
}

// Room kept in a name component for "~N" (at most 11 bytes) and ".sgn".
constexpr size_t kMaxStem = 255 - 16;

bool exists(const std::string &path_fs) {
  struct ::stat st;
  return zv::lstat_path(path_text(path_fs), st);
}

// Number 0 is the plain name: "a.txt", then "a~1.txt", "a~2.txt" and so on.
std::string candidate(const std::string &folder, const std::string &stem, const std::string &ext,
                      long n) {
  if (n == 0) return folder + stem + ext;
  return folder + stem + "~" + std::to_string(n) + ext;
}

// Stem and extension always join back to the full name. "a.tar.gz" splits into "a.tar" and ".gz";
// a name whose only dot comes first, or whose last part is over 16 bytes with its dot, has no
// extension.
void split_ext(const std::string &name, std::string &stem, std::string &ext) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) {
    stem = name;
    ext.clear();
  } else {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
}

// The first free number of the series: up in hundreds while taken, then from the last
// hundred up by one.
long first_free(const std::string &folder, const std::string &stem, const std::string &ext) {
  long n = 0;
  while (exists(candidate(folder, stem, ext, n)) && n < 1000000000L) n += 100;
  // With the plain name and ~1 to ~149 taken, 0 and 100 are found and 200 is free; 200 - 99 gives
  // 101, and counting up ends at 150. The steps of a hundred keep the number of file lookups low
  // in a long series.
  if (n > 0) {
    n -= 99;
    while (exists(candidate(folder, stem, ext, n))) ++n;
  }
  return n;
}

// Folder of a direction with its date folder, created when missing (one level).
bool archive_folder(const std::string &base, char sort, std::string &folder_fs,
                    const char *function) {
  std::string folder = base.empty() ? std::string("./") : base;
  if (folder.back() != '/') folder += '/';
  folder_fs = zv::path_to_fs(folder);
  std::string date = make_date_folder_name(sort, now_seconds());
  // No date folder is wanted, so files go straight into the base folder, which is not created
  // here.
  if (date.empty()) return true;
  folder_fs += date;
  const uint32_t made = zv::make_dir(path_text(folder_fs), 0700);
  // 0x800700B7 is the "already exists" result, the normal case for every file after the first in a
  // date folder.
  if (made != 0 && made != 0x800700B7u) {
    push_step("CreateDirectory", function);
    push_error(kStackBoth, kErrCreateDir, folder_fs.c_str());
    return false;
  }
  folder_fs += '/';
  return true;
}

}  // namespace

// Replaces control characters, path separators and other reserved characters one for one, so
// "a/b:c" becomes "a_b_c" and the result stays a single name component. Bytes from 0x80 up pass,
// which keeps UTF-8 text whole. Empty, "." and ".." get names that can be created.
std::string sanitize_file_name(std::string_view name) {
  std::string out(name);
  for (char &c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::strchr("\"*/:<>?\\|", c) != nullptr) c = '_';
  }
  if (out.empty() || out == ".") return "_";
  if (out == "..") return "__";
  return out;
}

std::string cut_name(std::string_view utf8, size_t max) {
  if (utf8.size() <= max) return std::string(utf8);
  std::string stem, ext;
  split_ext(std::string(utf8), stem, ext);
  // An extension that would use up the whole limit is given up, and the name is cut as plain text.
  if (ext.size() >= max) ext.clear(), stem = std::string(utf8);
  // For a 250-byte name ending in ".txt" and max 239, keep starts at 235. If the byte there
  // continues a UTF-8 character, keep moves back to its first byte, so the character is dropped
  // whole and the result may be shorter than max.
  size_t keep = max - ext.size();
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  return stem.substr(0, keep) + ext;
}

std::string make_date_folder_name(char sort, int64_t unix_seconds) {
  time_t t = time_t(unix_seconds);
  struct tm tm;
  // An empty result means no date folder, which is also the answer for an unknown letter. The date
  // is in local time.
  if (sort == 'N' || localtime_r(&t, &tm) == nullptr) return std::string();
  char buf[48];
  if (sort == 'D')
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  else if (sort == 'M')
    std::snprintf(buf, sizeof buf, "%04d%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  else if (sort == 'Y')
    std::snprintf(buf, sizeof buf, "%04d", tm.tm_year + 1900);
  else
    return std::string();
  return buf;
}

uint32_t write_new_file(const std::string &folder_fs, const std::string &name_fs, const void *data,
                        size_t n, std::string &chosen) {
  std::string stem, ext;
  split_ext(cut_name(name_fs, kMaxStem), stem, ext);
  long number = first_free(folder_fs, stem, ext);
  for (int tries = 0; tries < 1000; ++tries, ++number) {
    chosen = candidate(folder_fs, stem, ext, number);
    const uint32_t rc = zv::create_new_file(
        path_text(chosen), std::string_view(static_cast<const char *>(data), n), 0600);
    // Between the search and the creation another process may take the name. Any other error ends
    // the loop at once, and chosen then holds the name that was tried.
    if (rc == 0x80070050u) continue;  // taken meanwhile: the next number
    return rc;
  }
  return zv::hresult_from_win32(80);  // ERROR_FILE_EXISTS
}

int archive_data_and_sign(MHA_CTX *ctx, int direction, const void *data, size_t n,
                          const void *signature, size_t signature_length, const char *name,
                          const char *signer) {
  const char *fn = "archive_data_and_sign";
  // Incoming mail needs MHD_ARCHIVE_RESULT as well as the setting. Archiving that is switched off
  // counts as success.
  bool on = direction == 0 ? ctx->ArchiveOut != 0
                           : ctx->ArchiveIn != 0 && (ctx->InSmimeFlag & MHD_ARCHIVE_RESULT) != 0;
  if (!on) return 0;
  std::string folder_fs;
  if (!archive_folder(direction == 0 ? ctx->ArchivePathOut : ctx->ArchivePathIn,
                      direction == 0 ? ctx->ArchiveOutSort : ctx->ArchiveInSort, folder_fs, fn))
    return -1;
  std::string file_name = name != nullptr ? name : "";
  // Notifications all arrive under one name, so the stamp replaces it with one that holds the
  // local time to the second.
  if (ctx->ArchiveNotifyStamp && strcasecmp(file_name.c_str(), "TMRNOTIF.TXT") == 0) {
    time_t t = time_t(now_seconds());
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "TMRNOTIF%04d%02d%02d%02d%02d%02d.TXT", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    file_name = buf;
  }
  // The cut comes after path_to_fs because the limit counts bytes of the name on disk.
  std::string name_fs = cut_name(zv::path_to_fs(sanitize_file_name(file_name)), kMaxStem);
  std::string chosen;
  if (data != nullptr) {
    uint32_t rc = write_new_file(folder_fs, name_fs, data, n, chosen);
    if (rc != 0) {
      push_error(kStack1, rc);
      push_step("write_to_file", fn);
      push_error(kStackBoth, kErrWriteFile, (folder_fs + name_fs).c_str());
      return -1;
    }
  } else {
    // Archived earlier: the newest file of the series.
    std::string stem, ext;
    split_ext(name_fs, stem, ext);
    long next = first_free(folder_fs, stem, ext);
    // first_free gives the number after the newest file: 3 means "~2" is the newest, and 1 means
    // the plain name.
    chosen = candidate(folder_fs, stem, ext, next > 0 ? next - 1 : 0);
  }
  if (signature == nullptr) return 0;
  std::string base = chosen.substr(folder_fs.size());
  // Data saved as "a~2.txt" gives "a~2.txt.<signer>.sgn", which ties the signature to that very
  // file. Cutting to kMaxStem - 4 leaves room for ".sgn", so the cut in write_new_file does not
  // touch it.
  std::string sig_name =
      cut_name(base + "." + zv::path_to_fs(sanitize_file_name(signer != nullptr ? signer : "")),
               kMaxStem - 4) +
      ".sgn";
  std::string sig_chosen;
  uint32_t rc = write_new_file(folder_fs, sig_name, signature, signature_length, sig_chosen);
  // The data file written above stays in the folder when the signature cannot be stored.
  if (rc != 0) {
    push_error(kStack1, rc);
    push_step("write_to_file", fn);
    push_error(kStackBoth, kErrWriteFile, (folder_fs + sig_name).c_str());
    return -1;
  }
  return 0;
}

}  // namespace smime
