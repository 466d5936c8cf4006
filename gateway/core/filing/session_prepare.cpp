// Folder preparation of the session base: loading a user's mailbox folders into the
// registry at start-up, and making a mailbox folder for the synchronisers.
#include <mutex>
#include <string>
#include <vector>

#include "core/session.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/shared/func_trace.h"
#include "errors/win_error.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/attr_file.h"
#include "store/folder_scan.h"
#include "store/imap_store.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

// Sub-folders of a folder that can be mailboxes (names not starting with "."), sorted. The
// store load's own listing gives them while it proves the folder unchanged; else only the
// folders are listed (a mailbox of thousands of message files is not matched name by name).
// None when the folder cannot be listed.
std::vector<std::string> child_folders(const std::string &folder) {
  std::vector<std::string> names;
  if (!folder_scan::subfolders(folder, names) && zv::list_subdirs_sorted(folder, names) != 0)
    return {};
  std::vector<std::string> out;
  for (auto &name : names)
    if (name[0] != '.') out.push_back(std::move(name));
  return out;
}

// True when the folder's registry entry holds a loaded mailbox (the start-up store load
// that ran beside the folder mirror loaded it): it is kept, not loaded a second time.
// The folder lock is taken after the registry lock is released (a position stays valid), in
// the order syncmbox takes them.
bool loaded_already(const std::string &folder) {
  gle::position pos;
  {
    cs_lock guard(&gw::g_cs_glelist);
    pos = gle::find(folder);
    if (!gle_valid(pos)) return false;
  }
  std::lock_guard<std::recursive_mutex> entry(pos->cs());
  return pos->loaded == 1;
}

// Puts a filled mailbox into the registry: into the entry the start-up load left unloaded
// when it could not load the folder (a second entry would be one that gle::find never
// returns), else into a new entry.
void register_filled(gle &element) {
  element.loaded = 1;
  gle::position pos;
  {
    cs_lock guard(&gw::g_cs_glelist);
    pos = gle::find(element.ib.m_mailbox_folder);
    if (!gle_valid(pos)) {
      add_gle(element);
      return;
    }
  }
  std::lock_guard<std::recursive_mutex> entry(pos->cs());
  put_mailbox(*pos, std::move(element.ib), 1);
}

}  // namespace

uint32_t CSession::PrepareUser(const std::string &user_root) {
  uint32_t rc = 0;
  func_trace_ret trace("CSession::PrepareUser", 1, &rc);
  const std::vector<std::string> names = child_folders(user_root);
  if (names.empty()) {
    jlvl(1, "No subfolders found in %s", user_root.c_str());
    return rc;
  }
  for (const auto &name : names) {
    rc = PrepareFolder(user_root + "/" + name);
    if (ZV_FAILED(rc)) {
      store_text::push_step(rc, "PrepareFolder", "PrepareUser");
      return rc;
    }
  }
  return rc;
}

// A folder that IMAP DELETE or RENAME left marked deleted is not loaded (it stays on disk as
// a name CREATE can make active again), and neither is a folder without an attr file (a
// level of the server's hierarchy that holds no messages, made by the folder mirror), but
// the sub-folders of both, which are live mailboxes, are.
uint32_t CSession::PrepareFolder(const std::string &folder) {
  uint32_t rc = 0;
  func_trace_ret trace("CSession::PrepareFolder", 1, &rc);
  gle element;
  const bool mailbox = store_text::exists(folder + "/attr");
  const bool loaded = mailbox && loaded_already(folder);
  rc = mailbox && !loaded ? element.ib.fill(folder, 0xFFFFFFFFu) : 0;
  if (loaded) {
    jlvl(1, "Mailbox %s was loaded during the start-up synchronisation", folder.c_str());
  } else if (!mailbox) {
    jlvl(1, "No attr file in %s; not a mailbox", folder.c_str());
  } else if (rc == kStoreMailboxDeleted) {
    jlvl(1, "Mailbox %s is marked deleted; not loaded", folder.c_str());
    ZMSTACK_Clear(1);
    rc = 0;
  } else if (ZV_FAILED(rc)) {
    store_text::push_step(rc, "element.ib.fill", "PrepareFolder");
    return rc;
  } else {
    register_filled(element);
  }
  const std::vector<std::string> names = child_folders(folder);
  if (names.empty()) {
    jlvl(1, "No subfolders found in %s", folder.c_str());
    return rc;
  }
  for (const auto &name : names) {
    rc = PrepareFolder(folder + "/" + name);
    if (ZV_FAILED(rc)) {
      store_text::push_step(rc, "PrepareFolder", "PrepareFolder");
      return rc;
    }
  }
  return rc;
}

uint32_t CSession::CreateLocalFolder(const std::string &folder, bool no_attr) {
  uint32_t rc = 0;
  func_trace_ret trace("CSession::CreateLocalFolder", 1, &rc);
  jlvl(1, "Check %s for existence", folder.c_str());
  if (!store_text::exists(folder)) {
    jlvl(1, "Creating %s", folder.c_str());
    const uint32_t made = zv::make_dir(folder, 0700);
    if (made != 0) {
      jlvl(1, "Could not create: %s; error: %ld", folder.c_str(), static_cast<long>(made & 0xFFFF));
      ZMSTACK_Write(1, ZE_STEP_FAILED, made, "CreateDirectory", "CreateLocalFolder");
      return rc = ZE_STEP_FAILED;
    }
  }
  if (no_attr) return rc;
  const std::string attr = folder + "/attr";
  if (store_text::exists(attr)) return rc;
  conf_file cf;
  if (ZV_FAILED(rc = attr_file::put_deleted(cf, 0)) || ZV_FAILED(rc = attr_file::put_nuid(cf, 1)) ||
      ZV_FAILED(rc = attr_file::put_uidv(cf, 1)) || ZV_FAILED(rc = cf.Save(attr.c_str()))) {
    store_text::push_step(rc, "Save(attr)", "CreateLocalFolder");
    return rc;
  }
  return rc;
}
