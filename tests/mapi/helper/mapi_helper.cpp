// Second process of the multi-process tests, over the profile of $MAPIX_HOME:
//   mapi_helper write <store name> <count> <subject prefix>   saves count messages into the
//       store's receive folder and creates the named property "shared" each time
//   mapi_helper loop-save <store name>   saves one big message again and again until killed
//   mapi_helper loop-submit <store name> <subject prefix>   submits messages from the store's
//       Sent Items to Alice and Bob until killed, printing each number once it is accepted
//   mapi_helper create-folder <store name> <folder name> <flags> <go file>   waits until the go
//       file exists, creates the folder under the receive folder and prints the result and the
//       new folder's entry id in hex
//   mapi_helper durable <store name>   creates the folder "Fresh" under the receive folder,
//       saves two messages into it and deletes the second, submits a message to Alice and Bob,
//       then ends at once (what was not on the disk when the calls returned is not made so
//       later)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper/mapi_fixture_home.h"

namespace {

int write_messages(IMsgStore *store, int count, const std::string &prefix) {
  IMAPIFolder *inbox = nullptr;
  if (open_receive_folder(store, &inbox) != S_OK) return 3;
  WCHAR name[] = u"shared";
  MAPINAMEID id{const_cast<GUID *>(&PS_PUBLIC_STRINGS), MNID_STRING, {}};
  id.Kind.lpwstrName = name;
  LPMAPINAMEID names[] = {&id};
  for (int k = 0; k < count; ++k) {
    IMessage *m = nullptr;
    if (inbox->CreateMessage(nullptr, 0, &m) != S_OK) return 4;
    std::string subject = prefix + std::to_string(k);
    LPSPropTagArray tags = nullptr;
    if (m->GetIDsFromNames(1, names, MAPI_CREATE, &tags) != S_OK) return 5;
    MAPIFreeBuffer(tags);
    if (set_text(m, PR_SUBJECT_A, subject.c_str()) != S_OK ||
        m->SaveChanges(KEEP_OPEN_READWRITE) != S_OK)
      return 6;
    m->Release();
  }
  inbox->Release();
  return 0;
}

int loop_save(IMsgStore *store) {
  IMAPIFolder *inbox = nullptr;
  if (open_receive_folder(store, &inbox) != S_OK) return 3;
  IMessage *m = nullptr;
  if (inbox->CreateMessage(nullptr, 0, &m) != S_OK) return 4;
  std::string body(4 << 20, 'x');
  for (unsigned gen = 0;; ++gen) {
    std::string subject = "generation " + std::to_string(gen);
    for (char &c : body) c = static_cast<char>('a' + gen % 26);
    set_text(m, PR_SUBJECT_A, subject.c_str());
    set_text(m, PR_BODY_A, body.c_str());
    if (m->SaveChanges(KEEP_OPEN_READWRITE) != S_OK) return 6;
    if (gen == 0) std::printf("saved\n"), std::fflush(stdout);
  }
}

// One recipient row per address, as a resolved address book entry would give.
HRESULT add_recipients(IMessage *m, const std::vector<std::string> &addrs) {
  std::vector<std::vector<SPropValue>> props(addrs.size());
  std::vector<ADRENTRY> entries(addrs.size());
  for (size_t k = 0; k < addrs.size(); ++k) {
    char *a = const_cast<char *>(addrs[k].c_str());
    props[k].resize(4);
    props[k][0].ulPropTag = PR_DISPLAY_NAME_A, props[k][0].Value.lpszA = a;
    props[k][1].ulPropTag = PR_EMAIL_ADDRESS_A, props[k][1].Value.lpszA = a;
    props[k][2].ulPropTag = PR_ADDRTYPE_A, props[k][2].Value.lpszA = const_cast<char *>("SMTP");
    props[k][3].ulPropTag = PR_RECIPIENT_TYPE, props[k][3].Value.l = MAPI_TO;
    entries[k].cValues = 4;
    entries[k].rgPropVals = props[k].data();
  }
  std::vector<char> buf(CbNewADRLIST(addrs.size()));
  auto *list = reinterpret_cast<LPADRLIST>(buf.data());
  list->cEntries = static_cast<ULONG>(addrs.size());
  for (size_t k = 0; k < addrs.size(); ++k) list->aEntries[k] = entries[k];
  return m->ModifyRecipients(0, list);
}

int loop_submit(IMsgStore *store, const std::string &prefix) {
  IMAPIFolder *sent = nullptr;
  if (open_sent_folder(store, &sent) != S_OK) return 3;
  for (unsigned k = 0;; ++k) {
    IMessage *m = nullptr;
    if (sent->CreateMessage(nullptr, 0, &m) != S_OK) return 4;
    std::string subject = prefix + std::to_string(k);
    if (set_text(m, PR_SUBJECT_A, subject.c_str()) != S_OK ||
        add_recipients(m, {"alice@test.local", "bob@test.local"}) != S_OK)
      return 5;
    if (m->SubmitMessage(0) != S_OK) return 6;
    m->Release();
    std::printf("%u\n", k), std::fflush(stdout);
  }
}

int create_folder(IMsgStore *store, const char *name, ULONG flags, const char *go) {
  IMAPIFolder *inbox = nullptr;
  if (open_receive_folder(store, &inbox) != S_OK) return 3;
  struct stat sb;
  while (stat(go, &sb) != 0) usleep(100);  // every process starts at once
  IMAPIFolder *f = nullptr;
  HRESULT hr =
      inbox->CreateFolder(FOLDER_GENERIC, const_cast<char *>(name), nullptr, nullptr, flags, &f);
  std::string hex;
  if (hr == S_OK) {
    SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    if (f->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, &v) != S_OK) return 4;
    for (ULONG k = 0; k < v[0].Value.bin.cb; ++k) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", v[0].Value.bin.lpb[k]);
      hex += b;
    }
    MAPIFreeBuffer(v);
    f->Release();
  }
  std::printf("%08X %s\n", static_cast<unsigned>(hr), hex.c_str());
  inbox->Release();
  return 0;
}

int durable(IMsgStore *store) {
  IMAPIFolder *inbox = nullptr, *fresh = nullptr, *sent = nullptr;
  if (open_receive_folder(store, &inbox) != S_OK || open_sent_folder(store, &sent) != S_OK)
    return 3;
  if (inbox->CreateFolder(FOLDER_GENERIC, const_cast<char *>("Fresh"), nullptr, nullptr, 0,
                          &fresh) != S_OK)
    return 4;
  SizedSPropTagArray(1, eid) = {1, {PR_ENTRYID}};
  LPSPropValue gone = nullptr;
  for (const char *subject : {"kept", "gone"}) {
    IMessage *m = nullptr;
    ULONG n = 0;
    if (fresh->CreateMessage(nullptr, 0, &m) != S_OK ||
        set_text(m, PR_SUBJECT_A, subject) != S_OK || m->SaveChanges(KEEP_OPEN_READWRITE) != S_OK ||
        m->GetProps(reinterpret_cast<LPSPropTagArray>(&eid), 0, &n, &gone) != S_OK)
      return 5;
  }
  ENTRYLIST list{1, &gone->Value.bin};
  if (fresh->DeleteMessages(&list, 0, nullptr, 0) != S_OK) return 5;
  IMessage *s = nullptr;
  if (sent->CreateMessage(nullptr, 0, &s) != S_OK || set_text(s, PR_SUBJECT_A, "sent") != S_OK ||
      add_recipients(s, {"alice@test.local", "bob@test.local"}) != S_OK ||
      s->SubmitMessage(0) != S_OK)
    return 6;
  _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  MAPIInitialize(nullptr);
  IMAPISession *s = nullptr;
  if (MAPILogonEx(0, const_cast<char *>("Main"), nullptr,
                  MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE | MAPI_EXTENDED, &s) != S_OK)
    return 2;
  IMsgStore *store = nullptr;
  if (open_store_by_name(s, argv[2], &store) != S_OK) return 2;
  std::string cmd = argv[1];
  int rc = 2;
  if (cmd == "write" && argc == 5) rc = write_messages(store, std::atoi(argv[3]), argv[4]);
  if (cmd == "loop-save") rc = loop_save(store);
  if (cmd == "loop-submit" && argc == 4) rc = loop_submit(store, argv[3]);
  if (cmd == "durable") rc = durable(store);
  if (cmd == "create-folder" && argc == 6)
    rc = create_folder(store, argv[3], std::strtoul(argv[4], nullptr, 0), argv[5]);
  store->Release();
  s->Release();
  MAPIUninitialize();
  return rc;
}
