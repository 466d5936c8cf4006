// The local entry of an IMAP folder. Building it carries the message's local change to the
// server: a tombstone or a local \Deleted becomes UID STORE +FLAGS (\Deleted); a message
// without a server copy is uploaded and deleted locally (the download of the same pass
// brings it back with its server uid). In "Sent" only messages the gateway itself sent
// (with [addresses] from) are uploaded; the rest are deleted.
//
// Crash safety: a tombstone's files are deleted only after the EXPUNGE (after_expunge); an
// upload is noted in the side file ([Message] upload = 1) before APPEND, and a noted upload
// is not repeated when the server already has the message.
#include "backends/client_codes.h"
#include "backends/sess/imap_sync_pass.h"
#include "core/cfg_params.h"
#include "core/mime/mfmessage.h"
#include "core/shared/conf_file.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/outbound_queue.h"
#include "store/side_file.h"
#include "zcom_base.h"

namespace {

constexpr unsigned kTrace = 8;

bool file_exists(const std::string &path) {
  struct ::stat st;
  return zv::stat_path(path, st) && S_ISREG(st.st_mode);
}

// Flag list for APPEND: "(" names ")" without \Recent, which a client may not set, and with
// the keyword $MDNSent as servers accept it. Empty for no flags.
std::string upload_flags(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char *name;
  } kNames[] = {{kFlagSeen, "\\Seen"},       {kFlagAnswered, "\\Answered"},
                {kFlagFlagged, "\\Flagged"}, {kFlagDeleted, "\\Deleted"},
                {kFlagDraft, "\\Draft"},     {kFlagMdnSent, "$MDNSent"}};
  std::string out;
  for (const auto &n : kNames) {
    if (!(flags & n.bit)) continue;
    out += out.empty() ? "(" : " ";
    out += n.name;
  }
  return out.empty() ? out : out + ")";
}

// An internal date as APPEND takes it: "dd-Mon-yyyy hh:mm:ss +zzzz" and nothing else.
bool valid_append_date(const std::string &d) {
  if (d.size() != 26) return false;
  for (char c : d)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return d[2] == '-' && d[6] == '-' && d[11] == ' ' && d[14] == ':' && d[17] == ':' && d[20] == ' ';
}

// The server folder's "<uidvalidity> <uidnext>" noted with an upload; empty when none was (a
// note of an older run).
std::string noted_from(const conf_file &cf) {
  std::string from;
  if (sync_store::conf_rc(side_file::get_upload_from(cf, from)) != 0) {
    from.clear();
    ZMSTACK_Clear(3);
  }
  return from;
}

}  // namespace

limapfmes::limapfmes(const smtpfolder &sf, const std::string &path, imap_sync::server_folder &srv,
                     int erased) {
  jlvl(kTrace, "fname: %s; erased: %d", path.c_str(), erased);
  conf_file cf(path.c_str());
  bool has_id = false;
  if (sync_store::read_side_common(*this, cf, path, imap_sync::kEntryFunction, has_id) < 0) return;
  if (has_id && !imap_sync::is_uid_text(m_sUid)) {
    // Not a server uid: the message cannot be named to the server; treated as local-only.
    jlvl(1, "entryid is not a uid: %s", path.c_str());
    has_id = false;
    m_sUid.clear();
  }
  if (has_id) {
    if (erased)
      tombstone_with_id(cf, srv);
    else
      flagged_with_id(cf, srv);
  } else {
    ZMSTACK_Clear(3);
    without_id(cf, sf, srv, erased);
  }
}

void limapfmes::tombstone_with_id(conf_file &cf, imap_sync::server_folder &srv) {
  uint32_t rc = srv.select(false);
  if (rc == 0) rc = srv.store_deleted(m_sUid);
  if (rc) {
    status = static_cast<int32_t>(rc);
    return;
  }
  std::string eml;
  rc = sync_store::conf_rc(side_file::get_pathname(cf, eml));
  if (rc) {
    sync_store::push_step(rc, "cf.GetString(eml)", imap_sync::kEntryFunction);
    status = static_cast<int32_t>(rc);
    return;
  }
  m_bErased = 1;
  if (file_exists(eml)) {
    jlvl(kTrace, "Delete (3) %s", eml.c_str());
    after_expunge.push_back(eml);
    status = 0;
  } else {
    jlvl(kTrace, "GetFileAttributes[File not found?] File: %s", eml.c_str());
    status = static_cast<int32_t>(sync_store::kNotFound);
  }
  after_expunge.push_back(fname);
}

void limapfmes::flagged_with_id(conf_file &cf, imap_sync::server_folder &srv) {
  uint32_t flags = 0;
  if (sync_store::conf_rc(side_file::get_flags(cf, &flags)) != 0) {
    flags = 0;
    ZMSTACK_Clear(3);
  }
  status = 0;
  if (!(flags & kFlagDeleted)) return;
  // The server was seen holding it: nothing to send. Should the server have lost it since,
  // another client cleared it there, and the settle brings the clear down.
  if (srv.marks.agreed(m_sUid)) return;
  // Marked before the server has it: a client that clears the flag from now on finds its
  // change sent up, not overwritten by the server's \Deleted. The +FLAGS goes once the marks
  // of the pass are on disk (store_marked_deleted).
  if (!srv.marks.has(m_sUid)) srv.marks.add(m_sUid, imap_sync::mark_name(fname));
  srv.deleted_to_store(m_sUid);
}

void limapfmes::without_id(conf_file &cf, const smtpfolder &sf, imap_sync::server_folder &srv,
                           int erased) {
  std::string eml;
  uint32_t rc = sync_store::conf_rc(side_file::get_pathname(cf, eml));
  if (rc) {
    sync_store::push_step(rc, "cf.GetString(eml)", imap_sync::kEntryFunction);
    status = static_cast<int32_t>(rc);
    return;
  }
  if (!file_exists(eml)) {
    jlvl(kTrace, "GetFileAttributes[File not found?] File: %s", eml.c_str());
    zv::remove_file(fname);
    status = static_cast<int32_t>(sync_store::kNotFound);
    m_bErased = 1;
    return;
  }
  if (erased) {
    jlvl(kTrace, "Delete (1) %s", eml.c_str());
    zv::remove_file(eml);
    zv::remove_file(fname);
    m_bErased = 1;
    return;
  }
  bool skip = false;
  if (sf.name == "Sent") {
    std::string from;
    uint32_t again = 0;
    skip = sync_store::conf_rc(outbound::get_sender(cf, from)) != 0 &&
           sync_store::conf_rc(side_file::get_reupload(cf, &again)) != 0;
    ZMSTACK_Clear(1);
    // A client's message: dropped only as a copy of one the gateway sent (its own copy is
    // filed here); any other goes up.
    if (skip) {
      const CfgParams *cfg = srv.cfg();
      skip = srv.sent_ids.copied_by(srv.local_folder(), cfg ? cfg->out_folder : std::string(), eml);
      ZMSTACK_Clear(3);
      if (skip) jlvl(kTrace, "Copy of a sent message: %s", eml.c_str());
    }
  }
  if (!skip) {
    upload(cf, eml, srv);
    if (status < 0 || m_bErased == 0) return;
  }
  jlvl(kTrace, "Delete (2) %s", eml.c_str());
  zv::remove_file(eml);
  zv::remove_file(fname);
  m_bErased = 1;
  status = 0;
}

void limapfmes::upload(conf_file &cf, const std::string &eml, imap_sync::server_folder &srv) {
  const std::string text = mfmessage::read_file(eml);
  if (text.empty()) {
    status = static_cast<int32_t>(sync_store::kStepFailed);
    sync_store::push_step(sync_store::kStepFailed, "mfm.read_file", imap_sync::kEntryFunction);
    ZMSTACK_Write(1, sync_store::kInfoText, eml.c_str());
    return;
  }
  uint32_t flags = 0;
  std::string list;
  if (sync_store::conf_rc(side_file::get_flags(cf, &flags)) == 0) {
    list = upload_flags(flags & ~kFlagRecent);
    jlvl(kTrace, "sFlags: %s", list.c_str());
  }
  std::string date;
  if (sync_store::conf_rc(side_file::get_internal_date(cf, date)) != 0 || !valid_append_date(date))
    date.clear();
  ZMSTACK_Clear(3);
  uint32_t noted = 0;
  std::string uid;
  if (sync_store::conf_rc(side_file::get_upload(cf, &noted)) == 0 && noted == 1 &&
      srv.already_uploaded(text, noted_from(cf), uid)) {
    jlvl(kTrace, "Upload of an earlier run found on the server: %s", eml.c_str());
    went_up(srv, eml, text, uid, flags, date);
    return;
  }
  ZMSTACK_Clear(3);
  uint32_t rc = srv.ensure_started();
  if (rc == 0 && srv.upload_would_not_come_back(text.size())) {
    // Its copy would never come down to replace it: kept here only, as a refused upload is.
    jlvl(1, "%s: over the size limit, not uploaded to a server that tells no uids", eml.c_str());
    sync_store::event_notice("The message " + eml +
                             " is over the size limit and is not uploaded: its copy on the "
                             "server would not be downloaded");
    status = 0;
    return;
  }
  const bool gather = rc == 0 && srv.gathers_uploads();
  if (rc == 0 && noted != 1) {
    // Noted before the APPEND: a run killed after it looks on the server first. A gathered
    // upload's note is made durable with the others' before their APPEND.
    rc = sync_store::conf_rc(side_file::put_upload(cf, 1));
    const std::string upload_from = srv.upload_from();
    if (rc == 0 && !upload_from.empty())
      rc = sync_store::conf_rc(side_file::put_upload_from(cf, upload_from));
    if (rc == 0) rc = sync_store::conf_rc(gather ? cf.SaveNoSync() : cf.Save());
    if (rc) sync_store::push_step(rc, "Save(hdr)", imap_sync::kEntryFunction);
    if (rc == 0 && gather) srv.noted_side_file(fname);
  }
  if (rc == 0 && gather) {
    // Goes up with the folder's other local messages; kept here until then (m_bErased 0).
    jlvl(kTrace, "Upload (gathered) %s", eml.c_str());
    srv.gather({fname, eml, list, date, text, flags, {}});
    status = 0;
    return;
  }
  if (rc == 0) {
    jlvl(kTrace, "Upload %s", eml.c_str());
    rc = srv.append(list, date, text, uid);
    if (rc == zvcli::kServerError) {
      // Refused by the server (too large, bad data): kept locally and noted; the folder's
      // other messages go on.
      jlvl(1, "%s: imapcli.append error", eml.c_str());
      sync_store::event_notice("The server refused the upload of " + eml);
      status = 0;
      return;
    }
    if (rc) jlvl(1, "%s: imapcli.append error", eml.c_str());
  }
  if (rc) {
    status = static_cast<int32_t>(rc);
    return;
  }
  went_up(srv, eml, text, uid, flags, date);
}

void limapfmes::went_up(imap_sync::server_folder &srv, const std::string &eml,
                        const std::string &text, const std::string &uid, uint32_t flags,
                        const std::string &date) {
  status = 0;
  std::string side;
  uint32_t cr = 0;
  if (srv.keep_upload(eml, uid, flags, side, cr)) {
    // Stays as the local copy of the server's message, under its uid.
    m_sUid = uid;
    crflags = cr;
    return;
  }
  srv.remember_upload(text, flags, date);
  m_bErased = 1;
}
