/*
 * Serves reads, writes and seeks from a string in memory and hands the whole string to a callback
 * when the stream is committed. Each stream has its own position, while the string may be shared
 * with its owner, who then sees writes at once. OpenStreamOnFile builds such a stream over a file:
 * it loads the bytes up front and uses a callback that writes them back. Nothing is committed on
 * destruction, so a caller who wants the file written must call Commit before the last Release.
 */
#include "mapi/mem_stream.h"

#include <cstring>

#include "fs/file_ops.h"
#include "mapi/codepage.h"
#include "mapi/mapi_api.h"

namespace zv::mapi {
namespace {

constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);

class MemStream final : public RefObject<IStream> {
 public:
  MemStream(std::shared_ptr<std::string> d, StreamSink s, bool w, IUnknown *keep, uint64_t limit)
      : data_(std::move(d)), sink_(std::move(s)), writable_(w), keep_(keep), limit_(limit) {
    if (keep_) keep_->AddRef();
  }
  ~MemStream() override {
    if (keep_) keep_->Release();
  }

  HRESULT Read(void *pv, ULONG cb, ULONG *got) override {
    if (!pv && cb) return E_INVALIDARG;
    // Clips the request to what is left: with 10 bytes, position 8 and cb 5, n is 2. The test
    // comes first because a position past the end would make the unsigned subtraction wrap.
    uint64_t n = pos_ < data_->size() ? std::min<uint64_t>(cb, data_->size() - pos_) : 0;
    if (n) std::memcpy(pv, data_->data() + pos_, n);
    pos_ += n;
    if (got) *got = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void *pv, ULONG cb, ULONG *put) override {
    if (put) *put = 0;
    if (!writable_) return STG_E_ACCESSDENIED;
    if (!pv && cb) return E_INVALIDARG;
    // Checked before any change, so a refused write leaves both bytes and position as they were.
    if (pos_ + cb > limit_) return MAPI_E_TOO_BIG;
    // Writing past the end fills the gap with zeros: 3 bytes, a Seek to 5 and a write of 2 give 7
    // bytes, with bytes 3 and 4 zero.
    if (pos_ + cb > data_->size()) data_->resize(pos_ + cb);
    if (cb) std::memcpy(data_->data() + pos_, pv, cb);
    pos_ += cb;
    if (put) *put = cb;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, ULONG origin, ULARGE_INTEGER *newPos) override {
    int64_t base = origin == STREAM_SEEK_SET   ? 0
                   : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(pos_)
                   : origin == STREAM_SEEK_END ? static_cast<int64_t>(data_->size())
                                               : -1;
    // An unknown origin arrives here as -1, since a real base is never negative.
    if (base < 0) return STG_E_INVALIDFUNCTION;
    int64_t to = base + move.QuadPart;
    if (to < 0) return STG_E_INVALIDFUNCTION;
    // A position beyond the end is accepted; the data grows only if a write follows.
    pos_ = static_cast<uint64_t>(to);
    if (newPos) newPos->QuadPart = pos_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    if (size.QuadPart > limit_) return MAPI_E_TOO_BIG;
    // The position does not move when the data shrinks, so the next read may start past the end
    // and return nothing.
    data_->resize(size.QuadPart);
    return S_OK;
  }
  HRESULT Commit(ULONG) override { return writable_ && sink_ ? sink_(*data_) : S_OK; }
  HRESULT Stat(STATSTG *st, ULONG) override {
    if (!st) return E_INVALIDARG;
    std::memset(st, 0, sizeof *st);
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = data_->size();
    return S_OK;
  }

 private:
  std::shared_ptr<std::string> data_;
  StreamSink sink_;
  bool writable_;
  IUnknown *keep_;
  uint64_t limit_;
  uint64_t pos_ = 0;
};

}  // namespace

IStream *new_mem_stream(std::shared_ptr<std::string> data, StreamSink sink, bool writable,
                        IUnknown *keep_alive, uint64_t limit) {
  return new MemStream(std::move(data), std::move(sink), writable, keep_alive, limit);
}

}  // namespace zv::mapi

using namespace zv::mapi;

extern "C" HRESULT OpenStreamOnFile(LPALLOCATEBUFFER, LPFREEBUFFER, ULONG flags, LPCSTR fileName,
                                    LPCSTR, LPSTREAM *stream) {
  if (!fileName || !stream) return E_INVALIDARG;
  *stream = nullptr;
  std::string path(fileName);
  for (char &c : path)
    if (c == '\\') c = '/';
  auto data = std::make_shared<std::string>();
  // Without STGM_CREATE the file must exist and is read whole. With it the stream starts empty,
  // and a file already at that path stays as it is until Commit.
  if (!(flags & STGM_CREATE)) {
    uint32_t rc = zv::read_file(path, *data);
    if (rc != 0)
      return rc == 0x80070002u || rc == 0x80070003u ? STG_E_FILENOTFOUND : static_cast<HRESULT>(rc);
  }
  bool writable = (flags & (STGM_WRITE | STGM_READWRITE | STGM_CREATE)) != 0;
  // path is captured by value because the callback runs after this function has returned.
  StreamSink sink = [path](const std::string &bytes) {
    return static_cast<HRESULT>(zv::write_file_atomic(path, bytes));
  };
  *stream = new_mem_stream(data, writable ? sink : StreamSink(), writable, nullptr);
  return S_OK;
}
