// Loading mailboxes into the registry: one folder, or every folder below a user root.
#include <vector>

#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/folder_scan.h"
#include "store/imap_store.h"
#include "store/store_text.h"
#include "zcom_base.h"

uint32_t load_mailbox(const std::string &folder, gle::position *pos) {
  syncmbox lock(folder);
  imapbox box;
  const uint32_t rc = box.fill(store_key(folder));
  if (rc == 0 || rc == kStoreLoaded) {
    put_mailbox(lock.entry(), std::move(box), 1);
  } else {
    imapbox empty;
    empty.m_mailbox_folder = store_key(folder);
    put_mailbox(lock.entry(), std::move(empty), 0);
  }
  if (pos) *pos = lock.pos();
  return rc;
}

namespace {

constexpr int kMaxDepth = 64;

uint32_t load_tree(const std::string &folder, int depth) {
  if (depth > kMaxDepth) return 0;
  // Only the folders: a mailbox of thousands of message files is not stat-ed file by file,
  // nor listed again when its load just listed it.
  std::vector<std::string> names;
  if (!folder_scan::subfolders(folder, names) && zv::list_subdirs_sorted(folder, names) != 0)
    return 0;
  uint32_t failed = 0;
  for (const auto &name : names) {
    const std::string child = folder + "/" + name;
    if (store_text::exists(child + "/attr")) {
      const uint32_t rc = load_mailbox(child);
      if (rc != 0 && rc != kStoreLoaded && rc != kStoreMailboxDeleted) {
        store_text::push_step(rc, "imapbox::fill", "load_user_store");
        ZMSTACK_Write(1, 0xE0640009u, child.c_str());
        ++failed;
      }
    }
    failed += load_tree(child, depth + 1);
  }
  return failed;
}

}  // namespace

uint32_t load_user_store(const std::string &user_root) {
  return load_tree(store_key(user_root), 0);
}
