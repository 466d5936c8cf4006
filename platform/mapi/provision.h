// Making profiles, users and stores under a MAPIX_HOME: used by the admin tool and tests.
// Texts given here are UTF-8 and are kept in the profile's code page (8-bit properties).
#pragma once
#include <string>
#include <vector>

#include "mapi/store_layout.h"

namespace zv::mapi::provision {

enum class StoreKind { kMailbox, kPublic, kDelegate };

HRESULT create_profile(const std::string &home, const std::string &name,
                       const std::string &codepage, ObjectId &id);
HRESULT add_user(const std::string &home, const std::string &codepage, const std::string &name,
                 const std::string &smtp, const std::vector<std::string> &proxies,
                 const std::string &ex_address, ObjectId &id);
// A store with its folders, listed in the profile. A mailbox gets Inbox (the receive
// folder), Sent Items, Deleted Items, Drafts and Junk E-mail below its IPM subtree, with the
// special entry-id properties on the store, its root folder and its Inbox; a public store
// gets the IPM subtree only. owner may be null (no owner).
HRESULT create_store(const std::string &home, const ObjectId &profile, const std::string &codepage,
                     const std::string &name, StoreKind kind, const ObjectId *owner,
                     bool is_default, ObjectId &id);

}  // namespace zv::mapi::provision
