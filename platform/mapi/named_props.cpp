// Named properties: a store keeps one id per name in namedprops.json; MAPI_CREATE gives a
// new name the next free id from 0x8000 under the store lock, so two processes agree. Ids
// give their names back.
#include <cstring>

#include "mapi/codepage.h"
#include "mapi/mapi_alloc.h"
#include "mapi/objects.h"
#include "mapi/store_files.h"

namespace zv::mapi {
namespace {

// Two names are the same when set, kind and value agree; text is compared exactly, as UTF-8. The
// kind check keeps the number 5 apart from the text "5". n.lpguid must not be null, which
// ids_from_names checks before calling.
bool same_name(const NamedProp &p, const MAPINAMEID &n, const std::string &name_utf8) {
  if (p.guid.size() != 16 || std::memcmp(p.guid.data(), n.lpguid, 16) != 0 || p.kind != n.ulKind)
    return false;
  return n.ulKind == MNID_ID ? p.lid == n.Kind.lID : p.name == name_utf8;
}

HRESULT load_named(const std::string &path, NamedDoc &doc) {
  HRESULT hr = load_doc<NamedDoc>(path, decode_named, doc);
  // A store that has never named a property has no file yet, which counts as an empty list; other
  // load errors are passed on.
  if (hr == MAPI_E_NOT_FOUND) {
    doc = NamedDoc();
    return S_OK;
  }
  return hr;
}

// A null set accepts every set. With both MAPI_NO_STRINGS and MAPI_NO_IDS neither kind passes.
bool wanted(const NamedProp &p, const GUID *set, ULONG flags) {
  if (set && (p.guid.size() != 16 || std::memcmp(p.guid.data(), set, 16) != 0)) return false;
  return !(p.kind == MNID_STRING && (flags & MAPI_NO_STRINGS)) &&
         !(p.kind == MNID_ID && (flags & MAPI_NO_IDS));
}

// One name as the caller gets it: its GUID and wide name linked to the head allocation.
HRESULT name_out(const NamedProp &p, void *head, LPMAPINAMEID &out) {
  void *mem = nullptr;
  // The structure and its GUID share one block, the GUID directly behind the structure; a text
  // name gets a second block.
  HRESULT hr = MAPIAllocateMore(sizeof(MAPINAMEID) + sizeof(GUID), head, &mem);
  if (hr != S_OK) return hr;
  out = static_cast<LPMAPINAMEID>(mem);
  out->lpguid = reinterpret_cast<LPGUID>(static_cast<char *>(mem) + sizeof(MAPINAMEID));
  std::memcpy(out->lpguid, p.guid.data(), sizeof(GUID));
  out->ulKind = p.kind;
  if (p.kind == MNID_ID) {
    out->Kind.lID = p.lid;
    return S_OK;
  }
  std::u16string w;
  if (!utf8_to_utf16(p.name, w)) return MAPI_E_CORRUPT_DATA;
  // The extra element carries the terminator: "ab" needs three 16-bit units, 6 bytes.
  if ((hr = MAPIAllocateMore(static_cast<ULONG>((w.size() + 1) * sizeof(WCHAR)), head, &mem)) !=
      S_OK)
    return hr;
  std::memcpy(mem, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  out->Kind.lpwstrName = static_cast<WCHAR *>(mem);
  return S_OK;
}

// Every named property of the store as a tag array.
HRESULT all_ids(const NamedDoc &doc, LPSPropTagArray *tags) {
  void *p = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(doc.names.size() + 1)), &p);
  if (hr != S_OK) return hr;
  auto *out = static_cast<SPropTagArray *>(p);
  out->cValues = 0;
  // A name says nothing about a value's type, so the tags carry PT_UNSPECIFIED: id 0x8001 becomes
  // 0x80010000.
  for (const auto &n : doc.names)
    out->aulPropTag[out->cValues++] = PROP_TAG(PT_UNSPECIFIED, n.prop_id);
  *tags = out;
  return S_OK;
}

}  // namespace

HRESULT names_from_ids(const StorePtr &st, LPSPropTagArray *tags, LPGUID propSet, ULONG flags,
                       ULONG *count, LPMAPINAMEID **names) {
  if (!tags || !count || !names) return E_INVALIDARG;
  if (flags & ~(MAPI_NO_STRINGS | MAPI_NO_IDS)) return MAPI_E_UNKNOWN_FLAGS;
  *count = 0;
  *names = nullptr;
  NamedDoc doc;
  HRESULT hr = load_named(st->dir + "/namedprops.json", doc);
  if (hr != S_OK) return hr;
  // Without tags: every name of the set, and their tags.
  std::vector<const NamedProp *> found;
  if (!*tags) {
    NamedDoc kept;
    for (const auto &n : doc.names)
      if (wanted(n, propSet, flags)) kept.names.push_back(n);
    // The tags are built from the filtered list in the same order as the names below, so entry k
    // of one belongs to entry k of the other.
    if ((hr = all_ids(kept, tags)) != S_OK) return hr;
    doc = std::move(kept);
    // The pointers are taken only after the list has reached its final place in doc, and they stay
    // valid because doc is not changed again.
    for (const auto &n : doc.names) found.push_back(&n);
  } else {
    // The filters apply to given tags too: an id whose name they exclude gets a null entry and
    // counts as missing, just like an unknown id.
    for (ULONG k = 0; k < (*tags)->cValues; ++k) {
      const NamedProp *hit = nullptr;
      for (const auto &n : doc.names)
        if (n.prop_id == PROP_ID((*tags)->aulPropTag[k]) && wanted(n, propSet, flags)) hit = &n;
      found.push_back(hit);
    }
  }
  void *head = nullptr;
  if ((hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(LPMAPINAMEID) * (found.size() + 1)),
                               &head)) != S_OK)
    return hr;
  auto *out = static_cast<LPMAPINAMEID *>(head);
  bool missing = false;
  for (size_t k = 0; k < found.size(); ++k) {
    out[k] = nullptr;
    if (!found[k]) {
      missing = true;
    } else if ((hr = name_out(*found[k], head, out[k])) != S_OK) {
      // Names already built are linked to head, so this one call releases them as well.
      MAPIFreeBuffer(head);
      return hr;
    }
  }
  *count = static_cast<ULONG>(found.size());
  *names = out;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT ids_from_names(const StorePtr &st, ULONG count, LPMAPINAMEID *names, ULONG flags,
                       LPSPropTagArray *tags) {
  if (!tags || (!names && count)) return E_INVALIDARG;
  *tags = nullptr;
  if (!names) {  // no names asked for: the ids of every named property of the store
    NamedDoc doc;
    HRESULT hr = load_named(st->dir + "/namedprops.json", doc);
    return hr == S_OK ? all_ids(doc, tags) : hr;
  }
  if (count == 0) return E_INVALIDARG;
  bool create = (flags & MAPI_CREATE) != 0;
  std::unique_ptr<StoreLock> lock;
  // The lock is held until return, across load, numbering and write. Without it two processes
  // could read the same next id, say 0x8001, and give it to different names. A plain lookup takes
  // no lock.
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
    // One malformed entry fails the whole call. Ids given to earlier names in this loop exist only
    // in doc and are dropped with it, as the file is written after the loop.
    if (!n || !n->lpguid || (n->ulKind != MNID_ID && n->ulKind != MNID_STRING) ||
        (n->ulKind == MNID_STRING && !utf16_to_utf8(n->Kind.lpwstrName, utf8))) {
      MAPIFreeBuffer(p);
      return E_INVALIDARG;
    }
    ULONG id = 0;
    for (const auto &have : doc.names)
      if (same_name(have, *n, utf8)) id = have.prop_id;
    // The last id given out is 0xFFFE. Once next reaches 0xFFFF, a new name gets the PT_ERROR tag,
    // the same as an unknown name without MAPI_CREATE.
    if (!id && create && doc.next <= 0xFFFE) {
      NamedProp np;
      np.guid.assign(reinterpret_cast<const char *>(n->lpguid), 16);
      np.kind = n->ulKind;
      np.lid = n->ulKind == MNID_ID ? n->Kind.lID : 0;
      np.name = utf8;
      np.prop_id = id = doc.next++;
      // Adding the entry at once lets a repeat of the same name later in this call find it and get
      // the same id.
      doc.names.push_back(std::move(np));
      added = true;
    }
    out->aulPropTag[k] = id ? PROP_TAG(PT_UNSPECIFIED, id) : PROP_TAG(PT_ERROR, 0);
    missing = missing || !id;
  }
  // The tags are handed over only after the write succeeds, so a caller never receives a new id
  // that the file lacks.
  if (added && (hr = write_doc(path, encode_named(doc))) != S_OK) {
    MAPIFreeBuffer(p);
    return hr;
  }
  *tags = out;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace zv::mapi
