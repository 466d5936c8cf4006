/*
 * Builds a mail home on disk through the provision calls and gives tests short ways to reach it
 * through the MAPI interfaces. FixtureHome::make lays down the profile, users and stores, keeping
 * the ids that tests need later. A test then logs on, finds a store by display name, and goes from
 * that store to its receive or sent folder. The open functions pass back an interface that the
 * caller must release, while the text and row functions copy into std::string first, so their
 * results outlive the MAPI buffers.
 */
#include "helper/mapi_fixture_home.h"

#include <cstring>

using namespace zv::mapi;

// Each step runs only while hr is still S_OK, so the first failure skips the rest and is what the
// caller gets. The order matters: the stores need the profile id and the owner ids that earlier
// steps filled in.
HRESULT FixtureHome::make(const std::string &dir) {
  home = dir;
  const std::string cp = "windows-1251";
  HRESULT hr = provision::create_profile(home, "Main", cp, profile);
  if (hr == S_OK)
    hr = provision::add_user(home, cp, "Alice Smith", "alice@test.local",
                             {"SMTP:alice@test.local", "smtp:a.smith@test.local"},
                             "/o=Org/cn=alice", alice);
  if (hr == S_OK) hr = provision::add_user(home, cp, "Bob Jones", "bob@test.local", {}, "", bob);
  if (hr == S_OK)
    hr = provision::add_user(home, cp, "Bobby Tables", "bobby@test.local", {}, "", bobby);
  // Kept local because no test needs this id; the user is there to be found by a Cyrillic name.
  ObjectId ivan;
  if (hr == S_OK)
    hr = provision::add_user(home, cp, "Иван Петров", "ivan@test.local", {}, "", ivan);
  if (hr == S_OK)
    hr = provision::create_store(home, profile, cp, "Mailbox - Alice",
                                 provision::StoreKind::kMailbox, &alice, true, alice_store);
  if (hr == S_OK)
    hr = provision::create_store(home, profile, cp, "Mailbox - Bob", provision::StoreKind::kMailbox,
                                 &bob, false, bob_store);
  if (hr == S_OK)
    hr = provision::create_store(home, profile, cp, "Public Folders", provision::StoreKind::kPublic,
                                 nullptr, false, public_store);
  return hr;
}

HRESULT open_store_by_name(IMAPISession *s, const char *name, IMsgStore **out) {
  IMAPITable *t = nullptr;
  HRESULT hr = s->GetMsgStoresTable(0, &t);
  if (hr != S_OK) return hr;
  SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_A}};
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
  t->Release();
  if (hr != S_OK) return hr;
  // Stands as the result unless a row matches, when the result of OpenMsgStore replaces it.
  hr = MAPI_E_NOT_FOUND;
  for (ULONG k = 0; k < rows->cRows; ++k) {
    const SRow &r = rows->aRow[k];
    // Values come in the order of cols, so 0 is the entry id and 1 the name. A row lacking the
    // name carries an error tag there, and its value is then no string pointer.
    if (r.lpProps[1].ulPropTag == PR_DISPLAY_NAME_A &&
        std::strcmp(r.lpProps[1].Value.lpszA, name) == 0)
      hr = s->OpenMsgStore(0, r.lpProps[0].Value.bin.cb,
                           reinterpret_cast<LPENTRYID>(r.lpProps[0].Value.bin.lpb), nullptr,
                           MDB_WRITE | MDB_ONLINE, out);
  }
  FreeProws(rows);
  return hr;
}

HRESULT open_receive_folder(IMsgStore *store, IMAPIFolder **out) {
  ULONG cb = 0;
  LPENTRYID eid = nullptr;
  // A null message class asks for the default receive folder.
  HRESULT hr = store->GetReceiveFolder(nullptr, 0, &cb, &eid, nullptr);
  if (hr != S_OK) return hr;
  ULONG type = 0;
  hr = store->OpenEntry(cb, eid, nullptr, MAPI_BEST_ACCESS, &type,
                        reinterpret_cast<LPUNKNOWN *>(out));
  MAPIFreeBuffer(eid);
  return hr;
}

HRESULT open_sent_folder(IMsgStore *store, IMAPIFolder **out) {
  SizedSPropTagArray(1, tags) = {1, {PR_IPM_SENTMAIL_ENTRYID}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  HRESULT hr = store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v);
  // A missing property yields a warning, which FAILED does not catch, so it is turned into
  // MAPI_E_NOT_FOUND here.
  if (hr != S_OK) return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
  ULONG type = 0;
  hr = store->OpenEntry(v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), nullptr,
                        MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN *>(out));
  MAPIFreeBuffer(v);
  return hr;
}

HRESULT set_text(IMAPIProp *obj, ULONG tag, const char *text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char *>(text);
  return obj->SetProps(1, &v, nullptr);
}

std::string get_text(IMAPIProp *obj, ULONG tag) {
  SizedSPropTagArray(1, tags) = {1, {tag}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  if (FAILED(obj->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v))) return "<fail>";
  // A missing property comes back with the same id but an error type, so comparing whole tags
  // tells it apart. The tag must be of an 8-bit string type, since lpszA is read.
  std::string s = v[0].ulPropTag == tag ? v[0].Value.lpszA : "<missing>";
  MAPIFreeBuffer(v);
  return s;
}

// "<type> <address>" of each recipient row of a message, in table order.
std::vector<std::string> recipient_rows(IMessage *m) {
  std::vector<std::string> out;
  IMAPITable *t = nullptr;
  // An empty result can mean a failed call as well as a message without recipients.
  if (m->GetRecipientTable(0, &t) != S_OK) return out;
  SizedSPropTagArray(2, cols) = {2, {PR_RECIPIENT_TYPE, PR_SMTP_ADDRESS_A}};
  LPSRowSet rows = nullptr;
  if (HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows) ==
      S_OK) {
    for (ULONG r = 0; r < rows->cRows; ++r)
      out.push_back(std::to_string(rows->aRow[r].lpProps[0].Value.l) + " " +
                    rows->aRow[r].lpProps[1].Value.lpszA);
    FreeProws(rows);
  }
  t->Release();
  return out;
}

// The recipient rows of the one message of a folder.
std::vector<std::string> only_message_rows(IMAPIFolder *folder) {
  IMAPITable *t = nullptr;
  if (folder->GetContentsTable(0, &t) != S_OK) return {"no table"};
  SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  std::vector<std::string> out{"not one message"};
  if (HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows) ==
      S_OK) {
    IUnknown *u = nullptr;
    ULONG type = 0;
    // With no row, several rows or a failed open, out keeps its "not one message" text.
    if (rows->cRows == 1) {
      const SBinary &e = rows->aRow[0].lpProps[0].Value.bin;
      if (folder->OpenEntry(e.cb, (LPENTRYID)e.lpb, nullptr, MAPI_BEST_ACCESS, &type, &u) == S_OK) {
        out = recipient_rows(static_cast<IMessage *>(u));
        u->Release();
      }
    }
    FreeProws(rows);
  }
  t->Release();
  return out;
}
