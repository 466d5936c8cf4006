// MAPIInitialize, MAPILogonEx and IMAPISession: a logon reads its profile (found by display
// name among profiles/*/profile.json), the fault rules beside it, finishes the submissions a
// killed process left, and opens stores and the address book on request.
#include <atomic>

#include "mapi/codepage.h"
#include "mapi/mapi_api.h"
#include "mapi/objects.h"
#include "mapi/store_files.h"
#include "mapi/table.h"

namespace zv::mapi {
namespace {

// MAPIInitialize calls not yet matched by MAPIUninitialize; logons are refused while it is zero.
std::atomic<int> g_init_count{0};

// Keeps nothing but the shared core, which it passes to whatever it opens. The methods that use
// the core take its lock first, then let the fault rules act, and only then check their arguments.
class Session final : public RefObject<IMAPISession> {
 public:
  explicit Session(CorePtr core) : core_(std::move(core)) {}

  HRESULT GetMsgStoresTable(ULONG, LPMAPITABLE *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPISession::GetMsgStoresTable", core_->profile.name);
    if (!out) return E_INVALIDARG;
    std::vector<PropMap> rows;
    for (const auto &ref : core_->profile.stores) {
      StoreDoc doc;
      HRESULT hr =
          load_doc<StoreDoc>(store_dir(core_->home, ref.id) + "/store.json", decode_store, doc);
      PropMap row;
      // A store has no object id apart from its own, so ref.id fills both places.
      put(row, make_binary(PR_ENTRYID, make_entryid(EntryKind::kStore, ref.id, ref.id)));
      put(row, make_binary(PR_INSTANCE_KEY, std::string(ref.id.begin(), ref.id.end())));
      put(row, make_long(PR_DEFAULT_STORE, ref.is_default ? 1 : 0));
      put(row, make_long(PR_OBJECT_TYPE, MAPI_STORE));
      // A store whose document cannot be loaded still gets its row, without name and provider, so
      // one bad store does not hide the others.
      if (hr == S_OK) {
        for (ULONG tag : {PR_DISPLAY_NAME_A, PR_MDB_PROVIDER})
          if (const PropValue *v = find(doc.props, tag)) put(row, *v);
      }
      rows.push_back(std::move(row));
    }
    *out = new_table(core_, core_->profile.name, std::move(rows),
                     {PR_ENTRYID, PR_DEFAULT_STORE, PR_DISPLAY_NAME_A, PR_MDB_PROVIDER});
    return S_OK;
  }
  HRESULT OpenMsgStore(ULONG, ULONG cb, LPENTRYID eid, LPCIID, ULONG, LPMDB *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPISession::OpenMsgStore", core_->profile.name);
    if (!out) return E_INVALIDARG;
    EntryRef ref;
    // Ids of folders, messages or users are refused here; OpenEntry takes those.
    if (!parse_entryid(eid, cb, ref) || ref.kind != EntryKind::kStore)
      return MAPI_E_INVALID_ENTRYID;
    return open_store(core_, ref.store, out);
  }
  HRESULT OpenAddressBook(ULONG, LPCIID, ULONG, LPADRBOOK *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPISession::OpenAddressBook", core_->profile.name);
    if (!out) return E_INVALIDARG;
    return open_addrbook(core_, out);
  }
  HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG flags, ULONG *type,
                    LPUNKNOWN *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPISession::OpenEntry", core_->profile.name);
    if (!out) return E_INVALIDARG;
    EntryRef ref;
    if (!parse_entryid(eid, cb, ref)) return MAPI_E_INVALID_ENTRYID;
    HRESULT hr;
    // Users belong to the address book and not to a store, so they are dispatched before any store
    // is opened. The caller's flags are not passed on here.
    if (ref.kind == EntryKind::kMailUser) {
      Ref<IAddrBook> ab;
      if ((hr = open_addrbook(core_, ab.out())) != S_OK) return hr;
      return ab->OpenEntry(cb, eid, nullptr, 0, type, out);
    }
    Ref<IMsgStore> store;
    if ((hr = open_store(core_, ref.store, store.out())) != S_OK) return hr;
    if (ref.kind == EntryKind::kStore) {
      if (type) *type = MAPI_STORE;
      *out = store.p;
      // Hands the reference over to the caller; left in place, it would be released by the Ref on
      // return.
      store.p = nullptr;
      return S_OK;
    }
    return store->OpenEntry(cb, eid, nullptr, flags, type, out);
  }
  HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG,
                          ULONG *result) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPISession::CompareEntryIDs", core_->profile.name);
    if (!result) return E_INVALIDARG;
    HRESULT hr = S_OK;
    *result = compare_entryids(cb1, e1, cb2, e2, hr) ? 1 : 0;
    return hr;
  }
  // Changes no state, so repeated calls are harmless; core_ is let go when the session object is
  // destroyed.
  HRESULT Logoff(ULONG, ULONG, ULONG) override { return S_OK; }

 private:
  CorePtr core_;
};

// Scans the profiles in the order listed and takes the first whose name matches, so of two with
// equal names the later one is not reached. id and doc are set only on success.
HRESULT find_profile(const std::string &home, const std::string &name, ObjectId &id,
                     ProfileDoc &doc) {
  std::vector<ObjectId> ids;
  HRESULT hr = list_ids(profiles_dir(home), "", ids);
  if (hr != S_OK) return hr;
  for (const auto &p : ids) {
    ProfileDoc d;
    // An unreadable profile is passed over, so it cannot block a logon to another one.
    if (load_doc<ProfileDoc>(profile_dir(home, p) + "/profile.json", decode_profile, d) != S_OK)
      continue;
    std::string utf8;
    // The caller's name may be UTF-8 or windows-1251 bytes: the single byte 0xCF, for example,
    // becomes D0 9F in UTF-8 and is compared in that form. The profile's own code page is not
    // used.
    bool same = d.name == name || (cp_to_utf8("windows-1251", name, utf8) && d.name == utf8);
    if (same) {
      id = p;
      doc = std::move(d);
      return S_OK;
    }
  }
  return MAPI_E_LOGON_FAILED;
}

}  // namespace

std::string SessionCore::profile_dir() const { return zv::mapi::profile_dir(home, profile_id); }

}  // namespace zv::mapi

using namespace zv::mapi;

extern "C" HRESULT MAPIInitialize(LPVOID) {
  ++g_init_count;
  return S_OK;
}

extern "C" void MAPIUninitialize() {
  // An unmatched call leaves the count at zero, so the next MAPIInitialize still brings it to one.
  if (g_init_count > 0) --g_init_count;
}

extern "C" HRESULT MAPILogonEx(ULONG, LPSTR profileName, LPSTR, ULONG, LPMAPISESSION *session) {
  if (!session) return E_INVALIDARG;
  *session = nullptr;
  // *session is already null here, so this and the later failures leave the caller no stale
  // pointer.
  if (g_init_count <= 0) return MAPI_E_NOT_INITIALIZED;
  if (!profileName) return MAPI_E_LOGON_FAILED;
  auto core = std::make_shared<SessionCore>();
  core->home = mapix_home();
  HRESULT hr = find_profile(core->home, profileName, core->profile_id, core->profile);
  if (hr != S_OK) return hr;
  std::string faults;
  hr = read_doc(core->profile_dir() + "/faults", faults);
  if (hr == S_OK) hr = parse_fault_rules(faults, core->faults);
  // Having no faults file is normal and means no rules; one that cannot be read or parsed refuses
  // the logon.
  if (hr != S_OK && hr != MAPI_E_NOT_FOUND) return MAPI_E_LOGON_FAILED;
  // Comes after the rules are loaded, since one of them may be meant for the logon itself.
  if ((hr = core->fault("MAPILogonEx", core->profile.name)) != S_OK) return hr;
  // Submissions a killed process left are delivered now; one that still cannot be finished
  // stays recorded for the next logon and does not keep this one out.
  (void)finish_submissions(core);
  *session = new Session(core);
  return S_OK;
}
