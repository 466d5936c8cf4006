// Where the layer keeps things, and the shape of its ids and entry ids.
//
// $MAPIX_HOME (default mapi/ in the data folder):
//   addrbook.json                         the address book (mail users)
//   profiles/<id>/profile.json            name, code page, the profile's stores
//   profiles/<id>/faults                  optional fault-injection rules (tests)
//   profiles/<id>/spool/<id>.json         copies of submitted messages
//   profiles/<id>/outgoing/<id>.sub       submissions not yet finished (and store.lock)
//   stores/<id>/store.json                store properties, root and receive folder
//   stores/<id>/namedprops.json           named-property ids of the store
//   stores/<id>/folders/<id>/folder.json  folder properties
//   stores/<id>/folders/<id>/messages/<id>.json   one message, whole
// Every <id> is 32 lower-case hex digits made here; display names live inside the files.
//
// Entry ids: 4 flag bytes, 16-byte store id, a kind byte, 16-byte object id.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "mapi/mapi_defs.h"

namespace zv::mapi {

using ObjectId = std::array<uint8_t, 16>;

enum class EntryKind : uint8_t { kStore = 1, kFolder = 2, kMessage = 3, kMailUser = 4 };

struct EntryRef {
  EntryKind kind = EntryKind::kStore;
  ObjectId store{};
  ObjectId object{};
};

constexpr size_t kEntryIdSize = 4 + 16 + 1 + 16;

// A new id: 8 bytes of the clock (big-endian nanoseconds, so names sort by creation) and 8
// random bytes.
ObjectId new_id();
std::string id_hex(const ObjectId &id);
bool id_from_hex(std::string_view hex, ObjectId &id);  // exactly 32 lower-case hex digits

std::string make_entryid(EntryKind kind, const ObjectId &store, const ObjectId &object,
                         uint32_t flags = 0);
bool parse_entryid(const void *bytes, size_t cb, EntryRef &out);

std::string mapix_home();
std::string profiles_dir(const std::string &home);
std::string profile_dir(const std::string &home, const ObjectId &profile);
std::string store_dir(const std::string &home, const ObjectId &store);
std::string folder_dir(const std::string &store_dir, const ObjectId &folder);
std::string message_path(const std::string &store_dir, const ObjectId &folder,
                         const ObjectId &message);
std::string addrbook_path(const std::string &home);

}  // namespace zv::mapi
