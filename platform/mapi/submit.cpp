// Submission of a message: a copy into the receive folder of every mailbox store under
// $MAPIX_HOME whose owner is one of the recipients, a copy in the profile's spool folder
// (what a transport would have sent), and the sender's copy where the message was made.
// Blind-copy (MAPI_BCC) recipients get the message like the others, but no delivered copy
// lists them: only the sender's copy and the spool's keep those rows.
//
// A killed process loses nothing: the submission is first written whole as an outgoing
// entry of the profile; the copies are made from it and the entry is removed last. Every
// copy has a name made from the entry's id, and a recipient's copy that is already there is
// left alone, so finishing an entry again (at the next logon or submission of the profile)
// delivers to each recipient store once. The profile's outgoing lock keeps two processes
// from working on entries at once.
#include <strings.h>
#include <sys/stat.h>

#include <vector>

#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "mapi/objects.h"
#include "mapi/outgoing.h"
#include "mapi/store_files.h"

namespace zv::mapi {
namespace {

bool owner_is_recipient(const PropMap &owner, const std::vector<PropMap> &recips) {
  std::vector<std::string> mine = user_addresses(owner);
  for (const auto &r : recips) {
    for (ULONG tag : {PR_SMTP_ADDRESS_A, PR_EMAIL_ADDRESS_A}) {
      std::string addr = text_of(r, tag);
      for (const auto &m : mine)
        if (!addr.empty() && strcasecmp(addr.c_str(), m.c_str()) == 0) return true;
    }
  }
  return false;
}

const UserDoc *owner_of(const StoreDoc &doc, const std::vector<UserDoc> &users) {
  const PropValue *eid = find(doc.props, PR_MAILBOX_OWNER_ENTRYID);
  EntryRef ref;
  if (!eid || !parse_entryid(eid->s.data(), eid->s.size(), ref)) return nullptr;
  for (const auto &u : users)
    if (u.id == ref.object) return &u;
  return nullptr;
}

bool is_private_mailbox(const StoreDoc &doc) {
  const PropValue *prov = find(doc.props, PR_MDB_PROVIDER);
  return prov &&
         prov->s ==
             std::string(reinterpret_cast<const char *>(pbExchangeProviderPrimaryUserGuid), 16);
}

bool is_blind_copy(const PropMap &recipient) {
  const PropValue *type = find(recipient, PR_RECIPIENT_TYPE);
  return type && static_cast<ULONG>(type->i) == MAPI_BCC;
}

// A copy in the receive folder of every recipient's store that does not have it yet.
HRESULT deliver(const CorePtr &core, const ObjectId &sub_id, const MessageData &msg) {
  std::vector<UserDoc> users;
  HRESULT hr = load_users(core->home, users);
  if (hr != S_OK) return hr;
  std::vector<ObjectId> stores;
  if ((hr = list_ids(core->home + "/stores", "", stores)) != S_OK) return hr;
  MessageData copy = msg;
  put(copy.props, filetime_value(PR_MESSAGE_DELIVERY_TIME, now_filetime()));
  put(copy.props, make_long(PR_MESSAGE_FLAGS, 0));
  MessageData delivered = copy;
  std::erase_if(delivered.recipients, is_blind_copy);
  for (const auto &sid : stores) {
    StorePtr target = store_ctx(core, sid);
    StoreDoc doc;
    if (load_doc<StoreDoc>(target->dir + "/store.json", decode_store, doc) != S_OK ||
        !doc.has_receive || !is_private_mailbox(doc))
      continue;
    const UserDoc *owner = owner_of(doc, users);
    if (!owner || !owner_is_recipient(owner->props, msg.recipients)) continue;
    struct stat sb;
    if (zv::stat_path(message_path(target->dir, doc.receive, sub_id), sb)) continue;
    MessageData one = delivered;
    if ((hr = write_message(target, doc.receive, sub_id, one)) != S_OK) return hr;
  }
  std::string spool = core->profile_dir() + "/spool";
  HRESULT made = make_dirs_durable(spool);
  if (made != S_OK) return made;
  return save_message(spool + "/" + id_hex(sub_id) + ".json", copy);
}

void log_left_for_later(const ObjectId &sub_id, HRESULT hr) {
  jlvl(1, "MAPI submission %s left for a later try: 0x%08X", id_hex(sub_id).c_str(),
       static_cast<unsigned>(hr));
}

std::string outgoing_dir(const CorePtr &core) { return core->profile_dir() + "/outgoing"; }

std::string entry_path(const CorePtr &core, const ObjectId &sub_id) {
  return outgoing_dir(core) + "/" + id_hex(sub_id) + ".sub";
}

// The copies of one recorded submission, then the entry goes. sent is the sender's copy as
// the caller keeps it (times of the file are set in it).
HRESULT complete(const CorePtr &core, const ObjectId &sub_id, const Submission &sub,
                 MessageData &sent) {
  HRESULT hr = deliver(core, sub_id, sub.msg);
  if (hr != S_OK) return hr;
  if ((hr = write_message(store_ctx(core, sub.store), sub.folder, sub.message, sent)) != S_OK)
    return hr;
  uint32_t rc = zv::remove_file(entry_path(core, sub_id));
  return rc == 0 || rc == 0x80070002u ? S_OK : static_cast<HRESULT>(rc);
}

// Every entry left by an earlier process; the caller holds the outgoing lock. An entry that
// cannot be finished stays for the next try; the first failure is the result.
HRESULT finish_locked(const CorePtr &core) {
  std::vector<ObjectId> ids;
  HRESULT hr = list_ids(outgoing_dir(core), ".sub", ids);
  if (hr != S_OK) return hr;
  HRESULT first = S_OK;
  for (const auto &id : ids) {
    std::string text;
    Submission sub;
    hr = read_doc(entry_path(core, id), text);
    if (hr == MAPI_E_NOT_FOUND) continue;
    if (hr == S_OK) hr = decode_submission(text, sub);
    if (hr == S_OK) hr = complete(core, id, sub, sub.msg);
    if (hr != S_OK) {
      log_left_for_later(id, hr);
      if (first == S_OK) first = hr;
    }
  }
  return first;
}

HRESULT lock_outgoing(const CorePtr &core, std::unique_ptr<StoreLock> &lock) {
  HRESULT made = make_dirs_durable(outgoing_dir(core));
  if (made != S_OK) return made;
  lock = std::make_unique<StoreLock>(outgoing_dir(core));
  return lock->status();
}

}  // namespace

HRESULT finish_submissions(const CorePtr &core) {
  std::unique_ptr<StoreLock> lock;
  HRESULT hr = lock_outgoing(core, lock);
  return hr == S_OK ? finish_locked(core) : hr;
}

HRESULT submit_message(const StorePtr &st, const ObjectId &fid, const ObjectId &mid,
                       MessageData &data) {
  const CorePtr &core = st->core;
  std::unique_ptr<StoreLock> lock;
  HRESULT hr = lock_outgoing(core, lock);
  if (hr != S_OK) return hr;
  // Entries of a killed process go first, so mail leaves in the order it was submitted;
  // one that cannot be finished now does not stop this submission.
  (void)finish_locked(core);
  Submission sub{st->id, fid, mid, data};
  ObjectId sub_id = new_id();
  if ((hr = write_doc(entry_path(core, sub_id), encode_submission(sub))) != S_OK) return hr;
  // Accepted: what is not finished now is finished by the next logon or submission.
  if ((hr = complete(core, sub_id, sub, data)) != S_OK) log_left_for_later(sub_id, hr);
  return S_OK;
}

}  // namespace zv::mapi
