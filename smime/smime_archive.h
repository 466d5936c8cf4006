// Archive of signed attachments (".sgn" signature files beside them) and the file-name
// rules of archive and result-detail files. Paths are windows-1251 text with "/" as the
// separator; names on disk are UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tmrsmime.h"

struct MHA_CTX;

namespace smime {

// A file name safe on Linux: the characters " * / : < > ? \ | and control bytes become "_";
// an empty name, "." and ".." become "_", "_" and "__".
std::string sanitize_file_name(std::string_view name);
// Cuts a UTF-8 name to at most max bytes without splitting a character; the extension (from
// the last ".", when at most 16 bytes) is kept.
std::string cut_name(std::string_view utf8, size_t max);
// Folder name of a sort letter for the local date of unix_seconds: D "20200105", M "202001",
// Y "2020", N "".
std::string make_date_folder_name(char sort, int64_t unix_seconds);
// Writes data into a new file in folder named name, or name~N with the lowest free N of the
// series (N counted up in hundreds, then back and up by one). The file is created
// exclusively (O_EXCL, 0600), so an existing file is never overwritten. The chosen UTF-8 path
// into chosen. 0 or a code (0x8007xxxx).
uint32_t write_new_file(const std::string &folder_fs, const std::string &name_fs, const void *data,
                        size_t n, std::string &chosen);
// Archives one attachment and its signature. direction 0 outgoing, 1 incoming. 0, or -1
// after pushing entries.
int archive_data_and_sign(MHA_CTX *context, int direction, const void *data, size_t n,
                          const void *signature, size_t signature_length, const char *name,
                          const char *signer);

// Writes the report of a decode into the results folder as "<subject>.tmd" (or null.tmd,
// next free "~N" of the series) when the decode flags have MHD_ARCHIVE_RESULT and the
// result-detail settings (set_result_detail_mode) ask for it. Failures are logged and
// never fail the decode: always 0.
int save_result_detail(MHA_CTX *context, const MHA_RESULT *result);

}  // namespace smime
