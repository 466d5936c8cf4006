// Keys of a mailbox message's side file.
#include "store/side_file.h"

#include "core/shared/conf_file.h"
#include "fs/pending_sync.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace side_file {
namespace {

constexpr char kMessage[] = "Message";

}  // namespace

#define SIDE_TEXT_KEY(name, key)                                              \
  uint32_t get_##name(const conf_file &side, std::string &value) {            \
    return side.GetString(kMessage, key, value);                              \
  }                                                                           \
  uint32_t put_##name(conf_file &side, const std::string &value) {            \
    return side.PutString(kMessage, key, value);                              \
  }
#define SIDE_NUMBER_KEY(name, key)                                            \
  uint32_t get_##name(const conf_file &side, uint32_t *value) {               \
    return side.GetULONG(kMessage, key, value);                               \
  }                                                                           \
  uint32_t put_##name(conf_file &side, uint32_t value) {                      \
    return side.PutULONG(kMessage, key, value);                               \
  }

SIDE_TEXT_KEY(pathname, "pathname")
SIDE_TEXT_KEY(internal_date, "InternalDate")
SIDE_NUMBER_KEY(size, "size")
SIDE_NUMBER_KEY(uid, "uid")
SIDE_NUMBER_KEY(flags, "flags")
SIDE_NUMBER_KEY(crflags, "crflags")
SIDE_TEXT_KEY(hash, "hash")
SIDE_NUMBER_KEY(archived, "archived")
SIDE_TEXT_KEY(entryid, "entryid")
SIDE_NUMBER_KEY(reupload, "reupload")
SIDE_NUMBER_KEY(upload, "upload")
SIDE_TEXT_KEY(store_mark, "storemark")

#undef SIDE_TEXT_KEY
#undef SIDE_NUMBER_KEY

uint32_t remove_entryid(conf_file &side) { return side.DeleteKey(kMessage, "entryid"); }

namespace {

constexpr uint32_t kFileNotFound = 0x80070002u;

struct flags_edit {
  uint32_t value;
};

ResultCode put_flags_if_whole(ConfigNode *head, void *context) {
  uint32_t len = 0;
  const ResultCode rc = ZCONF_GetStringEx(head, kMessage, "pathname", 0, nullptr, &len,
                                          ZCONF_QUIET_SECTION | ZCONF_QUIET_KEY);
  if (rc == ZE_CONF_NO_SECTION || len == 0) return kFileNotFound;
  return ZCONF_PutULONG(head, kMessage, "flags", static_cast<flags_edit *>(context)->value);
}

}  // namespace

uint32_t rewrite_flags(const std::string &path, uint32_t value) {
  flags_edit edit{value};
  return ZCONF_UpdateFileEx(path.c_str(), &put_flags_if_whole, &edit, nullptr,
                            ZCONF_UPDATE_NO_SYNC);
}

}  // namespace side_file

bool side_value_ok(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

uint32_t write_side_file(const imapmes &record, const char *&step, zv::PendingSync *pending) {
  using namespace side_file;
  step = "PutString(pathname)";
  if (!side_value_ok(record.pathname)) return 0x80070057u;
  conf_file side;
  uint32_t rc = put_pathname(side, record.pathname);
  if (ZV_FAILED(rc)) return rc;
  step = "PutString(InternalDate)";
  if (!side_value_ok(record.InternalDate)) return 0x80070057u;
  if (ZV_FAILED(rc = put_internal_date(side, record.InternalDate))) return rc;
  step = "PutULONG(size)";
  if (ZV_FAILED(rc = put_size(side, record.size))) return rc;
  step = "PutULONG(nuid)";
  if (ZV_FAILED(rc = put_uid(side, record.uid))) return rc;
  jlvl(4, "im.flags: %d", static_cast<int>(record.flags));
  step = "PutULONG(message_flags)";
  if (ZV_FAILED(rc = put_flags(side, record.flags))) return rc;
  step = "Save(hdr file)";
  if (!pending) return side.Save(record.fname.c_str());
  if (ZV_FAILED(rc = side.SaveNoSync(record.fname.c_str()))) return rc;
  pending->add_file(record.fname);
  return 0;
}
