// A local message that the server now holds becomes the local copy of the server's message,
// in place: the side file takes the keys a download writes, the message file and its uid stay.
#include "backends/sess/sync_store.h"
#include "backends/sess/sync_store_examine.h"
#include "core/mime/mfmessage.h"
#include "core/shared/conf_file.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/side_file.h"
#include "zcom_base.h"

namespace sync_store {
namespace {

constexpr const char *kAdopt = "adopt_upload";

// The message's side file as it is now: visible, hidden or a tombstone; empty when none.
std::string side_file_of(const std::string &eml) {
  for (const char *suffix : {".hdr", ".hdr.hid", ".hdr.dlt"}) {
    const std::string path = eml + suffix;
    struct ::stat st;
    if (zv::stat_path(path, st) && S_ISREG(st.st_mode)) return path;
  }
  return {};
}

// The keys a download writes that the side file lacks, entryid always; the upload note goes.
// Protection flags the side file already has (an opening or a protected save wrote them)
// stay: crflags is set to what the side file holds afterwards.
uint32_t put_download_keys(conf_file &cf, const folder_pass &pass, const message_facts &facts,
                           const std::string &remote_id, uint32_t &crflags) {
  uint32_t value = 0;
  const bool archive =
      archived_on_arrival(pass, facts) && conf_rc(side_file::get_archived(cf, &value)) != 0;
  const bool noted = conf_rc(side_file::get_upload(cf, &value)) == 0;
  std::string from;
  const bool noted_from = conf_rc(side_file::get_upload_from(cf, from)) == 0;
  const bool has_crflags = conf_rc(side_file::get_crflags(cf, &crflags)) == 0;
  ZMSTACK_Clear(3);  // a missing key is an answer here
  uint32_t rc = conf_rc(side_file::put_entryid(cf, remote_id));
  if (rc) return push_step(rc, "PutString(entryid)", kAdopt), rc;
  if (!has_crflags) {
    crflags = facts.crflags;
    rc = conf_rc(side_file::put_crflags(cf, crflags));
    if (rc) return push_step(rc, "PutULONG(crflags)", kAdopt), rc;
  }
  if (archive) {
    rc = conf_rc(side_file::put_archived(cf, 1));
    if (rc) return push_step(rc, "PutULONG(archived)", kAdopt), rc;
  }
  if (noted) {
    rc = conf_rc(side_file::remove_upload(cf));
    if (rc) return push_step(rc, "DeleteKey(upload)", kAdopt), rc;
  }
  if (noted_from) {
    rc = conf_rc(side_file::remove_upload_from(cf));
    if (rc) return push_step(rc, "DeleteKey(uploadfrom)", kAdopt), rc;
  }
  return 0;
}

}  // namespace

uint32_t adopt_upload(folder_pass &pass, const std::string &eml, const std::string &remote_id,
                      std::string &side, uint32_t &crflags) {
  side = side_file_of(eml);
  if (side.empty()) return kNotFound;
  // The message as it is stored now: a protected save may have replaced the text that went up.
  const std::string text = mfmessage::read_file(eml);
  if (text.empty()) {
    side.clear();
    return push_step(kStepFailed, "mfm.read_file", kAdopt), kStepFailed;
  }
  message_facts facts = examine_download(pass, text, eml);
  // What the examination noted concerns the client's own message, which stays as it was.
  ZMSTACK_Clear(1);
  if (pass.receipt_naming && !facts.notifhash.empty()) {
    side.clear();
    return kNotFound;
  }
  conf_file cf(side.c_str());
  uint32_t rc = conf_rc(static_cast<uint32_t>(cf.status));
  if (rc) return push_step(rc, "conf_file C-tor", kAdopt), rc;
  uint32_t kept_crflags = 0;
  rc = put_download_keys(cf, pass, facts, remote_id, kept_crflags);
  if (rc) {
    cf.modified = 0;  // nothing of a half change is written
    return rc;
  }
  rc = conf_rc(cf.Save());
  if (rc) return push_step(rc, "Save(hdr)", kAdopt), rc;
  jlvl(8, "kept %s as the copy of server uid %s", side.c_str(), remote_id.c_str());
  crflags = kept_crflags;
  return 0;
}

}  // namespace sync_store
