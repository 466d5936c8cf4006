// mapix-admin: makes and shows the MAPI-style profiles and stores under $MAPIX_HOME.
//   mapix-admin profile <name> [codepage]
//   mapix-admin user <name> <smtp> [--proxy P]... [--ex ADDRESS]
//   mapix-admin store <profile> <store name> mailbox|public|delegate [--owner SMTP] [--default]
//   mapix-admin folder <profile> <store name> <parent folder name> <new folder name>
//   mapix-admin message <profile> <store name> <folder name> <file.eml|file.json>
//   mapix-admin dump <profile>
// Texts on the command line are UTF-8. Exit 0 on success, 1 with a message on stderr.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin_dump.h"
#include "admin_write.h"
#include "fs/file_ops.h"
#include "mapi/codepage.h"
#include "mapi/provision.h"
#include "mapi/store_docs.h"
#include "mapi/store_files.h"

using namespace zv::mapi;

namespace {

int fail(const char *what, HRESULT hr) {
  std::fprintf(stderr, "mapix-admin: %s: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

// Takes an option and its value out of args, so that positional arguments can be counted
// afterwards: {"a", "--ex", "X", "b"} with "--ex" gives "X" and leaves {"a", "b"}. An option in
// last place has no value; it stays in args and counts as a positional argument.
std::string flag(std::vector<std::string> &args, const std::string &name) {
  for (size_t k = 0; k + 1 < args.size(); ++k)
    if (args[k] == name) {
      std::string v = args[k + 1];
      args.erase(args.begin() + k, args.begin() + k + 2);
      return v;
    }
  return "";
}

// Removes the first match, so a switch has to be taken out before the positional arguments are
// counted.
bool has(std::vector<std::string> &args, const std::string &name) {
  for (size_t k = 0; k < args.size(); ++k)
    if (args[k] == name) {
      args.erase(args.begin() + k);
      return true;
    }
  return false;
}

// Matches the name stored inside each profile.json, since the directories are found by id.
// Documents that do not load are skipped. doc is the buffer for each load in turn, so it and id
// are meaningful only on S_OK.
HRESULT find_profile(const std::string &home, const std::string &name, ObjectId &id,
                     ProfileDoc &doc) {
  std::vector<ObjectId> ids;
  list_ids(profiles_dir(home), "", ids);
  for (const auto &p : ids)
    if (load_doc<ProfileDoc>(profile_dir(home, p) + "/profile.json", decode_profile, doc) == S_OK &&
        doc.name == name) {
      id = p;
      return S_OK;
    }
  return MAPI_E_NOT_FOUND;
}

// Compares addresses without regard to ASCII case; the first match wins. A failure to load the
// address book is returned unchanged.
HRESULT find_user_by_smtp(const std::string &home, const std::string &smtp, ObjectId &id) {
  std::vector<UserDoc> users;
  HRESULT hr = load_doc<std::vector<UserDoc>>(addrbook_path(home), decode_users, users);
  if (hr != S_OK) return hr;
  for (const auto &u : users)
    if (strcasecmp(text_of(u.props, PR_SMTP_ADDRESS_A).c_str(), smtp.c_str()) == 0) {
      id = u.id;
      return S_OK;
    }
  return MAPI_E_NOT_FOUND;
}

// A logon to the profile with the store and a folder of it found by display names.
struct Target {
  IMAPISession *session = nullptr;
  IMsgStore *store = nullptr;
  IMAPIFolder *folder = nullptr;
  // Releases in the reverse of the order in which open_target acquires. A logon that got only part
  // of the way is handled too, because unset pointers stay null. Pass a Target by reference: a
  // copy would release the same interfaces twice.
  ~Target() {
    if (folder) folder->Release();
    if (store) store->Release();
    if (session) session->Release();
  }
};

// Depth-first search below from, whose own name is not tested. A folder is compared before its
// children are searched, so with sibling rows A (holding X) and then X, the X inside A is found
// first. On S_OK the caller owns the reference in *out.
HRESULT find_folder(IMAPIFolder *from, const std::string &name, IMAPIFolder **out, int depth = 0) {
  IMAPITable *t = nullptr;
  HRESULT hr = from->GetHierarchyTable(0, &t);
  if (hr != S_OK) return hr;
  SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_A}};
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(t, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
  t->Release();
  if (hr != S_OK) return hr;
  hr = MAPI_E_NOT_FOUND;
  for (ULONG r = 0; r < rows->cRows && hr != S_OK; ++r) {
    IUnknown *u = nullptr;
    ULONG type = 0;
    const SBinary &e = rows->aRow[r].lpProps[0].Value.bin;
    if (from->OpenEntry(e.cb, (LPENTRYID)e.lpb, nullptr, 0, &type, &u) != S_OK) continue;
    auto *f = static_cast<IMAPIFolder *>(u);
    // A row lacking the property carries an error tag in its place, and its value is then no
    // string pointer.
    if (rows->aRow[r].lpProps[1].ulPropTag == PR_DISPLAY_NAME_A &&
        name == rows->aRow[r].lpProps[1].Value.lpszA) {
      *out = f;
      hr = S_OK;
    } else {
      // The cap bounds the recursion in a very deep or cyclic hierarchy: at depth 64 names are
      // still compared, but no children are searched.
      if (depth < 64) hr = find_folder(f, name, out, depth + 1);
      f->Release();
    }
  }
  FreeProws(rows);
  return hr;
}

// Fills t step by step and leaves in it whatever was opened before a failure, which the dump
// command relies on. An empty folder name stops after the store.
HRESULT open_target(const std::string &profile, const std::string &store, const std::string &folder,
                    const std::string &cp, Target &t) {
  HRESULT hr = MAPILogonEx(0, const_cast<char *>(profile.c_str()), nullptr,
                           MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE | MAPI_EXTENDED, &t.session);
  if (hr != S_OK) return hr;
  IMAPITable *tbl = nullptr;
  if ((hr = t.session->GetMsgStoresTable(0, &tbl)) != S_OK) return hr;
  SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_A}};
  LPSRowSet rows = nullptr;
  hr = HrQueryAllRows(tbl, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
  tbl->Release();
  if (hr != S_OK) return hr;
  std::string want;
  // The name column is 8-bit text, so the UTF-8 argument is converted to the profile's code page
  // before the comparison.
  utf8_to_cp(cp, store, want);
  hr = MAPI_E_NOT_FOUND;
  for (ULONG r = 0; r < rows->cRows && hr != S_OK; ++r)
    if (rows->aRow[r].lpProps[1].ulPropTag == PR_DISPLAY_NAME_A &&
        want == rows->aRow[r].lpProps[1].Value.lpszA)
      hr = t.session->OpenMsgStore(0, rows->aRow[r].lpProps[0].Value.bin.cb,
                                   (LPENTRYID)rows->aRow[r].lpProps[0].Value.bin.lpb, nullptr,
                                   MDB_WRITE, &t.store);
  FreeProws(rows);
  if (hr != S_OK || folder.empty()) return hr;
  IUnknown *root = nullptr;
  ULONG type = 0;
  // A zero-length entry id opens the root folder of the store.
  if ((hr = t.store->OpenEntry(0, nullptr, nullptr, 0, &type, &root)) != S_OK) return hr;
  std::string fname;
  utf8_to_cp(cp, folder, fname);
  hr = find_folder(static_cast<IMAPIFolder *>(root), fname, &t.folder);
  root->Release();
  return hr;
}

int run(const std::string &home, std::vector<std::string> a) {
  if (a.empty()) return fail("no command", E_INVALIDARG);
  std::string cmd = a[0];
  a.erase(a.begin());
  ObjectId id;
  ProfileDoc prof;
  HRESULT hr;
  if (cmd == "profile" && (a.size() == 1 || a.size() == 2)) {
    hr = provision::create_profile(home, a[0], a.size() == 2 ? a[1] : "windows-1251", id);
    return hr == S_OK ? 0 : fail("profile", hr);
  }
  if (cmd == "user") {
    std::string ex = flag(a, "--ex");
    std::vector<std::string> proxies;
    // Each call removes one --proxy pair, so the loop collects repeated options in command-line
    // order and ends when flag returns an empty string.
    for (std::string p; !(p = flag(a, "--proxy")).empty();) proxies.push_back(p);
    if (a.size() != 2) return fail("user: name and SMTP address", E_INVALIDARG);
    hr = provision::add_user(home, "windows-1251", a[0], a[1], proxies, ex, id);
    return hr == S_OK ? 0 : fail("user", hr);
  }
  if (cmd == "store") {
    std::string owner = flag(a, "--owner");
    bool def = has(a, "--default");
    if (a.size() != 3) return fail("store: profile, name and kind", E_INVALIDARG);
    if ((hr = find_profile(home, a[0], id, prof)) != S_OK) return fail("no such profile", hr);
    ObjectId uid, sid;
    if (!owner.empty() && (hr = find_user_by_smtp(home, owner, uid)) != S_OK)
      return fail("no such user", hr);
    auto kind = a[2] == "public"     ? provision::StoreKind::kPublic
                : a[2] == "delegate" ? provision::StoreKind::kDelegate
                                     : provision::StoreKind::kMailbox;
    hr = provision::create_store(home, id, prof.codepage, a[1], kind,
                                 owner.empty() ? nullptr : &uid, def, sid);
    return hr == S_OK ? 0 : fail("store", hr);
  }
  if ((cmd == "folder" || cmd == "message") && a.size() == 4) {
    if ((hr = find_profile(home, a[0], id, prof)) != S_OK) return fail("no such profile", hr);
    Target t;
    if ((hr = open_target(a[0], a[1], a[2], prof.codepage, t)) != S_OK)
      return fail("no such store or folder", hr);
    if (cmd == "folder") {
      std::string name;
      utf8_to_cp(prof.codepage, a[3], name);
      IMAPIFolder *f = nullptr;
      if ((hr = t.folder->CreateFolder(1, name.data(), nullptr, nullptr, 0, &f)) != S_OK)
        return fail("folder", hr);
      f->Release();
      return 0;
    }
    std::string text;
    // The file is read before CreateMessage, so an unreadable path creates no message.
    uint32_t rc = zv::read_file(a[3], text);
    if (rc != 0) return fail("read", static_cast<HRESULT>(rc));
    IAddrBook *ab = nullptr;
    t.session->OpenAddressBook(0, nullptr, 0, &ab);
    IMessage *m = nullptr;
    if ((hr = t.folder->CreateMessage(nullptr, 0, &m)) == S_OK) {
      // For "letter.json" the last 5 characters, from position 6, are compared. The match is
      // case-sensitive, and any other name is taken as .eml.
      bool json = a[3].size() > 5 && a[3].compare(a[3].size() - 5, 5, ".json") == 0;
      hr = json ? fill_from_json(m, ab, text, prof.codepage)
                : fill_from_eml(m, ab, text, prof.codepage);
      // A new message is kept in the folder only by SaveChanges, so one that failed to fill is
      // dropped by Release.
      if (hr == S_OK) hr = m->SaveChanges(KEEP_OPEN_READWRITE);
      m->Release();
    }
    if (ab) ab->Release();
    return hr == S_OK ? 0 : fail("message", hr);
  }
  if (cmd == "dump" && a.size() == 1) {
    if ((hr = find_profile(home, a[0], id, prof)) != S_OK) return fail("no such profile", hr);
    Target t;
    // The empty store name normally matches nothing, so a not-found result is expected here; only
    // a missing session stops the dump.
    if ((hr = open_target(a[0], "", "", prof.codepage, t)) != S_OK && !t.session)
      return fail("logon", hr);
    std::string out;
    if ((hr = dump_profile(t.session, prof.codepage, out)) != S_OK) return fail("dump", hr);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  return fail("unknown command or arguments", E_INVALIDARG);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string home = mapix_home();
  MAPIInitialize(nullptr);
  // run releases its Target before it returns, so those MAPI objects are gone before
  // MAPIUninitialize.
  int rc = run(home, args);
  MAPIUninitialize();
  return rc;
}
