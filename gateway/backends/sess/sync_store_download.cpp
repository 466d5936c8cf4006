// Storing one downloaded message in a synchronised folder.
//
// Order on disk: the download goes into <base>.prefetch (written whole and atomically); the
// side file's keys are prepared; then, under the folder lock, the uid is taken, the
// .prefetch is renamed to the message file and only then the side file is written and the
// record listed. A run killed before the side file exists leaves a .prefetch (removed at the
// next pass start) or an .eml without side file (removed by the orphan sweep); either way the
// message is downloaded again, never listed twice.
#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "backends/sess/sync_store.h"
#include "core/cfg_params.h"
#include "core/mime/mfmessage.h"
#include "core/mime/mime_gmime.h"
#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/shared/num_text.h"
#include "core/text/date_text.h"
#include "errors/win_error.h"
#include "fs/file_ops.h"
#include "fs/path_text.h"
#include "jlog/jlog.h"
#include "store/side_file.h"
#include "zcom_base.h"

namespace sync_store {
namespace {

constexpr unsigned kTrace = 8;

std::string base_name(const CfgParams *cfg, const std::string &folder) {
  const uint32_t counter = ++g_message_counter;
  const std::string host = cfg ? cfg->hostname : "";
  return folder + "/" + host + "-" +
         FormatUInt64(static_cast<uint64_t>(std::time(nullptr)), "%016Ix") + "-" +
         FormatULong(counter, "%08lx") + "-" + ULongToHexStr(static_cast<uint32_t>(getpid())) +
         "-" + ULongToHexStr(static_cast<uint32_t>(syscall(SYS_gettid)));
}

// Writes the download to its .prefetch file and flushes its data: the file is made once
// under a name no other file has, and is only ever renamed, so no temporary copy is needed;
// a partial file left by a crash is removed at the next pass start. 0 or the system error.
uint32_t write_prefetch(const std::string &path, const char *data, uint32_t length) {
  return zv::create_new_file(path, std::string_view(data, length));
}

// What the side file needs from the message text. A message whose header fields cannot be
// converted still gets its date and receipt hash straight from the parsed header.
struct message_facts {
  int64_t date = 0;
  std::string notifhash;
};

message_facts read_facts(const std::string &text, const char *function, bool &noted) {
  message_facts facts;
  mfmessage mfm(text);
  GMimeMessage *parsed = mfm.gmime();
  if (!parsed) {
    noted = true;
    push_step(kStepFailed, "mfmessage C-tor", function);
    return facts;
  }
  nfmessage nfm;
  if (mfm.mf2nf(nfm) == 0) {
    facts.date = nfm.date;
    facts.notifhash = nfm.notifhash;
    return facts;
  }
  noted = true;
  push_step(kStepFailed, "mfm.mf2nf", function);
  bool present = false;
  std::string date = header_text(GMIME_OBJECT(parsed), "Date", &present);
  if (present) {
    if (GDateTime *dt = g_mime_utils_header_decode_date(date.c_str())) {
      facts.date = g_date_time_to_unix(dt);
      g_date_time_unref(dt);
    }
  }
  facts.notifhash = header_text(GMIME_OBJECT(parsed), "X-TmrNotif-Hash");
  return facts;
}

// The side file's keys before the uid: pathname, archived, InternalDate, size, flags,
// crflags, entryid. 0 or the pushed failure.
uint32_t put_keys(conf_file &cf, const folder_pass &pass, const std::string &eml,
                  const message_facts &facts, uint32_t length, uint32_t flags, uint32_t crflags,
                  const std::string &remote_id) {
  uint32_t rc = conf_rc(side_file::put_pathname(cf, eml));
  if (rc) return push_step(rc, "PutString(pathname)", pass.function), rc;
  const CfgParams *cfg = pass.sess->cfg;
  if (cfg && cfg->users_folder_created != 0 && (crflags & (kCrEncrypted | kCrSigned)) &&
      facts.date != 0 && facts.date < cfg->users_folder_created) {
    rc = conf_rc(side_file::put_archived(cf, 1));
    if (rc) return push_step(rc, "PutULONG(archived)", pass.function), rc;
  }
  const std::string date = facts.date != 0 ? imap_date_string(facts.date) : imap_date_now();
  rc = conf_rc(side_file::put_internal_date(cf, date));
  if (rc) return push_step(rc, "PutString(internaldate)", pass.function), rc;
  rc = conf_rc(side_file::put_size(cf, length));
  if (rc) return push_step(rc, "PutULONG(size)", pass.function), rc;
  rc = conf_rc(side_file::put_flags(cf, flags));
  if (rc) return push_step(rc, "PutULONG(flags)", pass.function), rc;
  rc = conf_rc(side_file::put_crflags(cf, crflags));
  if (rc) return push_step(rc, "PutULONG(crflags)", pass.function), rc;
  rc = conf_rc(side_file::put_entryid(cf, remote_id));
  if (rc) return push_step(rc, "PutString(entryid)", pass.function), rc;
  return 0;
}

// Under the folder lock: uid, message file in place, side file, record.
uint32_t file_message(folder_pass &pass, conf_file &cf, const std::string &prefetch,
                      const std::string &eml, const std::string &side, bool visible,
                      const std::string &date, uint32_t length, uint32_t flags) {
  cs_lock guard(&pass.lock());
  uint32_t uid = 0, uidv = 0;
  uint32_t rc = pass.sess->GetUids(pass.folder, uid, uidv);
  if (ZV_FAILED(rc)) return push_step(rc, "GetUids", pass.function), rc;
  rc = conf_rc(side_file::put_uid(cf, uid));
  if (rc) return push_step(rc, "cf.PutULONG(uid)", pass.function), rc;
  rc = zv::rename_no_replace(prefetch, eml);
  if (rc) return push_step(rc, "rename(prefetch)", pass.function), rc;
  rc = conf_rc(cf.Save(side.c_str()));
  if (rc) {
    zv::remove_file(eml);
    return push_step(rc, "Save(hdr)", pass.function), rc;
  }
  if (visible) {
    imapmes record;
    record.fname = side;
    record.pathname = eml;
    record.InternalDate = date;
    record.size = length;
    record.uid = uid;
    record.flags = flags;
    pass.pos->ib.add_new(record);
  }
  return 0;
}

}  // namespace

uint32_t store_download(folder_pass &pass, const char *text, uint32_t length,
                        const std::string &remote_id, uint32_t flags, bool receipt_naming,
                        store_outcome &outcome) {
  outcome = store_outcome::kFailed;
  const std::string base = base_name(pass.sess->cfg, pass.folder);
  const std::string prefetch = base + ".prefetch";
  // An empty message is stored like any other: refusing it would stop every later download.
  uint32_t rc = text == nullptr ? 0xE0640001u : write_prefetch(prefetch, text, length);
  if (ZV_FAILED(rc)) {
    push_step(rc, "KXCOM_WriteFile", pass.function);
    outcome = store_outcome::kWriteFailed;
    return rc;
  }
  const std::string body(text, length);
  uint32_t crflags = 0;
  std::string ext =
      pass.sess->OnDeliveryExtension(pass.folder, pass.input_flags, body.c_str(), &crflags);
  bool noted = false;
  if (ext.empty()) {
    noted = true;
    // The message could not be classified: kept hidden rather than dropped; the restore
    // rule shows it when the input rules allow an unprotected message.
    push_step(static_cast<uint32_t>(-1), "OnDeliveryExtension", pass.function);
    ZMSTACK_Write(1, kFreeText, prefetch.c_str());
    ext = ".hdr.hid";
    crflags = 0;
  }
  const message_facts facts = read_facts(body, pass.function, noted);
  std::string suffix;
  if (receipt_naming && !facts.notifhash.empty()) {
    std::string hash = CSession::RemoveHexSeparators(facts.notifhash);
    if (safe_hex(hash)) suffix = "." + hash;
  }
  const std::string eml = base + suffix + ".eml";
  const std::string side = eml + ext;
  conf_file cf;
  rc = put_keys(cf, pass, eml, facts, length, flags, crflags, remote_id);
  if (rc == 0) {
    std::string date;
    conf_rc(side_file::get_internal_date(cf, date));
    rc = file_message(pass, cf, prefetch, eml, side, ext == ".hdr", date, length, flags);
  }
  if (rc != 0) {
    zv::remove_file(prefetch);
    return rc;
  }
  // Conversion problems above were only notes: the message is stored; they go to the event
  // log with its name.
  if (noted) {
    ZMSTACK_Write(1, kInfoText, eml.c_str());
    RXPrintError(nullptr, 1);
  }
  ZMSTACK_Clear(1);
  jlvl(kTrace, "stored %s (%s)", eml.c_str(), ext.c_str());
  outcome = store_outcome::kStored;
  return 0;
}

}  // namespace sync_store
