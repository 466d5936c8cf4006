/*
 * Opens a MAPI folder, works out its path and walks its subtree, all from within the constructor.
 * Each object opens its entry, reads the display name, appends a copy of itself to the shared list
 * and then constructs one child object per row of its hierarchy table, which repeats the same
 * steps. A child takes path, depth and store from its parent, so the parent must be opened and
 * named before its children are walked. Objects and copies each hold their own references to store
 * and folder. The first failure ends the whole walk, and folders listed before it stay in the
 * list.
 */
#include "backends/mapi/mpfolder.h"

#include "backends/mapi/mp_record.h"
#include "backends/mapi/mptable.h"
#include "core/text/mailbox_names.h"

namespace mapiwrap {

namespace {
constexpr const char *kOp = "mpfolder C-tor";
}

mpfolder::mpfolder(IMsgStore *from_store, const SBinary &entry, const mpfolder *parent,
                   std::vector<mpfolder> *list, ULONG unnamed)
    : unnamed_depth(unnamed) {
  func_trace_ret trace(kOp, 1, &status_);
  status_ = walk(from_store, entry, parent, list);
}

// No move constructor is declared, so a growing vector copies its elements through here as well;
// each copy takes its references and the old element gives up its own.
mpfolder::mpfolder(const mpfolder &other)
    : path(other.path),
      local_folder(other.local_folder),
      store(other.store),
      folder(other.folder),
      depth(other.depth),
      unnamed_depth(other.unnamed_depth),
      status_(other.status_) {
  if (store) store->AddRef();
  if (folder) folder->AddRef();
}

mpfolder &mpfolder::operator=(const mpfolder &other) {
  if (this == &other) return *this;
  // The new references are taken before the old ones are given up, and self-assignment has already
  // returned above.
  if (other.store) other.store->AddRef();
  if (other.folder) other.folder->AddRef();
  release();
  path = other.path;
  local_folder = other.local_folder;
  store = other.store;
  folder = other.folder;
  depth = other.depth;
  unnamed_depth = other.unnamed_depth;
  status_ = other.status_;
  return *this;
}

mpfolder::~mpfolder() { release(); }

void mpfolder::release() {
  if (folder) folder->Release();
  if (store) store->Release();
  folder = nullptr;
  store = nullptr;
}

// A failed open is recorded with its own code but returned as kStepFailed; failures of the later
// steps are returned as they come.
HRESULT mpfolder::walk(IMsgStore *from_store, const SBinary &entry, const mpfolder *parent,
                       std::vector<mpfolder> *list) {
  HRESULT hr = open_entry(from_store, entry, parent);
  if (FAILED(hr)) {
    jlvl(1, "pMDB->OpenEntry error: 0x%lX", hx(hr));
    mp_record(hr, "pMDB->OpenEntry", kOp);
    return kStepFailed;
  }
  if (FAILED(hr = name_folder(parent))) return hr;
  // Listing before the children puts a parent ahead of its descendants. A folder without a path is
  // skipped here, yet its children are still walked.
  if (list && !path.empty()) list->push_back(*this);
  jlvl(1, "Folder display name: %s; depth: %ld", path.c_str(), static_cast<long>(depth));
  return walk_children(list);
}

HRESULT mpfolder::open_entry(IMsgStore *from_store, const SBinary &entry, const mpfolder *parent) {
  ULONG type = 0;
  LPUNKNOWN object = nullptr;
  const LPENTRYID eid = reinterpret_cast<LPENTRYID>(entry.lpb);
  HRESULT hr = E_INVALIDARG;
  // A store takes precedence over a parent; with neither, the result stays E_INVALIDARG. The
  // reference to the store is taken before the open, and the destructor gives it back even when
  // the open fails.
  if (from_store) {
    store = from_store;
    store->AddRef();
    hr = from_store->OpenEntry(entry.cb, eid, nullptr, MAPI_BEST_ACCESS, &type, &object);
  } else if (parent && parent->folder) {
    store = parent->store;
    if (store) store->AddRef();
    hr = parent->folder->OpenEntry(entry.cb, eid, nullptr, MAPI_BEST_ACCESS, &type, &object);
  }
  if (SUCCEEDED(hr)) folder = static_cast<IMAPIFolder *>(object);
  return hr;
}

HRESULT mpfolder::name_folder(const mpfolder *parent) {
  SizedSPropTagArray(1, tags) = {1, {PR_DISPLAY_NAME_A}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = folder->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
  if (FAILED(hr)) {
    jlvl(1, "Could not get PR_DISPLAY_NAME: error: 0x%lX", hx(hr));
    return mp_record(hr, "pFolder->GetProps", kOp);
  }
  // A folder without a display name still returns a value, but with an error type in its tag, so
  // the tag decides and not the count alone.
  const ULONG tag = values && count > 0 ? values[0].ulPropTag : PR_NULL;
  if (tag != PR_DISPLAY_NAME_A) {
    jlvl(1, "Wrong PR_DISPLAY_NAME tag: 0x%lX", static_cast<unsigned long>(tag));
    mp_record(static_cast<HRESULT>(tag), "it->pMDB->GetProps:wrong tag", kOp);
    if (values) MAPIFreeBuffer(values);
    return kStepFailed;
  }
  // Copied into a string because the text lies in the buffer that is freed next.
  const std::string name = values[0].Value.lpszA ? values[0].Value.lpszA : "";
  MAPIFreeBuffer(values);
  // With a root at depth 1 and unnamed_depth 1, the root has no path, its child Inbox at depth 2
  // gets "Inbox" and a folder Work below that gets "Inbox/Work". Only the name of a root goes
  // through ToSpecial.
  if (parent) {
    depth = parent->depth + 1;
    if (depth > unnamed_depth) path = parent->path.empty() ? name : parent->path + "/" + name;
  } else {
    depth = 1;
    if (unnamed_depth == 0) path = ToSpecial(name);
  }
  return S_OK;
}

HRESULT mpfolder::walk_children(std::vector<mpfolder> *list) {
  mptable table;
  HRESULT hr = folder->GetHierarchyTable(0, &table.m_pTbl);
  if (FAILED(hr)) {
    table.m_pTbl = nullptr;
    jlvl(1, "GetHierarchyTable error: 0x%lX", hx(hr));
    return mp_record(hr, "GetHierarchyTable", kOp);
  }
  SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
  hr = table.GetAllRows(reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr);
  if (FAILED(hr)) return mp_record(hr, "mt.m_pTbl->GetAllRows", kOp);
  for (ULONG r = 0; r < table.rows->cRows; ++r) {
    const SRow &row = table.rows->aRow[r];
    if (row.cValues == 0 || !row.lpProps) continue;
    if (row.lpProps[0].ulPropTag != PR_ENTRYID) {
      mp_record(static_cast<HRESULT>(row.lpProps[0].ulPropTag), "Wrong tag: PR_ENTRYID", kOp);
      return kStepFailed;
    }
    // The constructor returns after the child's whole subtree has been walked. The parent passed
    // is this object and not its copy in the list, since appending may relocate the list's
    // elements. The entry ID points into the rows of table, which lives until the loop is over.
    mpfolder child(nullptr, row.lpProps[0].Value.bin, this, list, 0);
    if (FAILED(child.status())) return mp_record(child.status(), kOp, kOp);
  }
  return S_OK;
}

}  // namespace mapiwrap
