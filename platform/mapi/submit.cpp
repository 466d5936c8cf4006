// Delivery of a submitted message: a copy into the receive folder of every mailbox store
// under $MAPIX_HOME whose owner is one of the recipients, and a copy in the profile's spool
// folder (what a transport would have sent).
#include <strings.h>

#include "fs/file_ops.h"
#include "mapi/objects.h"
#include "mapi/store_files.h"

namespace zv::mapi {
namespace {

bool owner_is_recipient(const PropMap &owner, const std::vector<PropMap> &recips) {
  std::vector<std::string> mine = user_addresses(owner);
  for (const auto &r : recips) {
    const PropValue *eid = find(r, PR_ENTRYID);
    for (ULONG tag : {PR_SMTP_ADDRESS_A, PR_EMAIL_ADDRESS_A}) {
      std::string addr = text_of(r, tag);
      for (const auto &m : mine)
        if (!addr.empty() && strcasecmp(addr.c_str(), m.c_str()) == 0) return true;
    }
    (void)eid;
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

}  // namespace

HRESULT deliver_submitted(const StorePtr &st, const MessageData &msg) {
  const std::string &home = st->core->home;
  std::vector<UserDoc> users;
  HRESULT hr = load_users(home, users);
  if (hr != S_OK) return hr;
  std::vector<ObjectId> stores;
  if ((hr = list_ids(home + "/stores", "", stores)) != S_OK) return hr;
  MessageData copy = msg;
  put(copy.props, filetime_value(PR_MESSAGE_DELIVERY_TIME, now_filetime()));
  put(copy.props, make_long(PR_MESSAGE_FLAGS, 0));
  for (const auto &sid : stores) {
    auto target = std::make_shared<StoreCtx>();
    target->core = st->core;
    target->id = sid;
    target->dir = store_dir(home, sid);
    StoreDoc doc;
    if (load_doc<StoreDoc>(target->dir + "/store.json", decode_store, doc) != S_OK ||
        !doc.has_receive)
      continue;
    const PropValue *prov = find(doc.props, PR_MDB_PROVIDER);
    if (!prov ||
        prov->s !=
            std::string(reinterpret_cast<const char *>(pbExchangeProviderPrimaryUserGuid), 16))
      continue;
    const UserDoc *owner = owner_of(doc, users);
    if (!owner || !owner_is_recipient(owner->props, msg.recipients)) continue;
    MessageData one = copy;
    if ((hr = write_message(target, doc.receive, new_id(), one)) != S_OK) return hr;
  }
  std::string spool = st->core->profile_dir() + "/spool";
  uint32_t rc = zv::make_dirs(spool, 0700);
  if (rc != 0) return static_cast<HRESULT>(rc);
  return save_message(spool + "/" + id_hex(new_id()) + ".json", copy);
}

}  // namespace zv::mapi
