// Uids of single new messages and hidden messages brought back into their mailbox.
#include "store/mailbox_uids.h"

#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/shared/func_trace.h"
#include "fs/file_ops.h"
#include "store/attr_file.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace mailbox {
namespace {

constexpr size_t kMaxConfPath = 260;

// The loaded mailbox of a registered folder, or null (the caller holds the folder lock).
imapbox *registered_box(const std::string &folder) {
  cs_lock guard(&gw::g_cs_glelist);
  const gle::position pos = gle::find(folder);
  if (!gle_valid(pos) || pos->loaded != 1) return nullptr;
  return &pos->ib;
}

}  // namespace

// The caller holds the folder's lock. The allocation itself follows the store's rule: the
// next uid is stored before the uid is used, and a mailbox whose uids would run out is
// renumbered under a new uid validity instead of reusing uids.
uint32_t next_uids(const std::string &folder, uint32_t count, uint32_t &first,
                   uint32_t &uid_validity) {
  const std::string attr = store_key(folder) + "/attr";
  if (attr.size() >= kMaxConfPath) return kMailboxNotFound;
  uint32_t deleted = 0;
  {
    conf_file cf(attr.c_str());
    if (ZV_FAILED(static_cast<uint32_t>(cf.status)) || !store_text::exists(attr)) {
      ZMSTACK_Clear(1);
      return kMailboxNotFound;
    }
    const uint32_t rc = attr_file::get_deleted(cf, &deleted);
    if (ZV_FAILED(rc)) return rc;
  }
  if (deleted == 1) return kMailboxDeleted;
  return allocate_uids(folder, registered_box(folder), count, first, uid_validity);
}

uint32_t restore_message(const std::string &folder, const std::string &hidden_side_file,
                         gle::position pos) {
  uint32_t rc = 0;
  func_trace_ret trace("restore_message", 1, &rc);
  if (!store_text::ends_with(hidden_side_file, ".hid") || !gle_valid(pos))
    return rc = 0x80070057u;
  const std::string side_file = hidden_side_file.substr(0, hidden_side_file.size() - 4);
  if (ZV_FAILED(rc = zv::rename_no_replace(hidden_side_file, side_file))) {
    store_text::push_step(rc, "MoveFile", "restore_message");
    return rc;
  }
  conf_file cf(side_file.c_str());
  if (ZV_FAILED(rc = static_cast<uint32_t>(cf.status))) {
    store_text::push_step(rc, "conf_file C-tor", "restore_message");
    return rc;
  }
  imapmes record;
  std::string message, date;
  if (ZV_FAILED(rc = side_file::get_pathname(cf, message))) {
    store_text::push_step(rc, "cf.GetString(pathname)", "restore_message");
    return rc;
  }
  if (ZV_FAILED(rc = side_file::get_internal_date(cf, date))) {
    store_text::push_step(rc, "cf.GetString(InternalDate)", "restore_message");
    return rc;
  }
  record.set_fname(side_file);
  record.set_pathname(message);
  record.set_InternalDate(date);
  if (ZV_FAILED(rc = side_file::get_size(cf, &record.size))) {
    store_text::push_step(rc, "cf.GetULONG(size)", "restore_message");
    return rc;
  }
  if (ZV_FAILED(rc = side_file::get_flags(cf, &record.flags))) {
    store_text::push_step(rc, "cf.GetULONG(flags)", "restore_message");
    return rc;
  }
  cs_lock folder_lock(&pos->cs());
  uint32_t uidv = 0;
  if (ZV_FAILED(rc = next_uids(folder, 1, record.uid, uidv))) {
    store_text::push_step(rc, "GetUids", "restore_message");
    return rc;
  }
  if (ZV_FAILED(rc = side_file::put_uid(cf, record.uid))) {
    store_text::push_step(rc, "cf.PutULONG(uid)", "restore_message");
    return rc;
  }
  if (ZV_FAILED(rc = cf.Save())) {
    store_text::push_step(rc, "Save(hdr)", "restore_message");
    return rc;
  }
  pos->ib.add_new(record);
  return rc;
}

}  // namespace mailbox
