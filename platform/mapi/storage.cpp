/*
 * Presents an in-memory tree of StgNode elements as IStorage objects. new_storage wraps the root,
 * and every storage opened or created below it shares one Tree, which holds the root, the sink and
 * the write permission. Changes stay in memory until Commit passes them to the sink. A child
 * storage holds a reference on the storage that made it, so a caller may release parents first.
 * StgCreateDocfile uses the same classes with an empty root and a sink that writes to disk.
 */
#include "mapi/storage.h"

#include <cstdlib>
#include <cstring>

#include "fs/file_ops.h"
#include "mapi/codepage.h"
#include "mapi/mapi_api.h"

namespace zv::mapi {
namespace {

constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050);

struct Tree {
  std::shared_ptr<StgNode> root;
  StreamSink sink;
  bool writable;
};

// Walks a copy of the child list taken when the enumerator was made, so later additions do not
// show, while the shared nodes still give their current sizes.
class EnumStat final : public RefObject<IEnumSTATSTG> {
 public:
  explicit EnumStat(std::vector<std::shared_ptr<StgNode>> items) : items_(std::move(items)) {}
  // Returns S_FALSE when the list ends before celt entries are filled: with 5 elements, two calls
  // for 3 give 3 with S_OK, then 2 with S_FALSE. fetched may be null.
  HRESULT Next(ULONG celt, STATSTG *out, ULONG *fetched) override {
    if (!out) return E_INVALIDARG;
    ULONG n = 0;
    for (; n < celt && next_ < items_.size(); ++n, ++next_) {
      const StgNode &e = *items_[next_];
      std::memset(&out[n], 0, sizeof(STATSTG));
      size_t bytes = (e.name.size() + 1) * sizeof(WCHAR);
      out[n].pwcsName = static_cast<WCHAR *>(std::malloc(bytes));  // CoTaskMemFree
      if (!out[n].pwcsName) return E_OUTOFMEMORY;
      std::memcpy(out[n].pwcsName, e.name.c_str(), bytes);
      out[n].type = e.is_storage ? STGTY_STORAGE : STGTY_STREAM;
      out[n].cbSize.QuadPart = e.is_storage ? 0 : e.bytes->size();
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<StgNode>> items_;
  size_t next_ = 0;
};

class Storage final : public RefObject<IStorage> {
 public:
  Storage(std::shared_ptr<Tree> tree, std::shared_ptr<StgNode> node, IUnknown *keep)
      : tree_(std::move(tree)), node_(std::move(node)), keep_(keep) {
    if (keep_) keep_->AddRef();
  }
  ~Storage() override {
    if (keep_) keep_->Release();
  }

  HRESULT CreateStream(const WCHAR *name, ULONG, ULONG, ULONG, IStream **stm) override {
    if (!name || !stm) return E_INVALIDARG;
    if (!tree_->writable) return STG_E_ACCESSDENIED;
    auto e = make(name, false);
    *stm = new_mem_stream(
        e->bytes, [](const std::string &) { return S_OK; }, true, this);
    return S_OK;
  }
  HRESULT OpenStream(const WCHAR *name, void *, ULONG mode, ULONG, IStream **stm) override {
    if (!name || !stm) return E_INVALIDARG;
    auto e = node_->child(u16(name));
    if (!e || e->is_storage) return STG_E_FILENOTFOUND;
    // Writing needs both a writable tree and a write mode. Asking to write in a read-only tree
    // does not fail; it gives a stream that only reads.
    bool w = tree_->writable && (mode & (STGM_WRITE | STGM_READWRITE));
    *stm = new_mem_stream(
        e->bytes, [](const std::string &) { return S_OK; }, w, this);
    return S_OK;
  }
  HRESULT CreateStorage(const WCHAR *name, ULONG, ULONG, ULONG, IStorage **stg) override {
    if (!name || !stg) return E_INVALIDARG;
    if (!tree_->writable) return STG_E_ACCESSDENIED;
    *stg = new Storage(tree_, make(name, true), this);
    return S_OK;
  }
  HRESULT OpenStorage(const WCHAR *name, IStorage *, ULONG, SNB, ULONG, IStorage **stg) override {
    if (!name || !stg) return E_INVALIDARG;
    auto e = node_->child(u16(name));
    if (!e || !e->is_storage) return STG_E_FILENOTFOUND;
    *stg = new Storage(tree_, e, this);
    return S_OK;
  }
  HRESULT CopyTo(ULONG, const IID *, SNB, IStorage *dest) override {
    if (!dest) return E_INVALIDARG;
    return copy_into(*node_, dest);
  }
  // A tree that is read-only or has no sink reports success without writing anything.
  HRESULT Commit(ULONG) override {
    if (!tree_->writable || !tree_->sink) return S_OK;
    std::string bytes;
    HRESULT hr = cfb_write(*tree_->root, bytes);
    return hr == S_OK ? tree_->sink(bytes) : hr;
  }
  HRESULT EnumElements(ULONG, void *, ULONG, IEnumSTATSTG **enm) override {
    if (!enm) return E_INVALIDARG;
    *enm = new EnumStat(node_->children);
    return S_OK;
  }
  HRESULT Stat(STATSTG *st, ULONG) override {
    if (!st) return E_INVALIDARG;
    std::memset(st, 0, sizeof *st);
    st->type = STGTY_STORAGE;
    return S_OK;
  }

 private:
  // Adds an empty child, or puts a new node in the slot of one with the same name. A Storage still
  // open on the old node keeps that node alive, but it has left the tree, so Commit no longer
  // writes it.
  std::shared_ptr<StgNode> make(const WCHAR *name, bool storage) {
    std::u16string n = u16(name);
    for (auto &c : node_->children)
      if (c->name == n) {
        c = std::make_shared<StgNode>();  // STGM_CREATE replaces
        c->name = n;
        c->is_storage = storage;
        return c;
      }
    auto c = std::make_shared<StgNode>();
    c->name = n;
    c->is_storage = storage;
    node_->children.push_back(c);
    return c;
  }

  // Copies depth first through the public IStorage calls, so dest need not be of this class. It
  // stops at the first failure and leaves in dest what was already copied.
  static HRESULT copy_into(const StgNode &from, IStorage *dest) {
    for (const auto &c : from.children) {
      HRESULT hr;
      if (c->is_storage) {
        IStorage *sub = nullptr;
        hr = dest->CreateStorage(c->name.c_str(), STGM_CREATE | STGM_READWRITE, 0, 0, &sub);
        if (hr != S_OK) return hr;
        hr = copy_into(*c, sub);
        sub->Release();
      } else {
        IStream *s = nullptr;
        hr = dest->CreateStream(c->name.c_str(), STGM_CREATE | STGM_READWRITE, 0, 0, &s);
        if (hr != S_OK) return hr;
        ULONG put = 0;
        // The size is compared before it is narrowed to the ULONG that Write takes.
        if (c->bytes->size() > kMaxStreamBytes)
          hr = MAPI_E_TOO_BIG;
        else
          hr = s->Write(c->bytes->data(), static_cast<ULONG>(c->bytes->size()), &put);
        s->Release();
      }
      if (hr != S_OK) return hr;
    }
    return S_OK;
  }

  std::shared_ptr<Tree> tree_;
  std::shared_ptr<StgNode> node_;
  IUnknown *keep_;
};

}  // namespace

IStorage *new_storage(std::shared_ptr<StgNode> root, StreamSink sink, bool writable,
                      IUnknown *keep_alive) {
  auto tree = std::make_shared<Tree>(Tree{root, std::move(sink), writable});
  return new Storage(tree, root, keep_alive);
}

}  // namespace zv::mapi

using namespace zv::mapi;

// Makes no file itself: the path is only tested here, and the file is written at Commit. Without
// STGM_CREATE an existing path is refused.
extern "C" HRESULT StgCreateDocfile(const WCHAR *name, ULONG mode, ULONG, LPSTORAGE *storage) {
  if (!name || !storage) return E_INVALIDARG;
  *storage = nullptr;
  std::string utf8, path;
  if (!utf16_to_utf8(name, utf8) || !utf8_to_cp("windows-1251", utf8, path)) return E_INVALIDARG;
  // windows-1251 is a single-byte code page, so a 0x5C byte is a backslash and cannot be half of
  // another character.
  for (char &c : path)
    if (c == '\\') c = '/';
  struct ::stat st;
  if (!(mode & STGM_CREATE) && zv::stat_path(path, st)) return STG_E_FILEALREADYEXISTS;
  // path is captured by value because the sink outlives this call.
  StreamSink sink = [path](const std::string &bytes) {
    return static_cast<HRESULT>(zv::write_file_atomic(path, bytes));
  };
  *storage = new_storage(std::make_shared<StgNode>(), sink, true, nullptr);
  return S_OK;
}
