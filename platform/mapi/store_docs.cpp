/*
 * Converts the profile, store, user list and named-property documents between structs and indented
 * JSON. Each decode function parses under the default codec limits, resets its output, then checks
 * field by field and stops at the first bad one, so a failed call may leave the output partly
 * filled. Property bags go through the shared codec, and ids are kept as hex text.
 */
#include "mapi/store_docs.h"

#include "mapi/store_codec_json.h"

namespace zv::mapi {
namespace {

using nlohmann::json;

constexpr size_t kMaxStoresInProfile = 1000;
constexpr size_t kMaxUsers = 100000;
constexpr size_t kMaxNames = 0x7FFF;  // ids 0x8000 to 0xFFFE

// True only for a present string that parses as an id; a missing key, a wrong type and bad hex
// look the same to the caller.
bool id_field(const json &j, const char *key, ObjectId &id) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() && id_from_hex(it->get_ref<const std::string &>(), id);
}

// max counts UTF-8 bytes, not characters, so the default allows 2048 Cyrillic letters. out changes
// only on success.
bool text_field(const json &j, const char *key, std::string &out, size_t max = 4096) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string() || it->get_ref<const std::string &>().size() > max)
    return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

HRESULT decode_profile(std::string_view text, ProfileDoc &out) {
  json j;
  if (parse_doc(text, {}, j) != S_OK || !j.is_object()) return MAPI_E_CORRUPT_DATA;
  out = ProfileDoc();
  // Both fields are required: the code page default in ProfileDoc does not fill in for a missing
  // key.
  if (!text_field(j, "name", out.name) || !text_field(j, "codepage", out.codepage, 64))
    return MAPI_E_CORRUPT_DATA;
  auto it = j.find("stores");
  if (it == j.end() || !it->is_array() || it->size() > kMaxStoresInProfile)
    return MAPI_E_CORRUPT_DATA;
  for (const auto &s : *it) {
    ProfileDoc::StoreRef ref;
    if (!s.is_object() || !id_field(s, "id", ref.id)) return MAPI_E_CORRUPT_DATA;
    auto d = s.find("default");
    // A missing flag means false, but one of another type is an error rather than false.
    if (d != s.end() && !d->is_boolean()) return MAPI_E_CORRUPT_DATA;
    ref.is_default = d != s.end() && d->get<bool>();
    out.stores.push_back(ref);
  }
  return S_OK;
}

std::string encode_profile(const ProfileDoc &doc) {
  json stores = json::array();
  for (const auto &s : doc.stores)
    stores.push_back({{"id", id_hex(s.id)}, {"default", s.is_default}});
  return json{{"name", doc.name}, {"codepage", doc.codepage}, {"stores", stores}}.dump(1);
}

HRESULT decode_store(std::string_view text, StoreDoc &out) {
  json j;
  if (parse_doc(text, {}, j) != S_OK || !j.is_object() || !j.contains("props"))
    return MAPI_E_CORRUPT_DATA;
  out = StoreDoc();
  if (!id_field(j, "root", out.root)) return MAPI_E_CORRUPT_DATA;
  // receive is optional, yet a present and malformed one fails the document. has_receive records
  // whether it was there, and encode_store writes the key only when it is set.
  if (j.contains("receive")) {
    if (!id_field(j, "receive", out.receive)) return MAPI_E_CORRUPT_DATA;
    out.has_receive = true;
  }
  return props_from_json(j.at("props"), out.props, {});
}

std::string encode_store(const StoreDoc &doc) {
  json j = {{"props", props_to_json(doc.props)}, {"root", id_hex(doc.root)}};
  if (doc.has_receive) j["receive"] = id_hex(doc.receive);
  return j.dump(1);
}

HRESULT decode_users(std::string_view text, std::vector<UserDoc> &out) {
  json j;
  if (parse_doc(text, {}, j) != S_OK || !j.is_object()) return MAPI_E_CORRUPT_DATA;
  auto it = j.find("users");
  if (it == j.end() || !it->is_array() || it->size() > kMaxUsers) return MAPI_E_CORRUPT_DATA;
  out.clear();
  for (const auto &u : *it) {
    // A new UserDoc per entry gives props_from_json the empty map it needs.
    UserDoc d;
    if (!u.is_object() || !id_field(u, "id", d.id) || !u.contains("props"))
      return MAPI_E_CORRUPT_DATA;
    if (props_from_json(u.at("props"), d.props, {}) != S_OK) return MAPI_E_CORRUPT_DATA;
    out.push_back(std::move(d));
  }
  return S_OK;
}

std::string encode_users(const std::vector<UserDoc> &users) {
  json a = json::array();
  for (const auto &u : users)
    a.push_back({{"id", id_hex(u.id)}, {"props", props_to_json(u.props)}});
  return json{{"users", a}}.dump(1);
}

HRESULT decode_named(std::string_view text, NamedDoc &out) {
  json j;
  if (parse_doc(text, {}, j) != S_OK || !j.is_object()) return MAPI_E_CORRUPT_DATA;
  out = NamedDoc();
  auto next = j.find("next");
  auto names = j.find("names");
  if (next == j.end() || !next->is_number_unsigned() || names == j.end() || !names->is_array() ||
      names->size() > kMaxNames)
    return MAPI_E_CORRUPT_DATA;
  out.next = next->get<ULONG>();
  // next is the id to hand out next; 0xFFFF means that 0x8000 to 0xFFFE are used up.
  if (out.next < 0x8000 || out.next > 0xFFFF) return MAPI_E_CORRUPT_DATA;
  for (const auto &n : *names) {
    NamedProp p;
    std::string guid64;
    if (!n.is_object() || !text_field(n, "guid", guid64) || !base64_decode(guid64, p.guid) ||
        p.guid.size() != 16 || !n.contains("prop") || !n.at("prop").is_number_unsigned())
      return MAPI_E_CORRUPT_DATA;
    p.prop_id = n.at("prop").get<ULONG>();
    // Each id must be below next, or next could hand out an id already in use: with next at
    // 0x8002, only 0x8000 and 0x8001 are valid.
    if (p.prop_id < 0x8000 || p.prop_id >= out.next) return MAPI_E_CORRUPT_DATA;
    // The key present decides the kind: "name" wins if both are there, and with "lid" the default
    // MNID_ID stays.
    if (n.contains("name")) {
      p.kind = MNID_STRING;
      if (!text_field(n, "name", p.name)) return MAPI_E_CORRUPT_DATA;
    } else if (n.contains("lid") && n.at("lid").is_number_integer()) {
      p.lid = static_cast<LONG>(n.at("lid").get<int64_t>());
    } else {
      return MAPI_E_CORRUPT_DATA;
    }
    out.names.push_back(std::move(p));
  }
  return S_OK;
}

std::string encode_named(const NamedDoc &doc) {
  json a = json::array();
  for (const auto &n : doc.names) {
    json e = {{"guid", base64_encode(n.guid)}, {"prop", n.prop_id}};
    // Writes exactly one of the two keys, which is how decode_named tells the kinds apart.
    if (n.kind == MNID_STRING)
      e["name"] = n.name;
    else
      e["lid"] = n.lid;
    a.push_back(e);
  }
  return json{{"next", doc.next}, {"names", a}}.dump(1);
}

}  // namespace zv::mapi
