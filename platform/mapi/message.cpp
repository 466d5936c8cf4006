// IMessage: a message's properties, recipients and attachments in memory, written whole into
// its file at SaveChanges (an embedded message into its attachment instead). A message made
// by CreateMessage has no file, so it is not in its folder, until it is saved or submitted.
#include "fs/file_ops.h"
#include "mapi/objects.h"
#include "mapi/store_files.h"
#include "mapi/table.h"

namespace zv::mapi {
namespace {

// One class serves two kinds of message. With host_ null it is a message of a folder, saved to its
// own file under fid_ and mid_; with host_ set it is embedded in an attachment, and saving passes
// its data to commit_. Both kinds change data_ only, so nothing reaches storage before SaveChanges
// or SubmitMessage. Public methods take the core lock first.
class Message final : public PropObject<IMessage> {
 public:
  Message(StorePtr st, ObjectId fid, ObjectId mid, MessageData data, bool is_new, IAttach *host,
          std::function<void(MessageData &&)> commit)
      : PropObject(st->core),
        st_(std::move(st)),
        fid_(fid),
        mid_(mid),
        data_(std::move(data)),
        is_new_(is_new),
        host_(host),
        commit_(std::move(commit)) {
    // An embedded message keeps its attachment alive, because commit_ hands data back to it; the
    // destructor gives the reference back.
    if (host_) host_->AddRef();
  }
  ~Message() override {
    if (host_) host_->Release();
  }

  HRESULT SaveChanges(ULONG flags) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMessage::SaveChanges", fault_name());
    if (!writable()) return MAPI_E_NO_ACCESS;
    HRESULT hr = S_OK;
    if (host_) {
      // Passes a copy, since commit_ consumes its argument while this message may stay open and be
      // saved again.
      commit_(MessageData(data_));
    } else if ((hr = write_message(st_, fid_, mid_, data_)) == S_OK) {
      // Cleared only after the file is written; from then on PR_ENTRYID can be read. An embedded
      // message never gets here and stays new.
      is_new_ = false;
    }
    // Applied only after a successful save, so a failed one leaves the message writable and the
    // caller can try again.
    if (hr == S_OK && (flags & KEEP_OPEN_READONLY)) set_read_only();
    return hr;
  }
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMessage::OpenProperty", fault_name());
    if (!out || !iid) return E_INVALIDARG;
    *out = nullptr;
    if (!IsEqualGUID(*iid, IID_IStream)) return E_NOINTERFACE;
    // Refused before the stream exists, so a caller learns of missing write access here and not at
    // its first Write.
    if ((flags & (MAPI_MODIFY | MAPI_CREATE)) && !writable()) return MAPI_E_NO_ACCESS;
    return open_prop_stream(core_, data_.props, tag, flags, this, {}, out,
                            message_codepage(data_.props, core_->profile.codepage));
  }
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID *names, ULONG flags,
                          LPSPropTagArray *tags) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMessage::GetIDsFromNames", fault_name());
    // Works on the store, not on this message: the mapping between names and ids is shared by the
    // objects of a store.
    return ids_from_names(st_, count, names, flags, tags);
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray *tags, LPGUID propSet, ULONG flags, ULONG *count,
                          LPMAPINAMEID **names) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMessage::GetNamesFromIDs", fault_name());
    return names_from_ids(st_, tags, propSet, flags, count, names);
  }
  HRESULT GetAttachmentTable(ULONG, LPMAPITABLE *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMessage::GetAttachmentTable", fault_name());
    if (!out) return E_INVALIDARG;
    // The rows are copies, so the table is a snapshot: attachments added or deleted later do not
    // appear in it.
    std::vector<PropMap> rows;
    for (const auto &a : data_.attachments) {
      PropMap row = a.props;
      // The number is kept in a.num, outside the property map, so it has to be added to each row
      // for callers to pass to OpenAttach.
      put(row, make_long(PR_ATTACH_NUM, a.num));
      rows.push_back(std::move(row));
    }
    *out = new_table(core_, fault_name(), std::move(rows), {PR_ATTACH_NUM, PR_ATTACH_METHOD});
    return S_OK;
  }
  // Asking for write access on a read-only message is not an error: the attachment simply opens
  // read-only. Edits come back through attach_commit, keyed by the number.
  HRESULT OpenAttach(ULONG num, LPCIID, ULONG flags, LPATTACH *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMessage::OpenAttach", fault_name());
    if (!out) return E_INVALIDARG;
    for (const auto &a : data_.attachments)
      if (a.num == num) {
        *out = new_attach(st_, this, a, attach_commit(), writable() && asks_write(flags));
        return S_OK;
      }
    return MAPI_E_NOT_FOUND;
  }
  HRESULT CreateAttach(LPCIID, ULONG, ULONG *num, LPATTACH *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMessage::CreateAttach", fault_name());
    if (!out) return E_INVALIDARG;
    if (!writable()) return MAPI_E_NO_ACCESS;
    AttachData a;
    // The number is used up even if the attachment is never saved, and deleting one does not free
    // its number. The new attachment is not in data_.attachments until its commit callback runs,
    // so until then OpenAttach does not find it.
    a.num = data_.next_attach_num++;
    if (num) *num = a.num;
    *out = new_attach(st_, this, std::move(a), attach_commit(), true);
    return S_OK;
  }
  HRESULT DeleteAttach(ULONG num, ULONG, void *, ULONG) override {
    MAPI_LOCK(core_);
    if (!writable()) return MAPI_E_NO_ACCESS;
    for (auto it = data_.attachments.begin(); it != data_.attachments.end(); ++it)
      if (it->num == num) {
        // Erasing invalidates the iterator, so the loop must end here. The file keeps the
        // attachment until the message is saved.
        data_.attachments.erase(it);
        return S_OK;
      }
    return MAPI_E_NOT_FOUND;
  }
  HRESULT GetRecipientTable(ULONG, LPMAPITABLE *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMessage::GetRecipientTable", fault_name());
    if (!out) return E_INVALIDARG;
    *out = new_table(core_, fault_name(), data_.recipients,
                     {PR_ROWID, PR_DISPLAY_NAME_A, PR_RECIPIENT_TYPE, PR_ADDRTYPE_A,
                      PR_EMAIL_ADDRESS_A, PR_ENTRYID});
    return S_OK;
  }
  HRESULT ModifyRecipients(ULONG flags, LPADRLIST mods) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMessage::ModifyRecipients", fault_name());
    if (!mods) return E_INVALIDARG;
    if (!writable()) return MAPI_E_NO_ACCESS;
    if (flags & ~(MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE)) return MAPI_E_UNKNOWN_FLAGS;
    // All entries are converted before the list is touched, so a bad entry or an unknown flag
    // leaves the recipients unchanged.
    std::vector<PropMap> rows;
    for (ULONG k = 0; k < mods->cEntries; ++k) {
      const ADRENTRY &e = mods->aEntries[k];
      if (e.cValues && !e.rgPropVals) return E_INVALIDARG;
      PropMap row;
      for (ULONG v = 0; v < e.cValues; ++v) {
        PropValue pv;
        // A value that cannot be converted is left out of its row without failing the call.
        if (from_spropvalue(e.rgPropVals[v], pv) == S_OK) put(row, std::move(pv));
      }
      rows.push_back(std::move(row));
    }
    if (flags & (MODRECIP_MODIFY | MODRECIP_REMOVE)) return modify_rows(flags, rows);
    // With flags 0 the old list is dropped and the loop below adds the new rows, so an empty list
    // removes all recipients. With MODRECIP_ADD the old rows stay.
    if (!(flags & MODRECIP_ADD)) data_.recipients.clear();
    for (auto &row : rows) {
      // Ids are not reused after a replacement: if the next id is 3, two new rows get 3 and 4 even
      // when the list was just cleared.
      put(row, make_long(PR_ROWID, data_.next_rowid++));
      data_.recipients.push_back(std::move(row));
    }
    return S_OK;
  }
  HRESULT SubmitMessage(ULONG) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IMessage::SubmitMessage", fault_name());
    // An embedded message has no folder or file of its own to submit from.
    if (host_) return MAPI_E_NO_SUPPORT;
    if (!writable()) return MAPI_E_NO_ACCESS;
    if (data_.recipients.empty()) return MAPI_E_NO_RECIPIENTS;
    // Time and flags are set before submit_message so that the submitted data carries them.
    put(data_.props, filetime_value(PR_CLIENT_SUBMIT_TIME, now_filetime()));
    const PropValue *f = find(data_.props, PR_MESSAGE_FLAGS);
    // A message without the property counts as having no flags set.
    int64_t flags = f ? f->i : 0;
    // Sets the submit bit and clears the unsent bit, keeping the others. With the published
    // values, 4 and 8, flags of 9 become 5.
    put(data_.props,
        make_long(PR_MESSAGE_FLAGS, (flags | MSGFLAG_SUBMIT) & ~int64_t{MSGFLAG_UNSENT}));
    HRESULT hr = submit_message(st_, fid_, mid_, data_);
    if (hr == S_OK) is_new_ = false;
    return hr;
  }

 protected:
  const char *kind() const override { return "IMessage"; }
  std::string fault_name() const override { return text_of(data_.props, PR_SUBJECT_A); }
  PropMap &bag() override { return data_.props; }
  // Supplies properties that follow from where the message lives and are not stored in its map;
  // null means there is no computed value. Matching is by id, so the type in the tag does not
  // matter. The result points to scratch_, which the next computed property overwrites, so copy it
  // before asking again.
  const PropValue *computed(ULONG tag) override {
    switch (PROP_ID(tag)) {
      case PROP_ID(PR_ENTRYID):
        // No entry id is given while there is nothing to open by it: an unsaved message has no
        // file yet, and an embedded one never has its own.
        if (is_new_ || host_) return nullptr;
        scratch_ = make_binary(PR_ENTRYID, make_entryid(EntryKind::kMessage, st_->id, mid_));
        return &scratch_;
      case PROP_ID(PR_PARENT_ENTRYID):
        if (host_) return nullptr;
        scratch_ = make_binary(PR_PARENT_ENTRYID, make_entryid(EntryKind::kFolder, st_->id, fid_));
        return &scratch_;
      case PROP_ID(PR_STORE_ENTRYID):
        scratch_ = make_binary(PR_STORE_ENTRYID, make_entryid(EntryKind::kStore, st_->id, st_->id));
        return &scratch_;
      case PROP_ID(PR_OBJECT_TYPE):
        scratch_ = make_long(PR_OBJECT_TYPE, MAPI_MESSAGE);
        return &scratch_;
      default:
        return nullptr;
    }
  }

 private:
  // The callback holds a bare pointer to this message, so it may run only while the message is
  // alive. It replaces the attachment of the same number or, for a new one, appends it, which is
  // the moment a created attachment joins the message.
  std::function<void(AttachData &&)> attach_commit() {
    return [this](AttachData &&a) {
      for (auto &have : data_.attachments)
        if (have.num == a.num) {
          have = std::move(a);
          return;
        }
      data_.attachments.push_back(std::move(a));
    };
  }

  // Rows are applied one by one, so when one fails with a missing or unknown row id, those before
  // it have already taken effect.
  HRESULT modify_rows(ULONG flags, std::vector<PropMap> &rows) {
    for (auto &row : rows) {
      const PropValue *id = find(row, PR_ROWID);
      if (!id) return E_INVALIDARG;
      // Dereferences the stored id without a check: every recipient in data_ must carry PR_ROWID.
      // Rows added by ModifyRecipients get one, and a modified row keeps the id it was matched by.
      auto it = std::find_if(data_.recipients.begin(), data_.recipients.end(),
                             [&](const PropMap &r) { return find(r, PR_ROWID)->i == id->i; });
      if (it == data_.recipients.end()) return MAPI_E_NOT_FOUND;
      // Removal wins if both flags are given. Otherwise the new row replaces the old one whole, so
      // properties missing from it are lost, not merged.
      if (flags & MODRECIP_REMOVE)
        data_.recipients.erase(it);
      else
        *it = row;
    }
    return S_OK;
  }

  StorePtr st_;
  // Both are default-constructed in an embedded message, so code that uses them must deal with
  // host_ first.
  ObjectId fid_, mid_;
  MessageData data_;
  bool is_new_;
  IAttach *host_;
  // Empty for a message of a folder; call it only when host_ is set.
  std::function<void(MessageData &&)> commit_;
};

}  // namespace

IMessage *new_message(const StorePtr &st, const ObjectId &fid, const ObjectId &mid,
                      MessageData data, bool is_new, bool writable) {
  // A null host selects the file path in SaveChanges, which is why an empty commit callback is
  // acceptable.
  auto *m = new Message(st, fid, mid, std::move(data), is_new, nullptr, {});
  if (!writable) m->set_read_only();
  return m;
}

IMessage *new_embedded(const StorePtr &st, IAttach *host, MessageData data,
                       std::function<void(MessageData &&)> commit, bool writable) {
  auto *m = new Message(st, ObjectId{}, ObjectId{}, std::move(data), true, host, std::move(commit));
  if (!writable) m->set_read_only();
  return m;
}

// Takes data by reference and stamps it, so the open message shows the same times as its file.
// SaveChanges relies on the result to decide whether the message still counts as new.
HRESULT write_message(const StorePtr &st, const ObjectId &fid, const ObjectId &mid,
                      MessageData &data) {
  FILETIME now = now_filetime();
  // Set only when absent, so later saves keep the first value. A first save uses the same instant
  // for both times.
  if (!find(data.props, PR_CREATION_TIME)) put(data.props, filetime_value(PR_CREATION_TIME, now));
  put(data.props, filetime_value(PR_LAST_MODIFICATION_TIME, now));
  // The directory must exist before the file is written; a failure here returns before any message
  // file is touched.
  HRESULT made = make_dirs_durable(folder_dir(st->dir, fid) + "/messages");
  if (made != S_OK) return made;
  return save_message(message_path(st->dir, fid, mid), data);
}

}  // namespace zv::mapi
