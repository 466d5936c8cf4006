/*
 * Lays out profiles, users and stores as directories with documents in them, making the directory
 * before the document that goes into it. The calls build on each other: create_store appends to a
 * profile that create_profile wrote, and takes an owner's names from the address book that
 * add_user fills. A store is listed in its profile as the last step, so one that fails earlier
 * stays unlisted.
 */
#include "mapi/provision.h"

#include "fs/file_ops.h"
#include "mapi/codepage.h"
#include "mapi/mapi_tags.h"
#include "mapi/store_files.h"

namespace zv::mapi::provision {
namespace {

// Text the code page cannot express is kept as its UTF-8 bytes, so this step cannot make the
// caller fail.
std::string in_cp(const std::string &cp, const std::string &utf8) {
  std::string out;
  return utf8_to_cp(cp, utf8, out) ? out : utf8;
}

// A null parent makes a root folder, which carries no PR_PARENT_ENTRYID. The name and parent are
// put after extra is taken over, so they win over the same ids in extra. The caller gets the new
// id even when a later step fails.
HRESULT make_folder(const std::string &sdir, const ObjectId &sid, const ObjectId *parent,
                    const std::string &name, ObjectId &id, PropMap extra = {}) {
  id = new_id();
  PropMap props = std::move(extra);
  put(props, make_text(PR_DISPLAY_NAME_A, name));
  if (parent)
    put(props, make_binary(PR_PARENT_ENTRYID, make_entryid(EntryKind::kFolder, sid, *parent)));
  std::string dir = folder_dir(sdir, id);
  HRESULT made = make_dirs_durable(dir + "/messages");
  if (made != S_OK) return made;
  return write_doc(dir + "/folder.json", encode_props_doc(props));
}

// Reads the folder's document, merges and writes it back: ids in add replace what was there, while
// others, such as the name and parent from make_folder, survive. The folder must exist already, or
// the load error is returned.
HRESULT set_folder_props(const std::string &sdir, const ObjectId &fid, const PropMap &add) {
  std::string path = folder_dir(sdir, fid) + "/folder.json";
  PropMap props;
  HRESULT hr = load_doc<PropMap>(
      path, [](std::string_view t, PropMap &m) { return decode_props_doc(t, m); }, props);
  if (hr != S_OK) return hr;
  for (const auto &[k, v] : add) props[k] = v;
  return write_doc(path, encode_props_doc(props));
}

}  // namespace

HRESULT create_profile(const std::string &home, const std::string &name, const std::string &cp,
                       ObjectId &id) {
  ProfileDoc doc;
  doc.name = name;
  // The profile's name stays in UTF-8, which is what a logon compares against; the code page
  // applies to the texts inside stores.
  doc.codepage = cp.empty() ? "windows-1251" : cp;
  id = new_id();
  std::string dir = profile_dir(home, id);
  HRESULT made = make_dirs_durable(dir);
  if (made != S_OK) return made;
  return write_doc(dir + "/profile.json", encode_profile(doc));
}

HRESULT add_user(const std::string &home, const std::string &cp, const std::string &name,
                 const std::string &smtp, const std::vector<std::string> &proxies,
                 const std::string &ex_address, ObjectId &id) {
  HRESULT made = make_dirs_durable(home);
  if (made != S_OK) return made;
  // Held until return, so that reading the user list, appending and writing it back happen under
  // one lock; otherwise two callers could each write a list lacking the other's user.
  StoreLock lock(home);
  if (lock.status() != S_OK) return lock.status();
  std::vector<UserDoc> users;
  HRESULT hr = load_doc<std::vector<UserDoc>>(addrbook_path(home), decode_users, users);
  // A missing address book means this is the first user, and the list starts empty.
  if (hr != S_OK && hr != MAPI_E_NOT_FOUND) return hr;
  UserDoc u;
  u.id = id = new_id();
  put(u.props, make_text(PR_DISPLAY_NAME_A, in_cp(cp, name)));
  put(u.props, make_text(PR_SMTP_ADDRESS_A, smtp));
  // With an Exchange address the user is of type EX and is addressed by it; the SMTP address then
  // remains only in PR_SMTP_ADDRESS_A and the proxies.
  put(u.props, make_text(PR_ADDRTYPE_A, ex_address.empty() ? "SMTP" : "EX"));
  put(u.props, make_text(PR_EMAIL_ADDRESS_A, ex_address.empty() ? smtp : ex_address));
  PropValue px;
  px.tag = PR_EMS_AB_PROXY_ADDRESSES_A;
  px.mv = proxies;
  // Without proxies, an smtp of a@b gives the single entry SMTP:a@b. A list from the caller is
  // kept as given, and the EX entry is appended in either case.
  if (px.mv.empty()) px.mv.push_back("SMTP:" + smtp);
  if (!ex_address.empty()) px.mv.push_back("EX:" + ex_address);
  put(u.props, px);
  users.push_back(std::move(u));
  return write_doc(addrbook_path(home), encode_users(users));
}

HRESULT create_store(const std::string &home, const ObjectId &profile, const std::string &cp,
                     const std::string &name, StoreKind kind, const ObjectId *owner,
                     bool is_default, ObjectId &sid) {
  sid = new_id();
  std::string sdir = store_dir(home, sid);
  HRESULT made = make_dirs_durable(sdir + "/folders");
  if (made != S_OK) return made;
  StoreDoc doc;
  const BYTE *prov = kind == StoreKind::kMailbox  ? pbExchangeProviderPrimaryUserGuid
                     : kind == StoreKind::kPublic ? pbExchangeProviderPublicGuid
                                                  : pbExchangeProviderDelegateGuid;
  put(doc.props, make_text(PR_DISPLAY_NAME_A, in_cp(cp, name)));
  put(doc.props,
      make_binary(PR_MDB_PROVIDER, std::string(reinterpret_cast<const char *>(prov), 16)));
  // Needs a readable address book, so users are added before a store that names an owner. The
  // names are copied as stored, already in the code page add_user was given.
  if (owner) {
    std::vector<UserDoc> users;
    HRESULT hr = load_doc<std::vector<UserDoc>>(addrbook_path(home), decode_users, users);
    if (hr != S_OK) return hr;
    std::string eid = make_entryid(EntryKind::kMailUser, ObjectId{}, *owner);
    for (const auto &u : users)
      if (u.id == *owner) {
        put(doc.props, make_text(PR_MAILBOX_OWNER_NAME_A, text_of(u.props, PR_DISPLAY_NAME_A)));
        put(doc.props, make_text(PR_USER_NAME_A, text_of(u.props, PR_DISPLAY_NAME_A)));
      }
    put(doc.props, make_binary(PR_MAILBOX_OWNER_ENTRYID, eid));
    put(doc.props, make_binary(PR_USER_ENTRYID, eid));
  }
  // The root comes first because the other folders name it, directly or through the subtree, as
  // their parent.
  HRESULT hr = make_folder(sdir, sid, nullptr, "", doc.root);
  ObjectId subtree;
  if (hr == S_OK)
    hr = make_folder(sdir, sid, &doc.root,
                     kind == StoreKind::kPublic ? "IPM_SUBTREE" : "Top of Information Store",
                     subtree);
  if (hr != S_OK) return hr;
  auto eid = [&](const ObjectId &f) { return make_entryid(EntryKind::kFolder, sid, f); };
  put(doc.props, make_binary(PR_IPM_SUBTREE_ENTRYID, eid(subtree)));
  if (kind != StoreKind::kPublic) {
    ObjectId inbox, sent, deleted, drafts, junk, sync[4];
    const char *sync_names[4] = {"Conflicts", "Sync Issues", "Local Failures", "Server Failures"};
    // These four hang below the root rather than the IPM subtree, which keeps them out of the tree
    // of ordinary mail folders. The first failure ends the loop and skips the creations after it.
    for (int k = 0; k < 4 && hr == S_OK; ++k)
      hr = make_folder(sdir, sid, &doc.root, sync_names[k], sync[k]);
    if (hr == S_OK) hr = make_folder(sdir, sid, &subtree, "Inbox", inbox);
    if (hr == S_OK) hr = make_folder(sdir, sid, &subtree, "Sent Items", sent);
    if (hr == S_OK) hr = make_folder(sdir, sid, &subtree, "Deleted Items", deleted);
    if (hr == S_OK) hr = make_folder(sdir, sid, &subtree, "Drafts", drafts);
    if (hr == S_OK) hr = make_folder(sdir, sid, &subtree, "Junk E-mail", junk);
    if (hr != S_OK) return hr;
    doc.receive = inbox;
    doc.has_receive = true;
    put(doc.props, make_binary(PR_IPM_SENTMAIL_ENTRYID, eid(sent)));
    put(doc.props, make_binary(PR_IPM_WASTEBASKET_ENTRYID, eid(deleted)));
    PropValue ren;
    ren.tag = PR_ADDITIONAL_REN_ENTRYIDS;
    // Readers pick these entries by position, so the order of sync_names matters: Conflicts is
    // entry 0 and Server Failures entry 3.
    for (auto &f : sync) ren.mv.push_back(eid(f));
    ren.mv.push_back(eid(junk));  // the fifth entry is the Junk folder
    put(doc.props, ren);
    PropMap special;
    put(special, make_binary(PR_IPM_DRAFTS_ENTRYID, eid(drafts)));
    put(special, ren);
    // The Inbox and root documents were written before the Drafts and Junk ids existed, so both
    // are updated now.
    if ((hr = set_folder_props(sdir, inbox, special)) != S_OK) return hr;
    if ((hr = set_folder_props(sdir, doc.root, special)) != S_OK) return hr;
  }
  // Written before the profile refers to it, so a listed store has its document.
  if ((hr = write_doc(sdir + "/store.json", encode_store(doc))) != S_OK) return hr;
  // The profile lists the store.
  std::string ppath = profile_dir(home, profile) + "/profile.json";
  ProfileDoc pdoc;
  if ((hr = load_doc<ProfileDoc>(ppath, decode_profile, pdoc)) != S_OK) return hr;
  pdoc.stores.push_back({sid, is_default});
  return write_doc(ppath, encode_profile(pdoc));
}

}  // namespace zv::mapi::provision
