// Second process of the multi-process tests, over the profile of $MAPIX_HOME:
//   mapi_helper write <store name> <count> <subject prefix>   saves count messages into the
//       store's receive folder and creates the named property "shared" each time
//   mapi_helper loop-save <store name>   saves one big message again and again until killed
#include <cstdio>
#include <cstdlib>
#include <string>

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
  store->Release();
  s->Release();
  MAPIUninitialize();
  return rc;
}
