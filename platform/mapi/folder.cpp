// IMAPIFolder: a folder file with its subfolders (folders whose parent entry id names it) and
// its messages (one file each in its messages/ folder).
#include "fs/file_batch.h"
#include "fs/file_ops.h"
#include "mapi/objects.h"
#include "mapi/store_files.h"
#include "mapi/table.h"

namespace zv::mapi {
namespace {

// Only the folder's own properties are kept in memory. Messages and subfolders are looked up on
// disk at each call, so the object sees what others have added or removed.
class Folder final : public PropObject<IMAPIFolder> {
 public:
  Folder(StorePtr st, ObjectId fid, PropMap props)
      : PropObject(st->core), st_(std::move(st)), fid_(fid), props_(std::move(props)) {}

  HRESULT GetContentsTable(ULONG, LPMAPITABLE *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPIFolder::GetContentsTable", fault_name());
    if (!out) return E_INVALIDARG;
    std::vector<ObjectId> ids;
    HRESULT hr = list_ids(folder_dir(st_->dir, fid_) + "/messages", ".json", ids);
    if (hr != S_OK) return hr;
    std::vector<PropMap> rows;
    rows.reserve(ids.size());
    // Rows start with just the values that follow from the file names, so making the table opens
    // no message file; the loader below reads the rest of a row.
    for (const auto &id : ids) {
      PropMap row;
      std::string eid = make_entryid(EntryKind::kMessage, st_->id, id);
      put(row, make_binary(PR_ENTRYID, eid));
      put(row, make_binary(PR_INSTANCE_KEY, std::string(id.begin(), id.end())));
      rows.push_back(std::move(row));
    }
    // The loader captures copies instead of this, so the table can go on loading rows after the
    // folder object is gone.
    StorePtr st = st_;
    ObjectId fid = fid_;
    RowLoader loader = [st, fid, ids](size_t k, PropMap &row) {
      MessageData m;
      HRESULT r = load_message(message_path(st->dir, fid, ids[k]), m);
      if (r != S_OK) return r;
      // emplace does not overwrite, so the entry id and instance key set above win over values of
      // the same id in the message file.
      for (auto &[id, v] : m.props) row.emplace(id, v);
      return S_OK;
    };
    *out = new_table(core_, fault_name(), std::move(rows), {PR_ENTRYID, PR_INSTANCE_KEY}, loader);
    return S_OK;
  }
  HRESULT GetHierarchyTable(ULONG, LPMAPITABLE *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPIFolder::GetHierarchyTable", fault_name());
    if (!out) return E_INVALIDARG;
    std::vector<PropMap> rows;
    HRESULT hr = children(rows);
    if (hr != S_OK) return hr;
    *out = new_table(core_, fault_name(), std::move(rows), {PR_ENTRYID, PR_DISPLAY_NAME_A});
    return S_OK;
  }
  HRESULT OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG flags, ULONG *type,
                    LPUNKNOWN *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPIFolder::OpenEntry", fault_name());
    if (!out) return E_INVALIDARG;
    return open_entry_in_store(st_, cb, eid, flags, type, out);
  }
  HRESULT CreateMessage(LPCIID, ULONG, LPMESSAGE *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPIFolder::CreateMessage", fault_name());
    if (!out) return E_INVALIDARG;
    MessageData data;
    put(data.props, make_long(PR_MESSAGE_FLAGS, MSGFLAG_UNSENT | MSGFLAG_READ));
    *out = new_message(st_, fid_, new_id(), std::move(data), true);
    return S_OK;
  }
  HRESULT DeleteMessages(LPENTRYLIST msgs, ULONG, void *, ULONG) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPIFolder::DeleteMessages", fault_name());
    if (!msgs) return E_INVALIDARG;
    HRESULT result = S_OK;
    bool removed = false;
    // A message that cannot be deleted does not stop the others. The path is built from this
    // folder's id, so a message lying in another folder of the store counts as not found.
    for (ULONG k = 0; k < msgs->cValues; ++k) {
      EntryRef ref;
      if (!parse_entryid(msgs->lpbin[k].lpb, msgs->lpbin[k].cb, ref) || ref.store != st_->id ||
          ref.kind != EntryKind::kMessage) {
        result = MAPI_E_INVALID_ENTRYID;
        continue;
      }
      uint32_t rc = zv::remove_file(message_path(st_->dir, fid_, ref.object));
      // The code for a missing file. It is reported only if nothing else went wrong before, so it
      // does not hide another error.
      if (rc == 0x80070002u)
        result = result == S_OK ? MAPI_E_NOT_FOUND : result;
      else if (rc != 0)
        result = static_cast<HRESULT>(rc);
      // Remembered so that the folder is synced once after the loop instead of once per file, and
      // not at all if nothing was removed.
      removed = removed || rc == 0;
    }
    // A deletion the disk has not taken would bring the message back after a power loss.
    uint32_t rc = removed ? zv::sync_folder(folder_dir(st_->dir, fid_) + "/messages") : 0;
    // A failed sync is reported only when no message has failed already.
    return rc != 0 && !FAILED(result) ? static_cast<HRESULT>(rc) : result;
  }
  HRESULT CreateFolder(ULONG, LPSTR name, LPSTR, LPCIID, ULONG flags, IMAPIFolder **out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPIFolder::CreateFolder", fault_name());
    if (!name || !out || !*name) return E_INVALIDARG;
    // Names are 8-bit text in the profile's code page; wide names are not taken.
    if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    if (flags & ~(OPEN_IF_EXISTS | MAPI_DEFERRED_ERRORS)) return MAPI_E_UNKNOWN_FLAGS;
    // Another process may be making the same name: the look for it and the making are one
    // step under the store lock.
    StoreLock lock(st_->dir);
    if (lock.status() != S_OK) return lock.status();
    std::vector<PropMap> rows;
    HRESULT hr = children(rows);
    if (hr != S_OK) return hr;
    // Names are compared byte for byte, so "Inbox" and "inbox" are two different folders.
    for (const auto &row : rows)
      if (text_of(row, PR_DISPLAY_NAME_A) == name) {
        if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
        EntryRef ref;
        const PropValue *e = find(row, PR_ENTRYID);
        // children puts an entry id into each row, so e is not null here.
        parse_entryid(e->s.data(), e->s.size(), ref);
        return open_folder(st_, ref.object, out);
      }
    ObjectId id = new_id();
    PropMap props;
    put(props, make_text(PR_DISPLAY_NAME_A, name));
    put(props, make_binary(PR_PARENT_ENTRYID, make_entryid(EntryKind::kFolder, st_->id, fid_)));
    std::string dir = folder_dir(st_->dir, id);
    // folder.json is written last because children lists a folder only if that file can be read.
    // If the work stops between the two steps, the leftover directory does not show up as a
    // subfolder.
    if ((hr = make_dirs_durable(dir + "/messages")) != S_OK) return hr;
    if ((hr = write_doc(dir + "/folder.json", encode_props_doc(props))) != S_OK) return hr;
    *out = new Folder(st_, id, std::move(props));
    return S_OK;
  }
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID *names, ULONG flags,
                          LPSPropTagArray *tags) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPIFolder::GetIDsFromNames", fault_name());
    return ids_from_names(st_, count, names, flags, tags);
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray *tags, LPGUID propSet, ULONG flags, ULONG *count,
                          LPMAPINAMEID **names) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMAPIFolder::GetNamesFromIDs", fault_name());
    return names_from_ids(st_, tags, propSet, flags, count, names);
  }

 protected:
  const char *kind() const override { return "IMAPIFolder"; }
  PropMap &bag() override { return props_; }
  // These values come from the ids and the disk, not from props_. They share scratch_, so a
  // pointer returned earlier shows the newer value after the next call.
  const PropValue *computed(ULONG tag) override {
    switch (PROP_ID(tag)) {
      case PROP_ID(PR_ENTRYID):
        scratch_ = make_binary(PR_ENTRYID, make_entryid(EntryKind::kFolder, st_->id, fid_));
        return &scratch_;
      case PROP_ID(PR_STORE_ENTRYID):
        scratch_ = make_binary(PR_STORE_ENTRYID, make_entryid(EntryKind::kStore, st_->id, st_->id));
        return &scratch_;
      case PROP_ID(PR_OBJECT_TYPE):
        scratch_ = make_long(PR_OBJECT_TYPE, MAPI_FOLDER);
        return &scratch_;
      case PROP_ID(PR_CONTENT_COUNT): {
        std::vector<ObjectId> ids;
        // Counted from the files on each request, so no stored number has to be kept in step with
        // creating and deleting messages.
        list_ids(folder_dir(st_->dir, fid_) + "/messages", ".json", ids);
        scratch_ = make_long(PR_CONTENT_COUNT, static_cast<int64_t>(ids.size()));
        return &scratch_;
      }
      default:
        return nullptr;
    }
  }
  void changed() override {
    write_doc(folder_dir(st_->dir, fid_) + "/folder.json", encode_props_doc(props_));
  }

 private:
  // Rows of the subfolders, in the order they were made.
  HRESULT children(std::vector<PropMap> &rows) {
    // All folders of the store lie side by side in one directory, and the tree exists only in
    // their parent entry ids. Finding the subfolders therefore means reading each folder file of
    // the store.
    std::vector<ObjectId> ids;
    HRESULT hr = list_ids(st_->dir + "/folders", "", ids);
    if (hr != S_OK) return hr;
    std::string me = make_entryid(EntryKind::kFolder, st_->id, fid_);
    for (const auto &id : ids) {
      PropMap props;
      hr = load_doc<PropMap>(
          folder_dir(st_->dir, id) + "/folder.json",
          [](std::string_view t, PropMap &m) { return decode_props_doc(t, m); }, props);
      if (hr != S_OK) continue;  // a damaged folder file hides that folder only
      const PropValue *parent = find(props, PR_PARENT_ENTRYID);
      // The first four bytes of an entry id are flags and do not identify the object, so they are
      // left out of the comparison. The size check comes first because compare throws if the
      // string is shorter than the start position 4.
      if (!parent || parent->s.size() != me.size() ||
          parent->s.compare(4, std::string::npos, me, 4) != 0)
        continue;
      // Taken from the directory name, so these replace whatever the file may hold for them.
      put(props, make_binary(PR_ENTRYID, make_entryid(EntryKind::kFolder, st_->id, id)));
      put(props, make_binary(PR_INSTANCE_KEY, std::string(id.begin(), id.end())));
      rows.push_back(std::move(props));
    }
    return S_OK;
  }

  StorePtr st_;
  ObjectId fid_;
  PropMap props_;
};

}  // namespace

// Here a folder file that is missing or damaged is an error for the caller, whereas children skips
// it. out is set only on success.
HRESULT open_folder(const StorePtr &st, const ObjectId &fid, IMAPIFolder **out) {
  PropMap props;
  HRESULT hr = load_doc<PropMap>(
      folder_dir(st->dir, fid) + "/folder.json",
      [](std::string_view t, PropMap &m) { return decode_props_doc(t, m); }, props);
  if (hr != S_OK) return hr;
  *out = new Folder(st, fid, std::move(props));
  return S_OK;
}

// A message's entry id holds the store and the message but not the folder, so each folder is asked
// in turn whether it has the file. This costs up to one stat per folder; the first hit wins, and
// fid is unchanged if there is none.
HRESULT find_message_folder(const StorePtr &st, const ObjectId &mid, ObjectId &fid) {
  std::vector<ObjectId> ids;
  HRESULT hr = list_ids(st->dir + "/folders", "", ids);
  if (hr != S_OK) return hr;
  struct ::stat sb;
  for (const auto &id : ids)
    if (zv::stat_path(message_path(st->dir, id, mid), sb)) {
      fid = id;
      return S_OK;
    }
  return MAPI_E_NOT_FOUND;
}

}  // namespace zv::mapi
