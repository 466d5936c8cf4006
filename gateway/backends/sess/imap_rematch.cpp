// After a server folder's UIDVALIDITY changed, its old uids say nothing: the local copies
// are matched with the server's messages again by size and header, and the folder's
// UIDVALIDITY is remembered in its attr file.
#include <list>
#include <map>
#include <mutex>

#include "backends/sess/imap_sync_pass.h"
#include "core/mime/mfmessage.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/shared/find_handle.h"
#include "jlog/jlog.h"
#include "store/side_file.h"
#include "zcom_base.h"

namespace imap_sync {
namespace {

using match_key = std::pair<uint32_t, std::string>;  // size, header

// The server's messages by key: their uids in server order.
uint32_t server_keys(server_folder &srv, std::map<match_key, std::list<std::string>> &keys) {
  if (srv.exists() == 0 || srv.exists() == 0xFFFFFFFF) return 0;
  std::vector<std::string> items = {"UID", "RFC822.SIZE", "BODY.PEEK[HEADER]"};
  std::vector<std::string> untagged;
  uint32_t rc = srv.cli.fetch("1:*", items, 64 * 1024, untagged);
  if (ZV_FAILED(rc)) {
    sync_store::push_step(rc, "imapcli.fetch", kFunction);
    return rc;
  }
  for (const auto &r : untagged) {
    std::string uid, size, head;
    zvcli::parse_fetch_response(r, "UID", uid);
    zvcli::parse_fetch_response(r, "RFC822.SIZE", size);
    zvcli::parse_fetch_response(r, "BODY[HEADER]", head);
    if (!is_uid_text(uid)) continue;
    keys[{static_cast<uint32_t>(std::strtoul(size.c_str(), nullptr, 10)), header_key(head)}]
        .push_back(uid);
  }
  return 0;
}

// Gives one side file its new identifier, or none (with the mark that lets the local pass
// upload it again, also in Sent). 0 or the save's failure.
uint32_t rematch_one(const std::string &side, std::map<match_key, std::list<std::string>> &keys) {
  conf_file cf(side.c_str());
  if (ZV_FAILED(static_cast<uint32_t>(cf.status))) return 0;
  std::string id, eml;
  uint32_t size = 0;
  if (sync_store::conf_rc(side_file::get_entryid(cf, id)) != 0) {
    ZMSTACK_Clear(3);
    return 0;
  }
  sync_store::conf_rc(side_file::get_pathname(cf, eml));
  sync_store::conf_rc(side_file::get_size(cf, &size));
  ZMSTACK_Clear(3);
  std::string text = eml.empty() ? std::string() : mfmessage::read_file(eml);
  ZMSTACK_Clear(3);
  auto it = keys.find({size, header_key(text)});
  if (!text.empty() && it != keys.end() && !it->second.empty()) {
    jlvl(8, "rematched %s: uid %s -> %s", side.c_str(), id.c_str(), it->second.front().c_str());
    sync_store::conf_rc(side_file::put_entryid(cf, it->second.front()));
    it->second.pop_front();
  } else {
    jlvl(8, "no server copy after UIDVALIDITY change: %s", side.c_str());
    sync_store::conf_rc(side_file::remove_entryid(cf));
    sync_store::conf_rc(side_file::put_reupload(cf, 1));
  }
  return sync_store::conf_rc(cf.Save());
}

}  // namespace

uint32_t rematch_local_copies(server_folder &srv, sync_store::folder_pass &pass) {
  std::map<match_key, std::list<std::string>> keys;
  uint32_t rc = server_keys(srv, keys);
  if (rc) return rc;
  for (const char *pattern : {"*.hdr", "*.hid", "*.dlt"}) {
    find_handle search(pass.folder + "/" + pattern);
    if (!search.found()) continue;
    do {
      if (search.data.dwFileAttributes & zv::kFileAttributeDirectory) continue;
      cs_lock guard(&pass.lock());
      rc = rematch_one(pass.folder + "/" + search.data.cFileName, keys);
      if (rc) {
        sync_store::push_step(rc, "Save(hdr)", kFunction);
        return rc;
      }
    } while (search.next());
  }
  return 0;
}

uint32_t remembered_uidvalidity(const std::string &folder) {
  const std::string attr = folder + "/attr";
  conf_file cf(attr.c_str(), conf_file::if_exists);
  uint32_t value = 0;
  if (sync_store::conf_rc(cf.GetULONG("sync", "uidvalidity", &value)) != 0) value = 0;
  ZMSTACK_Clear(3);
  return value;
}

uint32_t remember_uidvalidity(const std::string &folder, uint32_t value) {
  const std::string attr = folder + "/attr";
  conf_file cf(attr.c_str(), conf_file::if_exists);
  uint32_t rc = sync_store::conf_rc(cf.PutULONG("sync", "uidvalidity", value));
  if (rc == 0) rc = sync_store::conf_rc(cf.Save());
  return rc;
}

}  // namespace imap_sync
