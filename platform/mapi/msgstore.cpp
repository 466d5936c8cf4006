// IMsgStore: a store folder with its properties, root folder and receive folder.
#include <cstring>

#include "mapi/objects.h"
#include "mapi/store_files.h"

namespace zv::mapi {
namespace {

class MsgStore final : public PropObject<IMsgStore> {
 public:
  // The base class is built first, so st->core is read before st is moved into st_.
  MsgStore(StorePtr st, StoreDoc doc)
      : PropObject(st->core), st_(std::move(st)), doc_(std::move(doc)) {}

  HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG flags, ULONG *type,
                    LPUNKNOWN *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMsgStore::OpenEntry", st_->name);
    if (!out) return E_INVALIDARG;
    // Either a zero length or a null pointer selects the root, so type and out are set here
    // without parsing an id.
    if (cb == 0 || !eid) {  // the root folder
      IMAPIFolder *f = nullptr;
      HRESULT hr = open_folder(st_, doc_.root, &f);
      if (hr == S_OK) {
        *out = f;
        if (type) *type = MAPI_FOLDER;
      }
      return hr;
    }
    return open_entry_in_store(st_, cb, eid, flags, type, out);
  }
  HRESULT GetReceiveFolder(LPSTR, ULONG, ULONG *cb, LPENTRYID *eid, LPSTR *explicitClass) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMsgStore::GetReceiveFolder", st_->name);
    if (!cb || !eid) return E_INVALIDARG;
    // A store without a receive folder is a normal state, told apart from bad arguments by
    // MAPI_E_NOT_FOUND.
    if (!doc_.has_receive) return MAPI_E_NOT_FOUND;
    std::string e = make_entryid(EntryKind::kFolder, st_->id, doc_.receive);
    void *p = nullptr;
    // The id goes out in its own MAPI buffer, which the caller releases with MAPIFreeBuffer.
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(e.size()), &p);
    if (hr != S_OK) return hr;
    std::memcpy(p, e.data(), e.size());
    *cb = static_cast<ULONG>(e.size());
    *eid = static_cast<LPENTRYID>(p);
    if (explicitClass) {
      void *c = nullptr;
      if ((hr = MAPIAllocateBuffer(1, &c)) != S_OK) {
        MAPIFreeBuffer(p);
        return hr;
      }
      *explicitClass = static_cast<LPSTR>(c);
    }
    return S_OK;
  }
  HRESULT CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG,
                          ULONG *result) override {
    if (!result) return E_INVALIDARG;
    // An id that is null or shorter than 4 bytes sets hr to MAPI_E_INVALID_ENTRYID and the result
    // to 0, so callers must look at the return code before taking 0 as "different".
    HRESULT hr = S_OK;
    *result = compare_entryids(cb1, e1, cb2, e2, hr) ? 1 : 0;
    return hr;
  }
  HRESULT SaveChanges(ULONG) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMsgStore::SaveChanges", st_->name);
    // The lock spans the load and the write, so that no other holder of it can change store.json
    // between the two.
    StoreLock lock(st_->dir);
    if (lock.status() != S_OK) return lock.status();
    StoreDoc current;
    HRESULT hr = load_doc<StoreDoc>(st_->dir + "/store.json", decode_store, current);
    if (hr != S_OK) return hr;
    // Only the property bag comes from this object; the root and receive folder fields stay as the
    // file has them now. The bag is replaced whole, so properties deleted here also leave the
    // file.
    current.props = doc_.props;
    return write_doc(st_->dir + "/store.json", encode_store(current));
  }
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID *names, ULONG flags,
                          LPSPropTagArray *tags) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMsgStore::GetIDsFromNames", st_->name);
    return ids_from_names(st_, count, names, flags, tags);
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray *tags, LPGUID propSet, ULONG flags, ULONG *count,
                          LPMAPINAMEID **names) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMsgStore::GetNamesFromIDs", st_->name);
    return names_from_ids(st_, tags, propSet, flags, count, names);
  }

 protected:
  const char *kind() const override { return "IMsgStore"; }
  PropMap &bag() override { return doc_.props; }
  // Matches on the property id alone, so PR_ENTRYID asked for with PT_UNSPECIFIED still comes back
  // as PT_BINARY. The result points into scratch_ and holds only until the next computed value.
  const PropValue *computed(ULONG tag) override {
    if (PROP_ID(tag) == PROP_ID(PR_ENTRYID) || PROP_ID(tag) == PROP_ID(PR_STORE_ENTRYID))
      scratch_ = make_binary(CHANGE_PROP_TYPE(tag, PT_BINARY),
                             make_entryid(EntryKind::kStore, st_->id, st_->id));
    else if (PROP_ID(tag) == PROP_ID(PR_OBJECT_TYPE))
      scratch_ = make_long(PR_OBJECT_TYPE, MAPI_STORE);
    else
      return nullptr;
    return &scratch_;
  }

 private:
  StorePtr st_;
  StoreDoc doc_;
};

}  // namespace

StorePtr store_ctx(const CorePtr &core, const ObjectId &sid) {
  auto st = std::make_shared<StoreCtx>();
  st->core = core;
  st->id = sid;
  st->dir = store_dir(core->home, sid);
  return st;
}

HRESULT open_store(CorePtr core, const ObjectId &sid, IMsgStore **out) {
  StorePtr st = store_ctx(core, sid);
  StoreDoc doc;
  HRESULT hr = load_doc<StoreDoc>(st->dir + "/store.json", decode_store, doc);
  if (hr != S_OK) return hr;
  // The name can be filled in only after the file is read; the fault checks of MsgStore use it.
  st->name = text_of(doc.props, PR_DISPLAY_NAME_A);
  *out = new MsgStore(st, std::move(doc));
  return S_OK;
}

bool compare_entryids(ULONG cb1, const void *e1, ULONG cb2, const void *e2, HRESULT &hr) {
  hr = S_OK;
  if (!e1 || !e2 || cb1 < 4 || cb2 < 4) {
    hr = MAPI_E_INVALID_ENTRYID;
    return false;
  }
  // The flag bytes say how an id was obtained, not what it names.
  return cb1 == cb2 && std::memcmp(static_cast<const BYTE *>(e1) + 4,
                                   static_cast<const BYTE *>(e2) + 4, cb1 - 4) == 0;
}

HRESULT open_entry_in_store(const StorePtr &st, ULONG cb, LPENTRYID eid, ULONG flags, ULONG *type,
                            IUnknown **out) {
  EntryRef ref;
  if (!parse_entryid(eid, cb, ref)) return MAPI_E_INVALID_ENTRYID;
  // A well-formed id of another store is refused here, since st can only reach its own directory.
  if (ref.store != st->id) return MAPI_E_INVALID_ENTRYID;
  HRESULT hr;
  if (ref.kind == EntryKind::kFolder) {
    IMAPIFolder *f = nullptr;
    if ((hr = open_folder(st, ref.object, &f)) != S_OK) return hr;
    *out = f;
    if (type) *type = MAPI_FOLDER;
    return S_OK;
  }
  // Folders are done above, so an id of the store itself or of another kind ends here.
  if (ref.kind != EntryKind::kMessage) return MAPI_E_INVALID_ENTRYID;
  ObjectId fid;
  // The id gives the message but not its folder, and the file path needs both, so the folder is
  // searched for first.
  if ((hr = find_message_folder(st, ref.object, fid)) != S_OK) return hr;
  MessageData data;
  if ((hr = load_message(message_path(st->dir, fid, ref.object), data)) != S_OK) return hr;
  *out = new_message(st, fid, ref.object, std::move(data), false, asks_write(flags));
  if (type) *type = MAPI_MESSAGE;
  return S_OK;
}

}  // namespace zv::mapi
