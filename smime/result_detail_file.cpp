// Result-detail files: the verification report of each processed incoming message, written
// into the results folder under the message's subject (".tmd"), when the decode asked for it
// and "InputMessageFlags" has 0x10. Called by the decoder at the end of a decode.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fs/file_ops.h"
#include "fs/path_text.h"
#include "smime_archive.h"
#include "smime_clock.h"
#include "smime_context.h"
#include "smime_errors.h"

namespace smime {

int save_result_detail(MHA_CTX *ctx, const MHA_RESULT *result) {
  const char *fn = "save_result_detail";
  if (!(ctx->InSmimeFlag & MHD_ARCHIVE_RESULT) || !ctx->SaveResults || result == nullptr) return 0;
  std::string folder = ctx->ResultsPath.empty() ? std::string("./") : ctx->ResultsPath;
  if (folder.back() != '/') folder += '/';
  std::string folder_fs = zv::path_to_fs(folder);
  std::string date = make_date_folder_name(ctx->ResultsSort, now_seconds());
  bool ok = true;
  if (!date.empty()) {
    folder_fs += date;
    std::string folder_text;
    zv::path_from_fs(folder_fs, folder_text);  // exact: folder_fs comes from path_to_fs
    const uint32_t made = zv::make_dir(folder_text, 0700);
    if (made != 0 && made != 0x800700B7u) {
      push_step("CreateDirectory", fn);
      push_error(kStackBoth, kErrCreateDir, folder_fs.c_str());
      ok = false;
    }
    folder_fs += '/';
  }
  if (ok) {
    std::string subject = result->Subject != nullptr && *result->Subject != '\0'
                              ? std::string(result->Subject).substr(0, 252)
                              : std::string("null");
    std::string name = cut_name(zv::path_to_fs(sanitize_file_name(subject)), 235) + ".tmd";
    const char *report = result->Report != nullptr ? result->Report : "";
    std::string chosen;
    uint32_t rc = write_new_file(folder_fs, name, report, std::strlen(report), chosen);
    if (rc != 0) {
      push_error(kStack1, rc);
      push_step("write_to_file", fn);
      push_error(kStackBoth, kErrWriteFile, (folder_fs + name).c_str());
      ok = false;
    }
  }
  if (!ok) {
    // A report that cannot be saved never fails the decode.
    flush_log();
    clear_errors(kStack2);
  }
  return 0;
}

}  // namespace smime
