// mpattachments: the data of one attachment read from the store (ReadAtt), with the OLE
// storage cases.
#include <new>
#include <string>

#include "backends/mapi/mp_record.h"
#include "backends/mapi/mpattachments.h"
#include "backends/mapi/mpstream.h"
#include "backends/mapi/ole_temp_file.h"

namespace mapiwrap {

namespace {

constexpr const char *kDataOp = "mpattachments::ReadAtt";
constexpr const char *kTreeOp = "mpattachments::DumpStorageTree";
constexpr char16_t kContents[] = u"CONTENTS";

}  // namespace

// Works on what GetAttProps left in m_pAtt and m_pProps, so that call must have succeeded for the
// same attachment. The outcome goes into status as well as the return value, because read_simple
// and the OLE helpers share that field.
HRESULT mpattachments::ReadAtt(nfattSimple *att) {
  status = E_INVALIDARG;
  func_trace_ret trace(kDataOp, 2, &status);
  if (!att || !m_pAtt || !m_pProps) return status;
  mpstream ms;  // declared before the storage: the stream goes first
  IStorage *storage = nullptr;
  struct StorageRelease {
    IStorage *&p;
    ~StorageRelease() {
      if (p) p->Release();
    }
  } storage_release{storage};
  // An OLE attachment may hold its data as a stream or as a storage, so open_ole_stream picks the
  // source. Every other method that gets here is read from PR_ATTACH_DATA_BIN.
  if (static_cast<ULONG>(m_pProps[0].Value.l) == ATTACH_OLE) {
    open_ole_stream(&ms.m_pStream, &storage);
    if (FAILED(status)) return status;
  } else {
    LPUNKNOWN object = nullptr;
    status = m_pAtt->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &object);
    if (FAILED(status)) return mp_record(status, "OpenProperty", kDataOp);
    ms.m_pStream = static_cast<IStream *>(object);
  }
  STATSTG st{};
  status = ms.m_pStream->Stat(&st, STATFLAG_NONAME);
  if (FAILED(status)) return mp_record(status, "Stat", kDataOp);
  // The size is checked before anything is read into memory.
  if (st.cbSize.QuadPart > m_limit || st.cbSize.QuadPart > 0xFFFFFFFFu) {
    jlvl(1, "Attachment of %llu bytes is above the %llu bytes left of the message size limit",
         static_cast<unsigned long long>(st.cbSize.QuadPart),
         static_cast<unsigned long long>(m_limit));
    return mp_record(status = MAPI_E_TOO_BIG, "Stat: attachment above the message size limit",
                     kDataOp);
  }
  // The check above keeps the size within 32 bits, so this cast loses nothing; Read takes its
  // count as a ULONG.
  const ULONG size = static_cast<ULONG>(st.cbSize.QuadPart);
  try {
    att->data.resize(size);
  } catch (const std::bad_alloc &) {
    return mp_record(status = E_OUTOFMEMORY, "sAttBuf.resize", kDataOp);
  }
  ULONG got = 0;
  // An empty stream is not read: got stays 0, equals size, and the attachment succeeds with empty
  // data.
  status = size ? ms.m_pStream->Read(att->data.data(), size, &got) : S_OK;
  if (FAILED(status) || got != size) {
    // A short read can come with a success code. It is turned into a failure here, so that a
    // truncated file is not passed on as complete.
    if (SUCCEEDED(status)) status = kStepFailed;
    att->data.clear();
    return mp_record(status, "Read", kDataOp);
  }
  return status = S_OK;
}

// Tries the sources in order: a docfile stream on the object property, the same on the binary
// property, then the storage. Failures of the two stream attempts are expected and not recorded;
// only a failure to open the storage counts.
void mpattachments::open_ole_stream(IStream **stream, IStorage **storage) {
  LPUNKNOWN object = nullptr;
  if (SUCCEEDED(m_pAtt->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStreamDocfile, 0, 0, &object)) ||
      SUCCEEDED(m_pAtt->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStreamDocfile, 0, 0, &object))) {
    *stream = static_cast<IStream *>(object);
    status = S_OK;
    return;
  }
  object = nullptr;
  status = m_pAtt->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0, &object);
  if (FAILED(status)) {
    mp_record(status, "OpenProperty(storage)", kDataOp);
    return;
  }
  *storage = static_cast<IStorage *>(object);
  // The storage is already in the caller's pointer here, so ReadAtt releases it whether or not the
  // steps below succeed.
  status = DumpStorageTree(*storage, stream);
  if (FAILED(status)) {
    mp_record(status, "DumpStorageTree", kDataOp);
    return;
  }
  // Success with a null stream means that the storage has no CONTENTS stream; only then is the
  // whole storage copied. copy_storage leaves its own outcome in status.
  if (!*stream) copy_storage(*storage, stream);
}

void mpattachments::copy_storage(IStorage *storage, IStream **stream) {
  ole_temp_file file;
  status = file.create();
  if (FAILED(status)) {
    mp_record(status, "temporary storage file", kDataOp);
    return;
  }
  // StgCreateDocfile needs the wide form of the name, while OpenStreamOnFile below takes
  // file.path() as it is.
  std::u16string wide;
  if (!file.wide_path(wide)) {
    mp_record(status = E_INVALIDARG, "temporary storage file name", kDataOp);
    return;
  }
  IStorage *docfile = nullptr;
  status =
      StgCreateDocfile(wide.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0, &docfile);
  if (FAILED(status)) {
    mp_record(status, "StgCreateDocfile", kDataOp);
    return;
  }
  // No interface or element is excluded, so nested storages and streams are copied too. The target
  // is transacted: the copy reaches the file only with the Commit that follows, which must
  // therefore come before the file is opened as a stream.
  status = storage->CopyTo(0, nullptr, nullptr, docfile);
  if (FAILED(status)) {
    mp_record(status, "storage->CopyTo", kDataOp);
  } else if (status = docfile->Commit(STGC_DEFAULT); FAILED(status)) {
    mp_record(status, "file storage->Commit", kDataOp);
  } else {
    status = OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_READ, file.path().c_str(),
                              nullptr, stream);
    if (FAILED(status)) {
      *stream = nullptr;
      mp_record(status, "OpenStreamOnFile", kDataOp);
    }
  }
  // Reached after success and after a failed copy, commit or open alike; the earlier returns
  // happen before docfile exists.
  docfile->Release();
}

// Looks only at the direct elements of the storage and does not descend into nested ones. The
// result is returned and not put into status; open_ole_stream stores it there.
HRESULT mpattachments::DumpStorageTree(IStorage *storage, IStream **out) {
  HRESULT hr = E_INVALIDARG;
  if (!storage || !out) return hr;
  *out = nullptr;
  IEnumSTATSTG *items = nullptr;
  hr = storage->EnumElements(0, nullptr, 0, &items);
  if (FAILED(hr)) return mp_record(hr, "pStg->EnumElements", kTreeOp);
  for (;;) {
    STATSTG st{};
    ULONG fetched = 0;
    hr = items->Next(1, &st, &fetched);
    if (FAILED(hr)) {
      mp_record(hr, "penum->Next", kTreeOp);
      break;
    }
    // The enumerator reports its end with S_FALSE, which is a success code. It becomes S_OK with
    // *out still null, the sign for "no such stream".
    if (hr != S_OK || fetched != 1) {
      hr = S_OK;
      break;
    }
    // The type is compared as well as the name, so a nested storage called CONTENTS does not
    // match. The comparison is exact, including case.
    const bool found =
        st.type == STGTY_STREAM && st.pwcsName && std::u16string_view(st.pwcsName) == kContents;
    if (found) {
      hr = storage->OpenStream(st.pwcsName, nullptr, STGM_SHARE_EXCLUSIVE, 0, out);
      if (FAILED(hr)) {
        *out = nullptr;
        mp_record(hr, "pStg->OpenStream", kTreeOp);
      }
    }
    // The enumerator allocates the name for each element and the receiver frees it. This comes
    // after OpenStream, which still uses the name, and before the loop is left.
    CoTaskMemFree(st.pwcsName);
    if (found) break;
  }
  items->Release();
  return hr;
}

}  // namespace mapiwrap
