// Named properties: a store keeps one id per name in namedprops.json; MAPI_CREATE gives a
// new name the next free id from 0x8000 under the store lock, so two processes agree.
#include <cstring>

#include "mapi/codepage.h"
#include "mapi/objects.h"
#include "mapi/store_files.h"

namespace zv::mapi {
namespace {

bool same_name(const NamedProp &p, const MAPINAMEID &n, const std::string &name_utf8) {
  if (p.guid.size() != 16 || std::memcmp(p.guid.data(), n.lpguid, 16) != 0 || p.kind != n.ulKind)
    return false;
  return n.ulKind == MNID_ID ? p.lid == n.Kind.lID : p.name == name_utf8;
}

HRESULT load_named(const std::string &path, NamedDoc &doc) {
  HRESULT hr = load_doc<NamedDoc>(path, decode_named, doc);
  if (hr == MAPI_E_NOT_FOUND) {
    doc = NamedDoc();
    return S_OK;
  }
  return hr;
}

}  // namespace

HRESULT ids_from_names(const StorePtr &st, ULONG count, LPMAPINAMEID *names, ULONG flags,
                       LPSPropTagArray *tags) {
  if (!tags || !names || count == 0) return E_INVALIDARG;
  *tags = nullptr;
  bool create = (flags & MAPI_CREATE) != 0;
  std::unique_ptr<StoreLock> lock;
  if (create) {
    lock = std::make_unique<StoreLock>(st->dir);
    if (lock->status() != S_OK) return lock->status();
  }
  std::string path = st->dir + "/namedprops.json";
  NamedDoc doc;
  HRESULT hr = load_named(path, doc);
  if (hr != S_OK) return hr;
  void *p = nullptr;
  if ((hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(count)), &p)) != S_OK)
    return hr;
  auto *out = static_cast<SPropTagArray *>(p);
  out->cValues = count;
  bool missing = false, added = false;
  for (ULONG k = 0; k < count; ++k) {
    const MAPINAMEID *n = names[k];
    std::string utf8;
    if (!n || !n->lpguid || (n->ulKind != MNID_ID && n->ulKind != MNID_STRING) ||
        (n->ulKind == MNID_STRING && !utf16_to_utf8(n->Kind.lpwstrName, utf8))) {
      MAPIFreeBuffer(p);
      return E_INVALIDARG;
    }
    ULONG id = 0;
    for (const auto &have : doc.names)
      if (same_name(have, *n, utf8)) id = have.prop_id;
    if (!id && create && doc.next <= 0xFFFE) {
      NamedProp np;
      np.guid.assign(reinterpret_cast<const char *>(n->lpguid), 16);
      np.kind = n->ulKind;
      np.lid = n->ulKind == MNID_ID ? n->Kind.lID : 0;
      np.name = utf8;
      np.prop_id = id = doc.next++;
      doc.names.push_back(std::move(np));
      added = true;
    }
    out->aulPropTag[k] = id ? PROP_TAG(PT_UNSPECIFIED, id) : PROP_TAG(PT_ERROR, 0);
    missing = missing || !id;
  }
  if (added && (hr = write_doc(path, encode_named(doc))) != S_OK) {
    MAPIFreeBuffer(p);
    return hr;
  }
  *tags = out;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace zv::mapi
