// Uid allocation and renumbering of a mailbox.
#include "core/shared/conf_file.h"
#include "fs/pending_sync.h"
#include "store/attr_file.h"
#include "store/imap_store.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

uint32_t next_validity(uint32_t uidv) { return uidv == 0xFFFFFFFFu ? 1 : uidv + 1; }

uint32_t read_uids(conf_file &cf, uint32_t &nuid, uint32_t &uidv) {
  uint32_t rc = attr_file::get_nuid(cf, &nuid);
  if (ZV_FAILED(rc)) {
    store_text::push_step(rc, "cf.GetULONG(nuid)", "allocate_uids");
    return rc;
  }
  rc = attr_file::get_uidv(cf, &uidv);
  if (ZV_FAILED(rc)) store_text::push_step(rc, "cf.GetULONG(uidv)", "allocate_uids");
  if (nuid == 0) nuid = 1;
  if (uidv == 0) uidv = 1;
  return rc;
}

// Puts the next uid and the validity into the attr file's object and saves it.
uint32_t save_uids(conf_file &cf, uint32_t nuid, uint32_t uidv, zv::PendingSync *pending) {
  uint32_t rc = static_cast<uint32_t>(cf.status);
  if (!ZV_FAILED(rc)) rc = attr_file::put_nuid(cf, nuid);
  if (!ZV_FAILED(rc)) rc = attr_file::put_uidv(cf, uidv);
  if (!ZV_FAILED(rc)) rc = pending ? cf.SaveNoSync() : cf.Save();
  return rc;
}

}  // namespace

uint32_t renumber_mailbox(const std::string &folder, imapbox &box) {
  const std::string attr = store_key(folder) + "/attr";
  conf_file cf(attr.c_str());
  uint32_t rc = static_cast<uint32_t>(cf.status);
  uint32_t nuid = 0, uidv = 0;
  if (!ZV_FAILED(rc)) rc = read_uids(cf, nuid, uidv);
  if (ZV_FAILED(rc)) return rc;
  if (box.m_messages.size() >= 0xFFFFFFFEu) return 0x80070057u;
  // The attr file first: after a crash between the steps, loading finds side files with
  // uids at or above the new next uid and renumbers them again.
  const uint32_t count = static_cast<uint32_t>(box.m_messages.size());
  uidv = next_validity(uidv);
  attr_file::put_nuid(cf, count + 1);
  attr_file::put_uidv(cf, uidv);
  if (ZV_FAILED(rc = cf.Save())) {
    store_text::push_step(rc, "Save(attr)", "renumber_mailbox");
    return rc;
  }
  uint32_t uid = 1;
  for (auto &m : box.m_messages) {
    conf_file side(m.fname().c_str());
    rc = static_cast<uint32_t>(side.status);
    if (!ZV_FAILED(rc)) rc = side_file::put_uid(side, uid);
    if (!ZV_FAILED(rc)) rc = side.Save();
    if (ZV_FAILED(rc)) store_text::push_step(rc, "Save(hdr file)", "renumber_mailbox");
    m.uid = uid++;
  }
  box.next_uid = count + 1;
  box.uid_validity = uidv;
  return 0;
}

uint32_t allocate_uids(const std::string &folder, imapbox *box, uint32_t count, uint32_t &first,
                       uint32_t &uid_validity, zv::PendingSync *pending) {
  if (count == 0) return 0x80070057u;
  const std::string attr = store_key(folder) + "/attr";
  uint32_t nuid = 0, uidv = 0;
  conf_file cf(attr.c_str());
  uint32_t rc = static_cast<uint32_t>(cf.status);
  if (!ZV_FAILED(rc)) rc = read_uids(cf, nuid, uidv);
  if (ZV_FAILED(rc)) return rc;
  if (static_cast<uint64_t>(nuid) + count > 0xFFFFFFFFull) {
    // Without the caller's mailbox, one loaded here for the renumbering only; box stays the
    // caller's (null), as the loaded one ends with this block.
    imapbox loaded;
    if (!box) {
      rc = loaded.fill(folder);
      if (ZV_FAILED(rc)) return rc;
    }
    imapbox &mailbox = box ? *box : loaded;
    rc = renumber_mailbox(folder, mailbox);
    if (ZV_FAILED(rc)) return rc;
    nuid = mailbox.next_uid;
    uidv = mailbox.uid_validity;
    if (static_cast<uint64_t>(nuid) + count > 0xFFFFFFFFull) return 0x80070057u;
    // The attr file was replaced by the renumbering: the change goes onto the new one.
    conf_file renumbered(attr.c_str());
    rc = save_uids(renumbered, nuid + count, uidv, pending);
  } else {
    // The parsed copy that was read is saved: Save replays the two keys on the file as it
    // is now, under the writers' lock.
    rc = save_uids(cf, nuid + count, uidv, pending);
  }
  if (ZV_FAILED(rc)) {
    store_text::push_step(rc, "Save(attr)", "allocate_uids");
    return rc;
  }
  if (pending) pending->add_file(attr);
  first = nuid;
  uid_validity = uidv;
  if (box) {
    box->next_uid = nuid + count;
    box->uid_validity = uidv;
  }
  return 0;
}
