// The small documents of a profile and a store (profile, store, address book, named
// properties) as text. Pure; a bad document gives MAPI_E_CORRUPT_DATA.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "mapi/store_codec.h"
#include "mapi/store_layout.h"

namespace zv::mapi {

struct ProfileDoc {
  struct StoreRef {
    ObjectId id{};
    bool is_default = false;
  };
  std::string name;  // UTF-8
  std::string codepage = "windows-1251";
  std::vector<StoreRef> stores;
};

struct StoreDoc {
  PropMap props;
  ObjectId root{};
  ObjectId receive{};
  bool has_receive = false;
};

struct UserDoc {
  ObjectId id{};
  PropMap props;
};

struct NamedProp {
  std::string guid;  // 16 bytes
  ULONG kind = MNID_ID;
  LONG lid = 0;
  std::string name;  // UTF-8, for MNID_STRING
  ULONG prop_id = 0;
};

struct NamedDoc {
  ULONG next = 0x8000;
  std::vector<NamedProp> names;
};

HRESULT decode_profile(std::string_view text, ProfileDoc &out);
std::string encode_profile(const ProfileDoc &doc);
HRESULT decode_store(std::string_view text, StoreDoc &out);
std::string encode_store(const StoreDoc &doc);
HRESULT decode_users(std::string_view text, std::vector<UserDoc> &out);
std::string encode_users(const std::vector<UserDoc> &users);
HRESULT decode_named(std::string_view text, NamedDoc &out);
std::string encode_named(const NamedDoc &doc);

}  // namespace zv::mapi
