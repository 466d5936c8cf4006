// A MAPIX_HOME made for a test: profile "Main" with Alice's and Bob's mailboxes, a third
// user without a store, and public folders.
#pragma once
#include <string>
#include <vector>

#include "mapi/mapi_api.h"
#include "mapi/provision.h"

struct FixtureHome {
  std::string home;
  zv::mapi::ObjectId profile{}, alice{}, bob{}, bobby{}, alice_store{}, bob_store{}, public_store{};
  HRESULT make(const std::string &dir);
};

// Small helpers over the public interfaces.
HRESULT open_store_by_name(IMAPISession *s, const char *name, IMsgStore **out);
HRESULT open_receive_folder(IMsgStore *store, IMAPIFolder **out);
HRESULT open_sent_folder(IMsgStore *store, IMAPIFolder **out);
HRESULT set_text(IMAPIProp *obj, ULONG tag, const char *text);
std::string get_text(IMAPIProp *obj, ULONG tag);
// "<type> <address>" of each recipient row of a message (type: 1 To, 2 Cc, 3 Bcc), in table
// order.
std::vector<std::string> recipient_rows(IMessage *m);
// The recipient rows of the one message of a folder; {"not one message"} when it holds
// none or more.
std::vector<std::string> only_message_rows(IMAPIFolder *folder);
