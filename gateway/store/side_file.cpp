// Keys of a mailbox message's side file.
#include "store/side_file.h"

#include <cstdlib>

#include "core/shared/conf_file.h"
#include "fs/pending_sync.h"
#include "jlog/jlog.h"
#include "store/flag_journal.h"
#include "zcom_base.h"
#include "zcom_conf.h"

namespace side_file {
namespace {

constexpr char kMessage[] = "Message";

}  // namespace

// Each use defines a get and put pair that hands back the conf_file result code unchanged, so a
// new plain key needs one line here and its declarations in the header. Keys tied to the flag
// journal, uid and flags, are written out by hand below instead.
#define SIDE_TEXT_KEY(name, key)                                   \
  uint32_t get_##name(const conf_file &side, std::string &value) { \
    return side.GetString(kMessage, key, value);                   \
  }                                                                \
  uint32_t put_##name(conf_file &side, const std::string &value) { \
    return side.PutString(kMessage, key, value);                   \
  }
#define SIDE_NUMBER_KEY(name, key)                              \
  uint32_t get_##name(const conf_file &side, uint32_t *value) { \
    return side.GetULONG(kMessage, key, value);                 \
  }                                                             \
  uint32_t put_##name(conf_file &side, uint32_t value) {        \
    return side.PutULONG(kMessage, key, value);                 \
  }

SIDE_TEXT_KEY(pathname, "pathname")
SIDE_TEXT_KEY(internal_date, "InternalDate")
SIDE_NUMBER_KEY(size, "size")
SIDE_NUMBER_KEY(crflags, "crflags")
SIDE_TEXT_KEY(hash, "hash")
SIDE_NUMBER_KEY(archived, "archived")
SIDE_TEXT_KEY(entryid, "entryid")
SIDE_NUMBER_KEY(reupload, "reupload")
SIDE_NUMBER_KEY(upload, "upload")
SIDE_TEXT_KEY(upload_from, "uploadfrom")
SIDE_TEXT_KEY(store_mark, "storemark")

#undef SIDE_TEXT_KEY
#undef SIDE_NUMBER_KEY

namespace {

// The uid of an opened side file, read without reporting a missing key.
bool quiet_uid(const conf_file &side, uint32_t &uid) {
  char text[16] = {};
  uint32_t len = sizeof(text);
  // A side file with an empty path was not opened from disk, so it has no journal record to look
  // for.
  if (side.path()[0] == '\0' ||
      ZV_FAILED(ZCONF_GetStringEx(side.parsed(), kMessage, "uid", ZCONF_TYPE_ULONG, text, &len,
                                  ZCONF_QUIET_SECTION | ZCONF_QUIET_KEY)))
    return false;
  char *end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // Refuses empty text, trailing characters and values past 32 bits: "12x" fails, while
  // "4294967295" is the largest accepted. The cast below then loses nothing.
  if (end == text || *end != '\0' || value > 0xFFFFFFFFul) return false;
  uid = static_cast<uint32_t>(value);
  return true;
}

// The flags the folder's journal holds for an opened side file, if any.
bool journal_flags(const conf_file &side, uint32_t &flags) {
  uint32_t uid = 0;
  // A record is found by path and uid together, so a side file without a readable uid counts as
  // having none.
  return quiet_uid(side, uid) && flag_journal::lookup(side.path(), uid, &flags);
}

}  // namespace

uint32_t get_uid(const conf_file &side, uint32_t *value) {
  return side.GetULONG(kMessage, "uid", value);
}

uint32_t put_uid(conf_file &side, uint32_t value) {
  // The journal's record names the old uid: the file takes its flags along.
  uint32_t flags = 0;
  // This has to run before the new uid is put, while the uid in side still finds the record. If
  // putting the flags fails, the uid stays as it was.
  if (journal_flags(side, flags)) {
    const uint32_t rc = side.PutULONG(kMessage, "flags", flags);
    if (ZV_FAILED(rc)) return rc;
  }
  return side.PutULONG(kMessage, "uid", value);
}

uint32_t get_flags(const conf_file &side, uint32_t *value) {
  const uint32_t rc = side.GetULONG(kMessage, "flags", value);
  if (ZV_FAILED(rc)) return rc;
  // The result is ignored because having no journal record is normal, and the file's own flags
  // then stand. The file's key is still required: when it is missing, the function returns above
  // without asking the journal.
  journal_flags(side, *value);
  return rc;
}

uint32_t put_flags(conf_file &side, uint32_t value) {
  const uint32_t rc = side.PutULONG(kMessage, "flags", value);
  if (ZV_FAILED(rc)) return rc;
  // A journal record for this file would hide the new value: it gets a record of its own.
  uint32_t recorded = 0, uid = 0;
  // Nothing is recorded when the journal has no record or already holds this value. For example,
  // with 3 in the journal and 1 put here, the file gets 1 and a new record with 1 follows. A
  // failure to record is returned although the key in side has already changed.
  if (!journal_flags(side, recorded) || recorded == value || !quiet_uid(side, uid)) return rc;
  return flag_journal::record({flag_journal::change{side.path(), uid, value}});
}

uint32_t remove_entryid(conf_file &side) { return side.DeleteKey(kMessage, "entryid"); }
uint32_t remove_upload(conf_file &side) { return side.DeleteKey(kMessage, "upload"); }
uint32_t remove_upload_from(conf_file &side) { return side.DeleteKey(kMessage, "uploadfrom"); }

namespace {

// A key's text without reporting it missing: false when it is not there.
bool quiet_text(const conf_file &side, const char *key, uint32_t type, std::string &out) {
  constexpr uint32_t kQuiet = ZCONF_QUIET_SECTION | ZCONF_QUIET_KEY;
  uint32_t len = 0;
  // The first call passes no buffer, so for a key that exists the expected answer is
  // ZE_CONF_BUFFER, with the needed length in len. Any other result counts as not there.
  if (ZCONF_GetStringEx(side.parsed(), kMessage, key, type, nullptr, &len, kQuiet) !=
      ZE_CONF_BUFFER)
    return false;
  out.assign(len, '\0');
  if (ZV_FAILED(ZCONF_GetStringEx(side.parsed(), kMessage, key, type, out.data(), &len, kQuiet)))
    return false;
  // The length includes the terminating NUL, which is dropped: "abc" comes back as 4 and leaves 3
  // characters.
  out.resize(len > 0 ? len - 1 : 0);
  return true;
}

}  // namespace

// Sets step before each required read, so on failure it names the key that stopped the reading;
// out is then only partly filled.
uint32_t read_facts(const conf_file &side, side_index::facts &out, const char *&step) {
  uint32_t rc = 0;
  step = "cf.GetString(pathname)";
  if (ZV_FAILED(rc = get_pathname(side, out.pathname))) return rc;
  step = "cf.GetULONG(size)";
  if (ZV_FAILED(rc = get_size(side, &out.size))) return rc;
  step = "cf.GetULONG(uid)";
  if (ZV_FAILED(rc = get_uid(side, &out.uid))) return rc;
  step = "cf.GetULONG(flags)";
  // Reads the key directly, as get_flags would put the journal's flags in place of the file's own.
  if (ZV_FAILED(rc = side.GetULONG(kMessage, "flags", &out.flags))) return rc;
  step = "cf.GetString(InternalDate)";
  if (ZV_FAILED(rc = get_internal_date(side, out.internal_date))) return rc;
  std::string text;
  out.crflags = 0;
  // The quiet probe comes first so that a missing key is not reported; a value that is there but
  // cannot be read as a number also ends as 0.
  if (quiet_text(side, "crflags", ZCONF_TYPE_ULONG, text) &&
      ZV_FAILED(get_crflags(side, &out.crflags)))
    out.crflags = 0;
  out.has_entryid = quiet_text(side, "entryid", ZCONF_TYPE_STRING, out.entryid);
  if (!out.has_entryid) out.entryid.clear();
  return 0;
}

}  // namespace side_file

bool side_value_ok(std::string_view text) {
  // The length 3 is given explicitly because the view would otherwise end at the NUL and leave it
  // out of the search.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Builds the whole section in memory and writes it last, so a refused value or failed put leaves
// no new file behind. The pathname and date are checked before they are put, since a line break in
// either could start a line of its own.
uint32_t write_side_file(const imapmes &record, const char *&step, zv::PendingSync *pending) {
  using namespace side_file;
  step = "PutString(pathname)";
  const std::string message = record.pathname(), date = record.InternalDate();
  if (!side_value_ok(message)) return 0x80070057u;
  conf_file side;
  uint32_t rc = put_pathname(side, message);
  if (ZV_FAILED(rc)) return rc;
  step = "PutString(InternalDate)";
  if (!side_value_ok(date)) return 0x80070057u;
  if (ZV_FAILED(rc = put_internal_date(side, date))) return rc;
  step = "PutULONG(size)";
  if (ZV_FAILED(rc = put_size(side, record.size))) return rc;
  step = "PutULONG(nuid)";
  if (ZV_FAILED(rc = put_uid(side, record.uid))) return rc;
  jlvl(4, "im.flags: %d", static_cast<int>(record.flags));
  step = "PutULONG(message_flags)";
  if (ZV_FAILED(rc = put_flags(side, record.flags))) return rc;
  step = "Save(hdr file)";
  const std::string path = record.fname();
  if (!pending) return side.Save(path.c_str());
  if (ZV_FAILED(rc = side.SaveNoSync(path.c_str()))) return rc;
  // Added only once the write has succeeded. Until the caller has pending synced, the file may not
  // survive a power loss, whereas the Save above is synced on return.
  pending->add_file(path);
  return 0;
}
