// mpmessage::mp2nf over a store message whose file is the fuzzer's bytes: the layer reads the
// message file, the wrappers read its properties, recipients (through the address book),
// bodies and attachments into the neutral form, which is then written into a new message
// that is never saved. Seeds: tests/fuzz/seeds/fuzz_mp2nf (message files of the layer).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backends/mapi/mpabook.h"
#include "backends/mapi/mplogon.h"
#include "backends/mapi/mpmessage.h"
#include "mapi/provision.h"
#include "mapi/store_files.h"
#include "mapi/store_layout.h"
#include "zcom_base.h"

using namespace zv::mapi;

namespace {

struct Home {
  std::string dir;
  mapiwrap::mplogon *logon = nullptr;
  mapiwrap::mpabook *book = nullptr;
  IMsgStore *store = nullptr;
  IMAPIFolder *inbox = nullptr;
  mapiwrap::EntryIdBuf message;
  std::string path;  // the message's file
};

void check(bool ok) {
  if (!ok) std::abort();
}

Home &home();
void remove_home();

IMsgStore *open_store(IMAPISession *s) {
  IMAPITable *t = nullptr;
  check(s->GetMsgStoresTable(0, &t) == S_OK);
  SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  check(HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows) ==
        S_OK);
  t->Release();
  check(rows->cRows > 0);
  const SBinary &id = rows->aRow[0].lpProps[0].Value.bin;
  IMsgStore *store = nullptr;
  check(s->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr,
                        MDB_WRITE | MDB_ONLINE, &store) == S_OK);
  FreeProws(rows);
  return store;
}

IMAPIFolder *open_inbox(IMsgStore *store, ObjectId &folder) {
  ULONG cb = 0;
  LPENTRYID eid = nullptr;
  check(store->GetReceiveFolder(nullptr, 0, &cb, &eid, nullptr) == S_OK);
  EntryRef ref;
  check(parse_entryid(eid, cb, ref));
  folder = ref.object;
  ULONG type = 0;
  IMAPIFolder *inbox = nullptr;
  check(store->OpenEntry(cb, eid, nullptr, MAPI_BEST_ACCESS, &type,
                         reinterpret_cast<LPUNKNOWN *>(&inbox)) == S_OK);
  MAPIFreeBuffer(eid);
  return inbox;
}

// A profile with Alice's mailbox, a few address-book users (exact, prefix and ambiguous
// names, one without an SMTP address of its own) and one saved message whose file each input
// replaces.
void make_home(Home &n) {
  char tmpl[] = "/tmp/fuzz_mp2nfXXXXXX";
  check(mkdtemp(tmpl) != nullptr);
  n.dir = tmpl;
  setenv("MAPIX_HOME", tmpl, 1);
  const std::string cp = "windows-1251";
  ObjectId profile, alice, user, store_id;
  check(provision::create_profile(n.dir, "Main", cp, profile) == S_OK);
  check(provision::add_user(n.dir, cp, "Alice Smith", "alice@test.local", {"SMTP:alice@test.local"},
                            "/o=Org/cn=alice", alice) == S_OK);
  check(provision::add_user(n.dir, cp, "Bob Jones", "bob@test.local", {}, "", user) == S_OK);
  check(provision::add_user(n.dir, cp, "Bobby Tables", "bobby@test.local", {}, "", user) == S_OK);
  check(provision::add_user(n.dir, cp, "Carol King", "", {"smtp:c@test.local", "SMTP:carol@t"},
                            "/o=Org/cn=carol", user) == S_OK);
  check(provision::create_store(n.dir, profile, cp, "Mailbox - Alice",
                                provision::StoreKind::kMailbox, &alice, true, store_id) == S_OK);
  check(MAPIInitialize(nullptr) == S_OK);
  n.logon = new mapiwrap::mplogon("Main", nullptr);
  check(n.logon->status() == S_OK);
  n.book = new mapiwrap::mpabook(n.logon->m_pSess);
  check(n.book->status() == S_OK);
  n.store = open_store(n.logon->m_pSess);
  ObjectId folder;
  n.inbox = open_inbox(n.store, folder);
  IMessage *m = nullptr;
  check(n.inbox->CreateMessage(nullptr, 0, &m) == S_OK);
  check(m->SaveChanges(0) == S_OK);
  SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
  ULONG count = 0;
  LPSPropValue v = nullptr;
  check(m->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &v) == S_OK);
  n.message.Assign(v[0].Value.bin);
  EntryRef ref;
  check(parse_entryid(v[0].Value.bin.lpb, v[0].Value.bin.cb, ref));
  n.path = message_path(store_dir(n.dir, store_id), folder, ref.object);
  MAPIFreeBuffer(v);
  m->Release();
  std::atexit(remove_home);
}

void remove_home() { std::filesystem::remove_all(home().dir); }

Home &home() {
  static Home h;
  static const bool made = (make_home(h), true);
  static_cast<void>(made);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Home &h = home();
  check(write_doc(h.path, std::string(reinterpret_cast<const char *>(data), size)) == S_OK);
  {
    mapiwrap::mpmessage m(h.inbox, h.book->book(), &h.message);
    if (m.m_pMessage) {
      nfmessage out;
      if (m.mp2nf(&out, 1 << 20) == S_OK) {
        mapiwrap::mpmessage copy(h.inbox, h.book->book(), nullptr);
        check(copy.m_pMessage != nullptr);
        copy.nf2mp(&out);
      }
    }
  }
  ZMSTACK_Clear(3);
  return 0;
}
