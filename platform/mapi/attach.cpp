// IAttach: one attachment's properties with its data as a binary property, an embedded
// message or an OLE storage. SaveChanges commits it into the parent message in memory; the
// message's own SaveChanges writes both.
#include "mapi/objects.h"
#include "mapi/storage.h"

namespace zv::mapi {
namespace {

// Works on its own data_: property changes, saved embedded messages and written storages all end
// up there, and the parent message sees them only when SaveChanges passes data_ to commit_.
class Attach final : public PropObject<IAttach> {
 public:
  Attach(StorePtr st, IMessage *parent, AttachData data, std::function<void(AttachData &&)> commit)
      : PropObject(st->core),
        st_(std::move(st)),
        parent_(parent),
        data_(std::move(data)),
        commit_(std::move(commit)) {
    // Keeps the parent message alive until this attachment is destroyed, even if the caller
    // releases the message first.
    parent_->AddRef();
  }
  ~Attach() override { parent_->Release(); }

  HRESULT SaveChanges(ULONG flags) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IAttach::SaveChanges", fault_name());
    if (!writable()) return MAPI_E_NO_ACCESS;
    // Hands over a copy, so the attachment keeps its data and can be changed and saved again.
    commit_(AttachData(data_));
    if (flags & KEEP_OPEN_READONLY) set_read_only();
    return S_OK;
  }
  HRESULT OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN *out) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, "IAttach::OpenProperty", fault_name());
    if (!out || !iid) return E_INVALIDARG;
    *out = nullptr;
    bool create = (flags & MAPI_CREATE) != 0;
    bool writable = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
    if (writable && !this->writable()) return MAPI_E_NO_ACCESS;
    if (tag == PR_ATTACH_DATA_OBJ && IsEqualGUID(*iid, IID_IMessage)) {
      // embedded holds no element or one. With MAPI_CREATE an existing message is still opened,
      // and an empty one is made only if there is none.
      if (data_.embedded.empty() && !create) return MAPI_E_NOT_FOUND;
      MessageData m = data_.embedded.empty() ? MessageData() : data_.embedded.front();
      *out = new_embedded(
          st_, this, std::move(m),
          [this](MessageData &&saved) {
            // Replaces the old message, which keeps embedded at one element at most.
            data_.embedded.clear();
            data_.embedded.push_back(std::move(saved));
          },
          writable);
      return S_OK;
    }
    if (tag == PR_ATTACH_DATA_OBJ && IsEqualGUID(*iid, IID_IStorage)) {
      auto root = std::make_shared<StgNode>();
      if (data_.storage.empty() && !create) return MAPI_E_NOT_FOUND;
      // Unlike the embedded message above, MAPI_CREATE starts from an empty tree even if a storage
      // exists; the old bytes stay in data_ until the sink replaces them.
      if (!data_.storage.empty() && !create) {
        HRESULT hr = cfb_parse(data_.storage, *root);
        if (hr != S_OK) return hr;
      }
      // The sink is called by the storage object, possibly after this method has returned and
      // given up its lock, so it takes the lock itself.
      StreamSink sink = [this](const std::string &bytes) {
        MAPI_LOCK(core_);
        data_.storage = bytes;
        return S_OK;
      };
      *out = new_storage(root, sink, writable, this);
      return S_OK;
    }
    // PR_ATTACH_DATA_BIN and PR_ATTACH_DATA_OBJ differ only in type, so comparing ids accepts
    // either, and the stream is opened on the binary form.
    if (IsEqualGUID(*iid, IID_IStream) && PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_BIN))
      return open_prop_stream(core_, data_.props, CHANGE_PROP_TYPE(tag, PT_BINARY), flags, this, {},
                              out);
    if (IsEqualGUID(*iid, IID_IStream))
      return open_prop_stream(core_, data_.props, tag, flags, this, {}, out);
    return E_NOINTERFACE;  // IID_IStreamDocfile among others: the storage is read as a storage
  }

 protected:
  const char *kind() const override { return "IAttach"; }
  // The object name fault rules are matched against: the long file name, or the short one if that
  // is empty.
  std::string fault_name() const override {
    std::string n = text_of(data_.props, PR_ATTACH_LONG_FILENAME_A);
    return n.empty() ? text_of(data_.props, PR_ATTACH_FILENAME_A) : n;
  }
  PropMap &bag() override { return data_.props; }
  // Both answers share scratch_, so a returned pointer holds its value only until the next
  // computed property is asked for.
  const PropValue *computed(ULONG tag) override {
    if (PROP_ID(tag) == PROP_ID(PR_ATTACH_NUM))
      scratch_ = make_long(PR_ATTACH_NUM, data_.num);
    else if (PROP_ID(tag) == PROP_ID(PR_OBJECT_TYPE))
      scratch_ = make_long(PR_OBJECT_TYPE, MAPI_ATTACH);
    else
      return nullptr;
    return &scratch_;
  }

 private:
  StorePtr st_;
  IMessage *parent_;
  AttachData data_;
  std::function<void(AttachData &&)> commit_;
};

}  // namespace

IAttach *new_attach(const StorePtr &st, IMessage *parent, AttachData data,
                    std::function<void(AttachData &&)> commit, bool writable) {
  auto *a = new Attach(st, parent, std::move(data), std::move(commit));
  if (!writable) a->set_read_only();
  return a;
}

}  // namespace zv::mapi
