// The MAPI-style layer: reading PR_ENTRYID of a 10,000-message folder in batches of 20 (the
// folder synchronisation's read), and writing 1,000 messages with an attachment each through
// CreateMessage/CreateAttach/SaveChanges (the submission's and the synchronisation's write).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "helper/mapi_fixture_home.h"
#include "mapi/store_codec.h"
#include "peak_memory.h"

namespace {

// Logs on to a throwaway MAPI home and holds the session, Alice's store and her inbox for one
// benchmark run. MAPIX_HOME is set before MAPI is initialised, and the destructor releases the
// objects from the inside out before deleting the files under them.
struct Bench {
  FixtureHome fx;
  IMAPISession *session = nullptr;
  IMsgStore *store = nullptr;
  IMAPIFolder *inbox = nullptr;
  Bench() {
    char tmpl[] = "/tmp/mapibenchXXXXXX";
    fx.make(mkdtemp(tmpl));
    setenv("MAPIX_HOME", fx.home.c_str(), 1);
    MAPIInitialize(nullptr);
    MAPILogonEx(0, const_cast<char *>("Main"), nullptr, MAPI_EXTENDED, &session);
    open_store_by_name(session, "Mailbox - Alice", &store);
    open_receive_folder(store, &inbox);
  }
  ~Bench() {
    inbox->Release();
    store->Release();
    session->Release();
    std::filesystem::remove_all(fx.home);
  }
};

// 10,000 message files written directly into Bob's inbox folder (setup, not measured).
IMAPIFolder *big_folder(Bench &b) {
  IMsgStore *bob = nullptr;
  open_store_by_name(b.session, "Mailbox - Bob", &bob);
  IMAPIFolder *f = nullptr;
  open_receive_folder(bob, &f);
  bob->Release();
  // The macro declares a tag array with room for exactly one tag. It is a distinct type with the
  // same layout as SPropTagArray, hence the cast in the call.
  SizedSPropTagArray(1, tag) = {1, {PR_ENTRYID}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  f->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &n, &v);
  zv::mapi::EntryRef ref;
  // The entry ID lies in the buffer GetProps allocated, so it is parsed before that buffer is
  // freed. Its store and object parts then give the message directory on disk.
  zv::mapi::parse_entryid(v[0].Value.bin.lpb, v[0].Value.bin.cb, ref);
  MAPIFreeBuffer(v);
  std::string dir =
      zv::mapi::folder_dir(zv::mapi::store_dir(b.fx.home, ref.store), ref.object) + "/messages/";
  zv::mapi::MessageData m;
  zv::mapi::put(m.props, zv::mapi::make_text(PR_SUBJECT_A, "a message of the big folder"));
  zv::mapi::put(m.props, zv::mapi::make_text(PR_BODY_A, std::string(2000, 'b')));
  // Encoded once: the files share this text and differ only in their generated names.
  std::string text = zv::mapi::encode_message(m);
  for (int k = 0; k < 10000; ++k)
    std::ofstream(dir + zv::mapi::id_hex(zv::mapi::new_id()) + ".json") << text;
  return f;
}

void BM_EntryIdsOf10000InBatchesOf20(benchmark::State &state) {
  Bench b;
  IMAPIFolder *f = big_folder(b);
  size_t rows_read = 0;
  for (auto _ : state) {
    // Opening the table and choosing its column are inside the timed loop, so each pass pays for
    // them too.
    IMAPITable *t = nullptr;
    f->GetContentsTable(0, &t);
    SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
    t->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0);
    for (;;) {
      LPSRowSet rows = nullptr;
      t->QueryRows(20, 0, &rows);
      // The count is copied out because the row set is freed before the loop tests it. An empty
      // batch ends the pass: 10,000 rows take 500 full batches of 20 and then one empty one.
      ULONG n = rows->cRows;
      rows_read += n;
      FreeProws(rows);
      if (n == 0) break;
    }
    t->Release();
  }
  f->Release();
  state.SetItemsProcessed(static_cast<int64_t>(rows_read));
  // This is the peak of the whole process, so it also covers the set-up and any benchmark that ran
  // earlier.
  state.counters["peak_KiB"] = peak_kib();
}

void BM_Write1000WithAttachments(benchmark::State &state) {
  Bench b;
  std::string body(4000, 'x'), data(20000, 'y');
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k) {
      IMessage *m = nullptr;
      b.inbox->CreateMessage(nullptr, 0, &m);
      set_text(m, PR_SUBJECT_A, "with an attachment");
      set_text(m, PR_BODY_A, body.c_str());
      IAttach *a = nullptr;
      ULONG num = 0;
      m->CreateAttach(nullptr, 0, &num, &a);
      SPropValue v[2] = {};
      v[0].ulPropTag = PR_ATTACH_METHOD, v[0].Value.l = ATTACH_BY_VALUE;
      // The property only points at the shared data string, which must stay alive and unchanged
      // through SetProps.
      v[1].ulPropTag = PR_ATTACH_DATA_BIN,
      v[1].Value.bin = {static_cast<ULONG>(data.size()), (LPBYTE)data.data()};
      a->SetProps(2, v, nullptr);
      // The attachment is saved before its message, because MAPI makes attachment changes
      // permanent only when the message itself is saved afterwards.
      a->SaveChanges(KEEP_OPEN_READWRITE);
      a->Release();
      m->SaveChanges(KEEP_OPEN_READWRITE);
      m->Release();
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["peak_KiB"] = peak_kib();
}

BENCHMARK(BM_EntryIdsOf10000InBatchesOf20)->Unit(benchmark::kMillisecond);
// One iteration already writes 1,000 messages, and more would keep growing the same inbox. Real
// time also counts waits that CPU time would leave out.
BENCHMARK(BM_Write1000WithAttachments)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
