// Start-up set-up of the MAPI users' local folders: mailbox roots of addresses that are no
// longer users are set aside, each user's mirrored MAPI folders are listed (receive folder,
// Sent Items, Deleted Items, Drafts, public folders, Junk, each with its subfolders), the
// local folders are made and the four main ones queued for synchronisation.
#include <sys/stat.h>

#include "backends/mapi/mp_record.h"
#include "backends/mapisess/mapi_sess.h"
#include "backends/sess/mailbox_roots.h"
#include "backends/sess/sync_store.h"
#include "core/worker_threads.h"
#include "fs/file_ops.h"
#include "func_trace.h"
#include "jlog/jlog.h"
#include "mapi/mapi_tags.h"
#include "zcom.h"

namespace {

using mapiwrap::mp_record;
using mapiwrap::mpfolder;

constexpr char kOp[] = "MAPISess::SyncFolders";
constexpr uint32_t kStepFailed = 0xE0640002u;
constexpr ULONG kJunkIndex = 4;  // Junk E-mail in PR_ADDITIONAL_REN_ENTRYIDS

bool is_folder(const std::string &path) {
  struct stat st;
  return zv::stat_path(path, st) && S_ISDIR(st.st_mode);
}

// One property of obj; the value is owned by the caller (MAPIFreeBuffer). The call's result.
HRESULT get_prop(IMAPIProp *obj, ULONG tag, LPSPropValue &value) {
  SizedSPropTagArray(1, tags) = {1, {tag}};
  ULONG count = 0;
  value = nullptr;
  HRESULT hr = obj->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &value);
  if (SUCCEEDED(hr) && (!value || count == 0)) hr = MAPI_E_NOT_FOUND;
  return hr;
}

// The store's root folder (empty entry id), owned by the caller.
HRESULT open_root(IMsgStore *store, IMAPIFolder *&root) {
  ULONG type = 0;
  LPUNKNOWN object = nullptr;
  HRESULT hr = store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, &object);
  root = SUCCEEDED(hr) ? static_cast<IMAPIFolder *>(object) : nullptr;
  return hr;
}

// The value of tag read from the first of: the store (when from_store), the receive folder,
// the store's root folder, that carries it. 0 with value set (maybe without the tag when no
// place has it), or kStepFailed (recorded).
uint32_t read_fallback(IMsgStore *store, IMAPIFolder *receive, bool from_store, ULONG tag,
                       LPSPropValue &value) {
  value = nullptr;
  if (from_store) {
    if (FAILED(get_prop(store, tag, value)) && !value)
      return mp_record(kStepFailed, "it->pMDB->GetProps", kOp), kStepFailed;
    if (value[0].ulPropTag == tag) return 0;
    MAPIFreeBuffer(value);
    value = nullptr;
  }
  if (receive) {
    if (FAILED(get_prop(receive, tag, value)) && !value)
      return mp_record(kStepFailed, from_store ? "rf.pFolder->GetProps" : "it->pMDB->GetProps",
                       kOp),
             kStepFailed;
    if (value[0].ulPropTag == tag) return 0;
    MAPIFreeBuffer(value);
    value = nullptr;
  }
  IMAPIFolder *root = nullptr;
  if (FAILED(open_root(store, root)) || !root)
    return mp_record(kStepFailed, "it->pMDB->OpenEntry(root)", kOp), kStepFailed;
  const HRESULT hr = get_prop(root, tag, value);
  root->Release();
  if (FAILED(hr) && !value)
    return mp_record(kStepFailed, "pRootFolder->GetProps", kOp), kStepFailed;
  return 0;
}

// Walks the folder of entry (and its subfolders) into the list. 0 or the walk's status.
uint32_t walk(IMsgStore *store, const SBinary &entry, std::vector<mpfolder> &list, const char *step,
              ULONG unnamed_depth = 0) {
  mpfolder root(store, entry, nullptr, &list, unnamed_depth);
  if (FAILED(root.status())) {
    mp_record(root.status(), step, kOp);
    return static_cast<uint32_t>(root.status());
  }
  return 0;
}

// The folder named by a binary store property: mirrored, or (required == false) left out
// when the property lacks its tag. 0 or the failure (recorded).
uint32_t walk_prop(IMsgStore *store, ULONG tag, bool required, const char *step,
                   std::vector<mpfolder> &list, const char *props_step = "it->pMDB->GetProps",
                   ULONG unnamed_depth = 0) {
  LPSPropValue value = nullptr;
  if (FAILED(get_prop(store, tag, value)) && !value) {
    mp_record(kStepFailed, props_step, kOp);
    return kStepFailed;
  }
  uint32_t rc = 0;
  if (value[0].ulPropTag != tag) {
    mp_record(static_cast<HRESULT>(value[0].ulPropTag), "it->pMDB->GetProps:wrong tag", kOp);
    if (required) rc = kStepFailed;
  } else {
    rc = walk(store, value[0].Value.bin, list, step, unnamed_depth);
  }
  MAPIFreeBuffer(value);
  return rc;
}

// The display name a listed folder added to its parent's path: the path less the path of
// the nearest folder before it one level up, or the whole path when there is none.
std::string own_name(const std::vector<mpfolder> &list, size_t k) {
  for (size_t j = k; j-- > 0;) {
    if (list[j].depth + 1 != list[k].depth) continue;
    const std::string &parent = list[j].path;
    if (list[k].path.compare(0, parent.size() + 1, parent + "/") == 0)
      return list[k].path.substr(parent.size() + 1);
    break;
  }
  return list[k].path;
}

// Folders whose display name cannot be a local folder name (empty, ".", "..", a separator or
// a control byte) are left out with their subfolders, each with a line in the event log.
void drop_unsafe_names(std::vector<mpfolder> &list) {
  for (size_t k = 0; k < list.size();) {
    if (sync_store::safe_component(own_name(list, k))) {
      ++k;
      continue;
    }
    size_t end = k + 1;
    while (end < list.size() && list[end].depth > list[k].depth) ++end;
    sync_store::event_notice("MAPI folder not mirrored, its name cannot be a local folder name: " +
                             list[k].path);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(k),
               list.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

}  // namespace

uint32_t MAPISess::SetUpUserFolders(mapiwrap::MAPIUser &user) {
  std::vector<mpfolder> &list = user.folders;
  uint32_t rc = 0;
  if (user.pMDB) {
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    HRESULT hr = user.pMDB->GetReceiveFolder(nullptr, 0, &cb, &eid, nullptr);
    if (FAILED(hr)) {
      mp_record(hr, "GetReceiveFolder", kOp);
      return static_cast<uint32_t>(hr);
    }
    SBinary receive{cb, reinterpret_cast<LPBYTE>(eid)};
    rc = walk(user.pMDB, receive, list, "mpfolder C-tor (receive folder)");
    MAPIFreeBuffer(eid);
    if (rc) return rc;
    IMAPIFolder *inbox = list.empty() ? nullptr : list.front().folder;
    if ((rc = walk_prop(user.pMDB, PR_IPM_SENTMAIL_ENTRYID, true, "mpfolder C-tor (sent folder)",
                        list)))
      return rc;
    if ((rc = walk_prop(user.pMDB, PR_IPM_WASTEBASKET_ENTRYID, false,
                        "mpfolder C-tor (deleted items)", list)))
      return rc;
    LPSPropValue drafts = nullptr;
    if ((rc = read_fallback(user.pMDB, inbox, false, PR_IPM_DRAFTS_ENTRYID, drafts))) return rc;
    if (drafts[0].ulPropTag == PR_IPM_DRAFTS_ENTRYID)
      rc = walk(user.pMDB, drafts[0].Value.bin, list, "mpfolder C-tor (drafts)");
    else
      mp_record(static_cast<HRESULT>(drafts[0].ulPropTag), "it->pMDB->GetProps:wrong tag", kOp);
    MAPIFreeBuffer(drafts);
    if (rc) return rc;
  }
  if (user.pPFDB && (rc = walk_prop(user.pPFDB, PR_IPM_SUBTREE_ENTRYID, true, "mpfolder C-tor",
                                    list, "it->pPFDB->GetProps", 1)))
    return rc;
  if (user.pMDB) {
    IMAPIFolder *inbox = list.empty() ? nullptr : list.front().folder;
    LPSPropValue ren = nullptr;
    if ((rc = read_fallback(user.pMDB, inbox, true, PR_ADDITIONAL_REN_ENTRYIDS, ren))) return rc;
    if (ren[0].ulPropTag != PR_ADDITIONAL_REN_ENTRYIDS) {
      mp_record(static_cast<HRESULT>(ren[0].ulPropTag), "it->pMDB->GetProps:wrong tag", kOp);
    } else if (ren[0].Value.MVbin.cValues <= kJunkIndex) {
      ZMSTACK_Write(ZMSTACK_LOG, ZE_FREE_TEXT, "cValues < 5");
    } else {
      rc = walk(user.pMDB, ren[0].Value.MVbin.lpbin[kJunkIndex], list, "mpfolder C-tor (junk)");
    }
    MAPIFreeBuffer(ren);
    if (rc) return rc;
  }
  drop_unsafe_names(list);
  const std::string root = MailboxRoot(user);
  for (mpfolder &f : list) {
    f.local_folder = root + "/" + f.path;
    rc = CreateLocalFolder(f.local_folder, false);
    if (ZV_FAILED(rc)) {
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "CreateLocalFolder", kOp);
      return rc;
    }
    if (f.path == "INBOX" || f.path == "Sent" || f.path == "Drafts" || f.path == "Deleted")
      gw::AddToSynclist(f.local_folder);
  }
  return 0;
}

uint32_t MAPISess::SyncFolders() {
  uint32_t rc = 0;
  func_trace_ret trace(kOp, 1, &rc);
  if (cfg) {
    std::vector<std::string> known;
    for (const mapiwrap::MAPIUser &user : users) known.push_back(user.return_address);
    mailbox_roots::set_aside_unknown(*cfg, known, kOp);
  }
  for (mapiwrap::MAPIUser &user : users) {
    user.folders.clear();
    const std::string root = MailboxRoot(user);
    if (!is_folder(root)) {
      const uint32_t made = zv::make_dir(root, 0700);
      if (made != 0) {
        jlvl(1, "Could not create: %s; error: 0x%X", root.c_str(), made);
        ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, made & 0xFFFF, "CreateDirectory", kOp);
        return rc = kStepFailed;
      }
    }
    if (ZV_FAILED(rc = SetUpUserFolders(user))) return rc;
  }
  return rc = 0;
}
