// Keys of a mailbox folder's attr file.
#include "store/attr_file.h"

namespace attr_file {
namespace {

// Ties each property of a mailbox folder to a fixed section and key of the conf_file passed in,
// keeping no state between calls.
constexpr char kStatus[] = "status";
constexpr char kUids[] = "uids";
constexpr char kAliases[] = "aliases";
// The stem of the numbered keys. Reading, adding and removing must share it, or one would miss the
// entries another wrote.
constexpr char kAlias[] = "alias";

}  // namespace

uint32_t get_deleted(const conf_file &attr, uint32_t *value) {
  return attr.GetULONG(kStatus, "deleted", value);
}
uint32_t put_deleted(conf_file &attr, uint32_t value) {
  return attr.PutULONG(kStatus, "deleted", value);
}
uint32_t get_nuid(const conf_file &attr, uint32_t *value) {
  return attr.GetULONG(kUids, "nuid", value);
}
uint32_t put_nuid(conf_file &attr, uint32_t value) { return attr.PutULONG(kUids, "nuid", value); }
uint32_t get_uidv(const conf_file &attr, uint32_t *value) {
  return attr.GetULONG(kUids, "uidv", value);
}
uint32_t put_uidv(conf_file &attr, uint32_t value) { return attr.PutULONG(kUids, "uidv", value); }

// Returns no result code, so the caller has only the list to go by.
void read_aliases(conf_file &attr, conf_list &out) { ReadConfList(attr, kAliases, kAlias, out); }
uint32_t add_alias(conf_file &attr, const std::string &alias) {
  return attr.AddIndexed(kAliases, kAlias, alias);
}
uint32_t remove_alias(conf_file &attr, const std::string &alias) {
  return RemoveFromConfList(attr, kAliases, kAlias, alias);
}
// Drops the whole section, so no numbered key is left over.
uint32_t clear_aliases(conf_file &attr) { return attr.DeleteSection(kAliases); }

}  // namespace attr_file
