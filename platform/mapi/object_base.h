// Reference counting and the property part shared by every object of the layer.
#pragma once
#include <atomic>
#include <vector>

#include "mapi/mapi_alloc.h"
#include "mapi/mapi_iface.h"
#include "mapi/mapi_tags.h"
#include "mapi/prop_marshal.h"
#include "mapi/session_core.h"

namespace zv::mapi {

template <class I>
class RefObject : public I {
 public:
  HRESULT QueryInterface(const IID &, void **ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = static_cast<I *>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  std::atomic<ULONG> refs_{1};
};

// Whether the flags of an OpenEntry or OpenAttach ask for an object that takes changes.
inline bool asks_write(ULONG flags) { return (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0; }

// Releases an interface pointer at the end of a scope.
template <class T>
struct Ref {
  T *p = nullptr;
  Ref() = default;
  explicit Ref(T *q) : p(q) {}
  ~Ref() {
    if (p) p->Release();
  }
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  T *operator->() const { return p; }
  T **out() { return &p; }
};

// The property methods over a bag of values. Objects give their bag, the values they work
// out themselves, and what a save does.
template <class I>
class PropObject : public RefObject<I> {
 public:
  explicit PropObject(CorePtr core) : core_(std::move(core)) {}

  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG *count, LPSPropValue *props) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, std::string(kind()) + "::GetProps", fault_name());
    if (flags & ~MAPI_UNICODE) return MAPI_E_UNKNOWN_FLAGS;
    std::vector<ULONG> wide;
    if (flags & MAPI_UNICODE) tags = wide_strings(tags, wide);
    return get_props(
        bag(), [this](ULONG t) { return computed(t); }, tags, core_->profile.codepage, count,
        props);
  }
  HRESULT GetPropList(ULONG, LPSPropTagArray *tags) override {
    MAPI_LOCK(core_);
    if (!tags) return E_INVALIDARG;
    void *p = nullptr;
    HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(bag().size() + 1)), &p);
    if (hr != S_OK) return hr;
    auto *a = static_cast<SPropTagArray *>(p);
    a->cValues = 0;
    for (const auto &[id, v] : bag()) a->aulPropTag[a->cValues++] = v.tag;
    *tags = a;
    return S_OK;
  }
  HRESULT SetProps(ULONG count, LPSPropValue props, LPSPropProblemArray *problems) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, std::string(kind()) + "::SetProps", fault_name());
    if (problems) *problems = nullptr;
    if (count && !props) return E_INVALIDARG;
    if (!writable()) return MAPI_E_NO_ACCESS;
    std::vector<SPropProblem> bad;
    for (ULONG k = 0; k < count; ++k) {
      if (props[k].ulPropTag == PR_NULL) continue;
      PropValue v;
      HRESULT hr = read_only(props[k].ulPropTag) ? MAPI_E_NO_ACCESS : from_spropvalue(props[k], v);
      if (hr == S_OK) {
        put(bag(), std::move(v));
        changed();
      } else {
        bad.push_back({k, props[k].ulPropTag, hr});
      }
    }
    return report_problems(bad, problems);
  }
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray *problems) override {
    MAPI_LOCK(core_);
    MAPI_FAULT(core_, std::string(kind()) + "::DeleteProps", fault_name());
    if (problems) *problems = nullptr;
    if (!tags) return E_INVALIDARG;
    if (!writable()) return MAPI_E_NO_ACCESS;
    std::vector<SPropProblem> bad;
    for (ULONG k = 0; k < tags->cValues; ++k) {
      ULONG t = tags->aulPropTag[k];
      if (read_only(t))
        bad.push_back({k, t, MAPI_E_NO_ACCESS});
      else if (bag().erase(static_cast<uint16_t>(PROP_ID(t))))
        changed();
      else
        bad.push_back({k, t, MAPI_E_NOT_FOUND});
    }
    return report_problems(bad, problems);
  }
  HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN *) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID *, ULONG, LPSPropTagArray *) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetNamesFromIDs(LPSPropTagArray *, LPGUID, ULONG, ULONG *, LPMAPINAMEID **) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT SaveChanges(ULONG) override { return S_OK; }
  void set_read_only() { read_only_ = true; }

 protected:
  virtual const char *kind() const = 0;  // interface name for fault rules
  virtual std::string fault_name() const { return text_of(bag(), PR_DISPLAY_NAME_A); }
  virtual PropMap &bag() = 0;
  const PropMap &bag() const { return const_cast<PropObject *>(this)->bag(); }
  virtual const PropValue *computed(ULONG) { return nullptr; }
  // Objects opened without MAPI_MODIFY or MAPI_BEST_ACCESS, or saved with KEEP_OPEN_READONLY,
  // take no changes: MAPI_E_NO_ACCESS.
  virtual bool writable() const { return !read_only_; }
  virtual bool read_only(ULONG tag) const {
    ULONG id = PROP_ID(tag);
    return id == PROP_ID(PR_ENTRYID) || id == PROP_ID(PR_OBJECT_TYPE) ||
           id == PROP_ID(PR_ATTACH_NUM) || id == PROP_ID(PR_STORE_ENTRYID) ||
           id == PROP_ID(PR_INSTANCE_KEY);
  }
  virtual void changed() {}

  // With MAPI_UNICODE, text asked for without a type (all properties, or PT_UNSPECIFIED) comes
  // back wide; the tag array is built in buf.
  LPSPropTagArray wide_strings(LPSPropTagArray tags, std::vector<ULONG> &buf) {
    std::vector<ULONG> want;
    if (tags)
      want.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    else
      for (const auto &[id, v] : bag()) want.push_back(v.tag);
    buf.assign(1, static_cast<ULONG>(want.size()));
    for (ULONG tag : want) {
      const PropValue *v = find(bag(), tag);
      ULONG type = PROP_TYPE(tag) == PT_UNSPECIFIED && v ? PROP_TYPE(v->tag) : PROP_TYPE(tag);
      if (!tags || PROP_TYPE(tag) == PT_UNSPECIFIED) {
        if (type == PT_STRING8) type = PT_UNICODE;
        if (type == PT_MV_STRING8) type = PT_MV_UNICODE;
      }
      buf.push_back(CHANGE_PROP_TYPE(tag, type));
    }
    return reinterpret_cast<LPSPropTagArray>(buf.data());
  }

  // Problems are given back only when asked for; the call itself succeeds.
  static HRESULT report_problems(const std::vector<SPropProblem> &bad, LPSPropProblemArray *out) {
    if (bad.empty() || !out) return S_OK;
    void *p = nullptr;
    HRESULT hr = MAPIAllocateBuffer(
        static_cast<ULONG>(sizeof(SPropProblemArray) + bad.size() * sizeof(SPropProblem)), &p);
    if (hr != S_OK) return hr;
    auto *a = static_cast<SPropProblemArray *>(p);
    a->cProblem = static_cast<ULONG>(bad.size());
    for (size_t k = 0; k < bad.size(); ++k) a->aProblem[k] = bad[k];
    *out = a;
    return S_OK;
  }

  CorePtr core_;
  PropValue scratch_;  // holds the last computed value
  bool read_only_ = false;
};

}  // namespace zv::mapi
