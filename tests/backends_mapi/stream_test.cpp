// mpstream: Write2Stream in chunks into a real body stream, committed when the holder goes;
// the chunk boundaries and failed writes through a recording stream.
#include <memory>

#include "backends/mapi/mplogon.h"
#include "backends/mapi/mpstream.h"
#include "wrap_fixture.h"

using namespace mapiwrap;

namespace {

// Records each Write's size; the write numbered fail_at fails (or is cut short).
struct RecordingStream : IStream {
  // The failing write is recorded too, so the size of this list is the number of attempts.
  std::vector<ULONG> writes;
  size_t fail_at = 0;  // 1-based; 0 never
  bool short_write = false;
  int commits = 0;
  // Starts with the one reference that the mpstream under test takes over. Release only counts and
  // deletes nothing, so the object can live on the stack and be inspected afterwards.
  ULONG refs = 1;
  HRESULT QueryInterface(const IID &, void **) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT Read(void *, ULONG, ULONG *) override { return E_FAIL; }
  HRESULT Write(const void *, ULONG cb, ULONG *written) override {
    // Recorded before the check, so that writes.size() is the 1-based number of the current write.
    writes.push_back(cb);
    if (writes.size() == fail_at) {
      // A failing write leaves *written unset.
      if (!short_write) return static_cast<HRESULT>(0x80030070);
      *written = cb - 1;
      return S_OK;
    }
    *written = cb;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER, ULONG, ULARGE_INTEGER *) override { return E_FAIL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_FAIL; }
  HRESULT Commit(ULONG) override {
    ++commits;
    return S_OK;
  }
  HRESULT Stat(STATSTG *, ULONG) override { return E_FAIL; }
};

TEST(Write2Stream, ChunksOfTwoMillionBytesAndNeverAnEmptyWrite) {
  // The lengths lie around the chunk limit. An exact multiple such as 2 * k must give {k, k}
  // without a third write of 0 bytes.
  const ULONG k = mpstream::kChunk;
  struct Case {
    ULONG length;
    std::vector<ULONG> writes;
  } cases[] = {
      {1, {1}},        {k - 1, {k - 1}}, {k, {k}},
      {k + 1, {k, 1}}, {2 * k, {k, k}},  {2 * k + 7, {k, k, 7}},
  };
  std::vector<char> data(2 * k + 7, 'x');
  for (const auto &c : cases) {
    RecordingStream rs;
    {
      // The inner block ends the holder before the checks, since commit and release happen in its
      // destructor.
      mpstream s(&rs);
      EXPECT_EQ(s.Write2Stream(data.data(), c.length), S_OK);
    }
    EXPECT_EQ(rs.writes, c.writes) << c.length;
    EXPECT_EQ(rs.commits, 1);  // committed, then released, by the holder
    EXPECT_EQ(rs.refs, 0u);
  }
}

TEST(Write2Stream, FailedOrShortChunksEndTheCallWithTheirStep) {
  const ULONG k = mpstream::kChunk;
  std::vector<char> data(2 * k, 'x');
  struct Case {
    ULONG length;
    size_t fail_at;
    bool short_write;
    HRESULT result;
    const char *step;
    // Attempts expected in all: the call stops at the bad chunk and neither repeats it nor goes
    // on. The step is "Write(2)" while more data would follow and "Write" for the last piece, even
    // when that piece is a full chunk, as with 2 * k failing at write 2. A short write gets
    // 0xE0640002 because the stream itself reported success.
    size_t writes;
  } cases[] = {
      {2 * k, 1, false, static_cast<HRESULT>(0x80030070), "Write(2)", 1},
      {2 * k, 2, false, static_cast<HRESULT>(0x80030070), "Write", 2},
      {k + 5, 1, true, static_cast<HRESULT>(0xE0640002), "Write(2)", 1},
      {100, 1, true, static_cast<HRESULT>(0xE0640002), "Write", 1},
  };
  for (const auto &c : cases) {
    ZMSTACK_Clear(3);
    RecordingStream rs;
    rs.fail_at = c.fail_at;
    rs.short_write = c.short_write;
    {
      mpstream s(&rs);
      EXPECT_EQ(s.Write2Stream(data.data(), c.length), c.result) << c.step;
    }
    EXPECT_EQ(rs.writes.size(), c.writes) << c.step;
    int32_t count = 0;
    ErrorEntry *e = nullptr;
    ASSERT_EQ(ZMSTACK_Read(ZMSTACK_LOG, &count, &e, nullptr, nullptr), 0u);
    ASSERT_EQ(count, 1);
    char want[256];
    snprintf(want, sizeof want, "Error 0x%X in function %s. Calling function: %s.",
             static_cast<unsigned>(c.result), c.step, "mpstream::Write2Stream");
    EXPECT_STREQ(e[0].text, want);
  }
  // Declared before the holder, so it is destroyed after it and is still there for the final
  // commit and release.
  RecordingStream rs;
  mpstream s(&rs);
  // Null data and a zero length are both refused before the stream is touched.
  EXPECT_EQ(s.Write2Stream(nullptr, 5), E_INVALIDARG);
  EXPECT_EQ(s.Write2Stream(data.data(), 0), E_INVALIDARG);
  EXPECT_TRUE(rs.writes.empty());
  ZMSTACK_Clear(3);
}

TEST_F(MpWrapTest, BodyWrittenThroughTheHolderIsCommittedIntoTheMessage) {
  mplogon logon("Main", nullptr);
  ASSERT_EQ(logon.status(), S_OK);
  IMsgStore *store = nullptr;
  ASSERT_EQ(open_store_by_name(logon.m_pSess, "Mailbox - Alice", &store), S_OK);
  IMAPIFolder *inbox = nullptr;
  ASSERT_EQ(open_receive_folder(store, &inbox), S_OK);
  IMessage *m = nullptr;
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, &m), S_OK);
  // 1000 bytes past one chunk forces a second write. The running letters make a lost or misplaced
  // piece show up in the comparison.
  std::string body(mpstream::kChunk + 1000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  {
    IUnknown *u = nullptr;
    ASSERT_EQ(m->OpenProperty(PR_BODY_A, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &u), S_OK);
    // The end of this block commits the stream, which has to come before SaveChanges for the body
    // to be saved with the message.
    mpstream s(static_cast<IStream *>(u));
    ASSERT_EQ(s.Write2Stream(body.data(), static_cast<ULONG>(body.size())), S_OK);
  }
  ASSERT_EQ(m->SaveChanges(0), S_OK);
  // The entry ID is needed to open the message a second time, so that the body is read through a
  // new object and not the one it was written to.
  SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  ASSERT_EQ(m->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v), S_OK);
  IUnknown *again = nullptr;
  ULONG type = 0;
  ASSERT_EQ(inbox->OpenEntry(v[0].Value.bin.cb, (LPENTRYID)v[0].Value.bin.lpb, nullptr,
                             MAPI_BEST_ACCESS, &type, &again),
            S_OK);
  // Freed only now, because OpenEntry reads the entry ID out of this buffer.
  MAPIFreeBuffer(v);
  m->Release();
  IUnknown *u = nullptr;
  ASSERT_EQ(static_cast<IMessage *>(again)->OpenProperty(PR_BODY_A, &IID_IStream, 0, 0, &u), S_OK);
  std::string read;
  {
    // This holder releases the read stream at the end of the block, before the message it came
    // from is released.
    mpstream s(static_cast<IStream *>(u));
    char buf[65536];
    ULONG got = 0;
    while (s.m_pStream->Read(buf, sizeof buf, &got) == S_OK && got > 0) read.append(buf, got);
  }
  EXPECT_EQ(read, body);
  again->Release();
  inbox->Release();
  store->Release();
}

}  // namespace
