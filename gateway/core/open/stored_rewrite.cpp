// Writing a stored message back after its first opening: atomically, keeping the stored
// header fields the rewritten form does not make, with the side file's size following.
#include "core/open/kept_headers.h"
#include "core/open/open_internal.h"
#include "core/shared/conf_file.h"
#include "core/shared/kxcom_file.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/side_file.h"

using namespace open_codes;

uint32_t rewrite_stored_message(openctx &ctx, const std::string &stored_text,
                                const std::string &new_text, std::string *written) {
  const char kCaller[] = "OnOpen";
  imapmes *record = ctx.record;
  struct ::stat st;
  // A message that is gone counts as success and leaves written untouched, so OnOpen finds its
  // string empty and keeps the text it had.
  if (!record || ctx.message_gone || !zv::stat_path(record->fname(), st)) {
    jlvl(1, "Stored message is gone, not written back: %s", record ? record->fname().c_str() : "");
    return 0;
  }
  std::string text = keep_stored_headers(stored_text, new_text);
  // Checked after the kept header fields are added, as they count too; the file write and the side
  // file both take a 32-bit size.
  if (text.size() > UINT32_MAX) return open_push(0x8007000Du, "KXCOM_WriteFile", kCaller);
  // Opened before the message file is touched, so a side file that cannot be loaded stops the
  // rewrite with the stored text intact.
  conf_file side(record->fname().c_str());
  if (ZV_FAILED(uint32_t(side.status)))
    return open_push(uint32_t(side.status), "conf_file C-tor", kCaller);
  uint32_t rc = KXCOM_WriteFile(record->pathname().c_str(), text.data(), uint32_t(text.size()));
  if (ZV_FAILED(rc)) return open_push(rc, "KXCOM_WriteFile", kCaller);
  if (ZV_FAILED(rc = side_file::put_size(side, uint32_t(text.size()))))
    return open_push(rc, "cf.PutULONG(size)", kCaller);
  if (ZV_FAILED(rc = side.Save())) return open_push(rc, "cf.Save", kCaller);
  // Set only after the side file is saved; showres_read_file compares this size with the queued
  // one to decide whether the registry needs updating.
  record->size = uint32_t(text.size());
  // Moved out last, because the steps above still read the text and its size.
  if (written) *written = std::move(text);
  return 0;
}
