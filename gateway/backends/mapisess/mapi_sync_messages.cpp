// The message steps of the MAPI folder synchronisation: local messages written into the
// store (with the mark that prevents a second copy after a kill), tombstones carried to the
// store, the archived mark mirrored, and store messages turned into MIME text.
#include <algorithm>
#include <cstring>

#include "backends/mapi/entry_id_buf.h"
#include "backends/mapi/mp_record.h"
#include "backends/mapi/mpmessage.h"
#include "backends/mapi/mptable.h"
#include "backends/mapi/named_prop.h"
#include "backends/mapisess/mapi_sess.h"
#include "backends/mapisess/mapi_sync_parts.h"
#include "conf_file.h"
#include "core/mime/mfmessage.h"
#include "core/mime/nfmessage.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "mapi/mapi_tags.h"
#include "store/side_file.h"
#include "zcom.h"

namespace mapisync {
namespace {

using mapiwrap::mp_record;

// Operation name that failed() records with each step; find_marked takes its own as op instead.
constexpr char kEntryOp[] = "lfmes C-tor";
// The named property (PS_PUBLIC_STRINGS, PT_BINARY) that carries a local message's mark.
const WCHAR kMarkName[] = u"tmrlocalmark";

// "in/box/7.eml" gives "7.eml"; a path without a slash comes back whole. take_mark uses the result
// as the mark.
std::string file_name_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns rc unchanged, so a caller can record a failure and return it in one statement.
uint32_t failed(uint32_t rc, const char *step) {
  mp_record(static_cast<HRESULT>(rc), step, kEntryOp);
  return rc;
}

// The message is left for the next run; the event log says which one and why.
uint32_t skip(const std::string &what, const std::string &name) {
  sync_store::event_notice(what + ": " + name);
  return kSkipped;
}

// Null when the session has no address book object; the callers hand it to mpmessage as it is.
IAddrBook *book_of(const run &r) { return r.sess.abook ? r.sess.abook->book() : nullptr; }

}  // namespace

// Resolves the mark's name to a property tag of this store, then walks the folder's contents table
// and compares the bytes row by row. The cost grows with the folder, so write_local_message calls
// it only for a mark left by an earlier run.
uint32_t find_marked(IMAPIFolder *folder, const std::string &mark, std::string &id,
                     const char *op) {
  id.clear();
  MAPINAMEID name{};
  name.lpguid = const_cast<LPGUID>(&PS_PUBLIC_STRINGS);
  name.ulKind = MNID_STRING;
  name.Kind.lpwstrName = const_cast<WCHAR *>(kMarkName);
  LPMAPINAMEID names[] = {&name};
  LPSPropTagArray tags = nullptr;
  // Flags 0 looks the name up without creating it, so a search adds no named property to the
  // store.
  HRESULT hr = folder->GetIDsFromNames(1, names, 0, &tags);
  const bool mapped = hr == S_OK && tags && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR;
  // The tag is copied here because the array is freed on the next line. The lookup does not settle
  // the property's type, so PT_BINARY is put in to match what set_mark writes.
  const ULONG tag = mapped ? CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_BINARY) : 0;
  MAPIFreeBuffer(tags);
  if (!mapped) return 0;  // no message of the store ever carried a mark
  mapiwrap::mptable table;
  if (FAILED(hr = folder->GetContentsTable(0, &table.m_pTbl))) {
    table.m_pTbl = nullptr;
    return mp_record(hr, "GetContentsTable", op);
  }
  // The column order fixes the layout of each row: lpProps[0] is the entry id and lpProps[1] the
  // mark. The checks below rely on these positions.
  SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, tag}};
  if (FAILED(hr = table.SetColumns(reinterpret_cast<LPSPropTagArray>(&cols))))
    return mp_record(hr, "SetColumns", op);
  while ((hr = table.GetRows()) == S_OK) {
    for (ULONG k = 0; k < table.rows->cRows && id.empty(); ++k) {
      const SRow &row = table.rows->aRow[k];
      // MAPI returns a column that a message lacks with an error type in its tag, so comparing the
      // whole tag passes over messages without a mark before their value is read.
      if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_ENTRYID ||
          row.lpProps[1].ulPropTag != tag)
        continue;
      const SBinary &m = row.lpProps[1].Value.bin;
      // The lengths are compared first, which keeps memcmp within both buffers and stops a mark
      // such as "7.eml" from matching "7.eml2".
      if (m.cb != mark.size() || std::memcmp(m.lpb, mark.data(), m.cb) != 0) continue;
      const SBinary &e = row.lpProps[0].Value.bin;
      id.assign(reinterpret_cast<const char *>(e.lpb), e.cb);
    }
    // The first match in table order ends the search; later batches are not fetched.
    if (!id.empty()) return 0;
  }
  // An empty id with 0 must mean that the whole table was read. A read that broke off is reported
  // instead, since the caller would otherwise take the message as absent and write it again.
  if (hr != mapiwrap::kEndOfTable) return mp_record(hr, "GetRows", op);
  return 0;
}

HRESULT set_mark(IMessage *message, const std::string &mark) {
  // value borrows the bytes of mark and copies nothing, so mark must stay alive and unchanged
  // during the call. The cast only satisfies the MAPI type.
  SBinary value{static_cast<ULONG>(mark.size()),
                reinterpret_cast<LPBYTE>(const_cast<char *>(mark.data()))};
  return mapiwrap::SetNamedProp(kMarkName, message, value);
}

namespace {

// Keeps the entry id in the side file. 0 or the failure (recorded).
uint32_t keep_entryid(conf_file &cf, const std::string &hex) {
  // The value is put into cf first and Save runs only if that worked; one rc carries whichever
  // step failed.
  uint32_t rc = sync_store::conf_rc(side_file::put_entryid(cf, hex));
  if (!rc) rc = sync_store::conf_rc(cf.Save());
  return rc ? failed(rc, "cf.PutString") : 0;
}

// The mark of the side file, made (and saved) when it has none yet. 0 or the failure.
uint32_t take_mark(conf_file &cf, const std::string &eml, std::string &mark, bool &earlier) {
  // A failed read and an empty value both count as having no mark. earlier tells the caller
  // whether a store message with this mark may already exist.
  earlier = sync_store::conf_rc(side_file::get_store_mark(cf, mark)) == 0 && !mark.empty();
  if (earlier) return 0;
  // Having no mark is normal at the first attempt, so the failed lookup must not stay on the
  // message stack.
  ZMSTACK_Clear(3);
  mark = file_name_of(eml);
  uint32_t rc = sync_store::conf_rc(side_file::put_store_mark(cf, mark));
  // The mark has to be saved before create_in_store runs. Otherwise a kill after the store's save
  // would leave a message that no later run could recognise.
  if (!rc) rc = sync_store::conf_rc(cf.Save());
  return rc ? failed(rc, "cf.PutString") : 0;
}

// A new store message in the record's folder made from the local message, carrying mark;
// saved, its entry id in hex. 0, kSkipped or the failure (recorded).
uint32_t create_in_store(run &r, const std::string &eml, const conf_file &cf,
                         const std::string &mark, std::string &hex) {
  // The conversion goes from the file to mfmessage, then nfmessage, then the MAPI message. Trouble
  // with the content itself ends in kSkipped, so one bad message does not stop the run; trouble
  // with the store is returned as a failure.
  mfmessage mfm(mfmessage::read_file(eml));
  nfmessage nfm;
  // In the comma expression failed() only records; its value is dropped and the function returns
  // kSkipped from skip().
  if (!mfm.gmime())
    return failed(kStepFailed, "mfmessage C-tor"),
           skip("Local message not written to the store, it cannot be read", eml);
  if (ZV_FAILED(mfm.mf2nf(nfm)))
    return failed(kStepFailed, "mfm.mf2nf"),
           skip("Local message not written to the store, it cannot be converted", eml);
  uint32_t archived = 0;
  // A side file without a readable archived value counts as not archived, and the message is still
  // written.
  if (sync_store::conf_rc(side_file::get_archived(cf, &archived)) != 0) {
    archived = 0;
    ZMSTACK_Clear(3);
  }
  nfm.archived = archived ? 1 : 0;
  // No entry id is passed here, unlike in the functions that open an existing store message.
  mapiwrap::mpmessage m(r.record.folder, book_of(r), nullptr);
  if (!m.m_pMessage) return failed(kStepFailed, "mpmessage C-tor");
  HRESULT hr = m.nf2mp(&nfm);
  if (FAILED(hr))
    return failed(hr, "mpm.nf2mp"),
           skip("Local message not written to the store, it cannot be converted", eml);
  // The mark is set before SaveChanges so that message and mark reach the store in the same save;
  // a saved message without its mark could not be found again.
  if (FAILED(hr = set_mark(m.m_pMessage, mark))) return failed(hr, "SetNamedProp");
  // KEEP_OPEN_READWRITE leaves the object usable after the save, which GetEntryID needs. The id is
  // asked for afterwards because a new message may have none before its first save.
  if (FAILED(hr = m.m_pMessage->SaveChanges(KEEP_OPEN_READWRITE))) return failed(hr, "mpm.Save");
  if (FAILED(hr = m.GetEntryID(hex))) return failed(hr, "mpm.GetEntryID");
  return 0;
}

}  // namespace

std::string hex_of(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char matters: a negative char would make c >> 4 an index before the table. The byte
  // 0xF3 gives index 15 and then 3, so "f3".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string bytes_of(const std::string &hex) {
  mapiwrap::EntryIdBuf buf;
  buf.FromHex(hex);
  // The bytes are copied into the string because buf goes away on return; a buffer of length zero
  // gives an empty string.
  return buf.cb ? std::string(reinterpret_cast<const char *>(buf.lpb), buf.cb) : std::string();
}

uint32_t write_local_message(run &r, const std::string &side_path, std::string &id) {
  conf_file cf(side_path.c_str());
  if (cf.status < 0) return failed(static_cast<uint32_t>(cf.status), "conf_file C-tor");
  std::string eml;
  uint32_t rc = sync_store::conf_rc(side_file::get_pathname(cf, eml));
  // An empty path without an error code is turned into kStepFailed, so that the caller does not
  // see 0 for a message that was not written.
  if (rc || eml.empty()) return failed(rc ? rc : kStepFailed, "cf.GetString");
  std::string mark;
  bool earlier = false;
  if ((rc = take_mark(cf, eml, mark, earlier))) return rc;
  // An earlier run may have saved the store message and been killed before it kept the
  // entry id: the message is found by its mark, not written again.
  if (earlier) {
    // A mark made in this run cannot be in the store yet, so the table search is left out for it.
    // When the search finds nothing, the earlier run stopped before its save, and the message is
    // created below with the same mark.
    if ((rc = find_marked(r.record.folder, mark, id, kOp))) return rc;
    if (!id.empty()) return keep_entryid(cf, hex_of(id));
  }
  std::string hex;
  if ((rc = create_in_store(r, eml, cf, mark, hex))) return rc;
  if ((rc = keep_entryid(cf, hex))) return rc;
  // On this path id is filled only once the side file holds the entry id, so a caller that gets an
  // id can rely on the link being kept.
  id = bytes_of(hex);
  return 0;
}

uint32_t settle_tombstone(run &r, const std::string &side_path) {
  conf_file cf(side_path.c_str());
  if (cf.status < 0) return failed(static_cast<uint32_t>(cf.status), "conf_file C-tor");
  std::string hex;
  // No entry id means there is no store message to delete; the lookup's failure is cleared and
  // only the side file goes.
  if (sync_store::conf_rc(side_file::get_entryid(cf, hex)) != 0) {
    hex.clear();
    ZMSTACK_Clear(3);
  }
  if (!hex.empty()) {
    mapiwrap::EntryIdBuf id;
    id.FromHex(hex);
    // bin and list point into id's buffer, so id must outlive the DeleteMessages call.
    SBinary bin{id.cb, id.lpb};
    ENTRYLIST list{1, &bin};
    const HRESULT hr = r.record.folder->DeleteMessages(&list, 0, nullptr, 0);
    // MAPI_E_NOT_FOUND counts as done. If a run is killed after the store's delete but before the
    // side file's, the next run gets this code and can finish instead of failing on the same
    // tombstone each time.
    if (FAILED(hr) && hr != MAPI_E_NOT_FOUND) return failed(hr, "DeleteMessages");
  }
  // The side file goes last because it is the only record here of the pending delete; after a
  // failure above it stays for another try.
  const uint32_t rc = zv::remove_file(side_path);
  if (rc) return failed(rc, "DeleteFile");
  return 0;
}

void mirror_archived(run &r, const std::string &id) {
  mapiwrap::EntryIdBuf entry;
  SBinary bin{static_cast<ULONG>(id.size()),
              reinterpret_cast<LPBYTE>(const_cast<char *>(id.data()))};
  entry.Assign(bin);
  mapiwrap::mpmessage m(r.record.folder, book_of(r), &entry);
  ULONG mark = 0;
  // The current mark is read first so that a message already at 1 is not written again. If it
  // cannot be opened or its mark cannot be read, nothing is set.
  if (m.m_pMessage && SUCCEEDED(mapiwrap::IsArchived(m.m_pMessage, mark)) && mark != 1)
    mapiwrap::SetArchived(m.m_pMessage, 1);
  ZMSTACK_Clear(3);
}

uint32_t store_message_text(run &r, const std::string &id, std::string &text, bool &archived) {
  mapiwrap::EntryIdBuf entry;
  SBinary bin{static_cast<ULONG>(id.size()),
              reinterpret_cast<LPBYTE>(const_cast<char *>(id.data()))};
  entry.Assign(bin);
  // The raw id is not printable, so the event log gets the folder and the id in hex.
  const std::string name = r.record.local_folder + " " + hex_of(id);
  mapiwrap::mpmessage m(r.record.folder, book_of(r), &entry);
  if (!m.m_pMessage) return skip("Store message not downloaded, it cannot be opened", name);
  const CfgParams *cfg = r.sess.cfg;
  // A missing configuration or a limit of 0 means no limit, passed on as the largest 64-bit value.
  const uint64_t limit = cfg && cfg->msg_size_limit ? cfg->msg_size_limit : UINT64_MAX;
  nfmessage nfm;
  HRESULT hr = m.mp2nf(&nfm, limit);
  if (FAILED(hr)) {
    mp_record(hr, "mpm.mp2nf", kOp);
    return skip("Store message not downloaded, it cannot be converted", name);
  }
  mfmessage mfm;
  const uint32_t rc = mfm.nf2mf(nfm);
  if (ZV_FAILED(rc)) {
    mp_record(static_cast<HRESULT>(rc), "mfm.nf2mf", kOp);
    return skip("Store message not downloaded, it cannot be converted", name);
  }
  // text and archived are assigned only after both conversions succeeded; on kSkipped the caller's
  // values are unchanged.
  text = mfm.text();
  archived = nfm.archived != 0;
  return 0;
}

}  // namespace mapisync
