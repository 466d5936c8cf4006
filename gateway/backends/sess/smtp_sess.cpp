// The session of profile type "SMTP": the start-up pass over the accounts, the dispatch of
// one folder to its synchroniser, the preparation of the users and the removal of a folder
// tree.
#include "smtp_sess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "backends/pop3cli.h"
#include "core/process_globals.h"
#include "core/text/mailbox_names.h"
#include "core/text_case.h"
#include "core/worker_threads.h"
#include "errors/win_error.h"
#include "find_handle.h"
#include "fs/file_ops.h"
#include "fs/path_text.h"
#include "func_trace.h"
#include "jlog/jlog.h"
#include "mailbox_roots.h"
#include "smtp_sess_texts.h"
#include "store_preload.h"
#include "zcom.h"

namespace {

constexpr uint32_t kNothingToSync = 1168;       // ERROR_NOT_FOUND
constexpr uint32_t kConnProblems = 0xE06C0003;  // the mail server could not be reached
constexpr uint32_t kUnknownType = ZE_FREE_TEXT;
// The special folders every account has locally, in the order they are made.
constexpr const char *kSpecialFolders[] = {"INBOX", "Drafts", "Sent", "Deleted"};

bool is_folder(const std::string &path) {
  struct stat st;
  return zv::stat_path(path, st) && S_ISDIR(st.st_mode);
}

// Windows error number of a failed file call (the HRESULT form is 0x8007xxxx).
int32_t win_number(uint32_t hresult) { return static_cast<int32_t>(hresult & 0xFFFF); }

}  // namespace

// An account whose server cannot be reached at start-up still gets its special folders and
// has them queued, so that it is synchronised as soon as the server is back.
static void prepare_offline_account(SMTPSess &sess, const std::string &root) {
  for (const char *name : kSpecialFolders) {
    const std::string folder = root + "/" + name;
    if (ZV_FAILED(sess.CreateLocalFolder(folder, false))) return;
    gw::AddToSynclist(folder);
  }
}

uint32_t SMTPSess::SyncFolders() {
  uint32_t rc = 0;
  func_trace_ret trace("SMTPSess::SyncFolders", 1, &rc);
  std::vector<std::string> known;
  for (const UserParams &user : cfg->users) known.push_back(user.email);
  mailbox_roots::set_aside_unknown(*cfg, known, "SMTPSess::SyncFolders");
  // The stores that exist load while the mirrors below wait on the servers; PrepareUsers
  // then loads only what the mirrors made.
  std::vector<std::string> stores;
  for (const UserParams &user : cfg->users)
    if (is_folder(cfg->users_folder + user.email)) stores.push_back(cfg->users_folder + user.email);
  store_preload preload(std::move(stores));
  for (UserParams &user : cfg->users) {
    const std::string root = cfg->users_folder + user.email;
    if (!is_folder(root)) {
      const uint32_t made = zv::make_dir(root, 0700);
      if (made != 0) {
        jlvl(1, "Could not create: %s; error: %ld", root.c_str(), long(win_number(made)));
        ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, uint32_t(win_number(made)), "CreateDirectory",
                      "SMTPSess::SyncFolders");
        return rc = ZE_STEP_FAILED;
      }
    }
    if (user.conntype == "POP3") {
      rc = SyncFoldersPop3(root, user);
      if (ZV_FAILED(rc)) {
        jlvl(1, "SyncFoldersPop3 error: %ld", long(int32_t(rc)));
        ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "SyncFoldersPop3", "SMTPSess::SyncFolders");
      }
    } else if (user.conntype == "IMAP") {
      rc = SyncFoldersImap(root, user);
      if (ZV_FAILED(rc)) {
        jlvl(1, "SyncFoldersImap error: %ld", long(int32_t(rc)));
        ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "SyncFoldersImap", "SMTPSess::SyncFolders");
      }
    } else {
      jlvl(1, "Unknown connection type: %s", user.conntype.c_str());
      ZMSTACK_Write(ZMSTACK_LOG, kUnknownType, "Unknown connection type");
      rc = kUnknownType;
    }
    if (rc == kConnProblems) prepare_offline_account(*this, root);
    // The next account's client empties the stacks once it connects: this account's failure
    // goes to the event log first. The last account's stays for the caller.
    if (ZV_FAILED(rc) && &user != &cfg->users.back()) gw::FlushErrorStacks();
  }
  preload.join();
  if (rc == kConnProblems) {
    ZCOM_MessageBox(nullptr, smtpsess::texts::kServerUnreachable, smtpsess::texts::kCaption,
                    ZCOM_MB_OK | ZCOM_MB_ICONINFORMATION | ZCOM_MB_SETFOREGROUND);
    // The start goes on: the account is synchronised when its server answers again.
    jlvl(1, "Mail server unreachable at start-up; its folders wait on the sync list");
    rc = 0;
  }
  // What the failing accounts left on the stacks belongs to this pass, not to the shutdown.
  if (ZV_SUCCEEDED(rc)) gw::FlushErrorStacks();
  return rc;
}

uint32_t SMTPSess::SyncFoldersPop3(const std::string &root, UserParams &user) {
  uint32_t rc = 0;
  func_trace_ret trace("SMTPSess::SyncFoldersPop3", 1, &rc);
  {
    zvcli::POP3CLI client(user.server.c_str(), user.username.c_str(), user.password.c_str(),
                          user.port, cfg->timeout, cfg->msg_size_limit, user.usetlsin.load(), nullptr);
    rc = client.start();
    if (ZV_FAILED(rc)) {
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "pop3cli.start", "SMTPSess::SyncFoldersPop3");
      return rc;
    }
    user.usetlsin.store(client.m_use_tls);
    client.quit();
  }
  static const char *const kSteps[] = {"CreateLocalFolder (receive folder)",
                                       "CreateLocalFolder (Drafts)", "CreateLocalFolder (Sent)",
                                       "CreateLocalFolder (Deleted)"};
  for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
    const std::string folder = root + "/" + kSpecialFolders[i];
    rc = CreateLocalFolder(folder, false);
    if (ZV_FAILED(rc)) {
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, kSteps[i], "SMTPSess::SyncFoldersPop3");
      return rc;
    }
    if (i == 0) gw::AddToSynclist(folder);
  }
  return rc = 0;
}

uint32_t SMTPSess::SyncFolder(const std::string &local_folder) {
  uint32_t rc = 0;
  func_trace_ret trace("SMTPSess::SyncFolder", 1, &rc);
  jlvl(1, "local mailbox path: %s", local_folder.c_str());
  UserParams *user = nullptr;
  for (UserParams &u : cfg->users) {
    if (path_has_component(local_folder, u.email)) {
      user = &u;
      break;
    }
  }
  if (user == nullptr) {
    jlvl(1, "User and server folder not found");
    return rc = kNothingToSync;
  }
  if (user->conntype == "POP3") {
    rc = SyncFolderPop3(*user, local_folder);
    if (ZV_FAILED(rc)) {
      jlvl(1, "SyncFolderPop3 error: %ld", long(int32_t(rc)));
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "SyncFolderPop3", "SMTPSess::SyncFolder");
    }
    return rc;
  }
  if (user->conntype == "IMAP") {
    // The folder table is built from the server's LIST; when the server could not be reached
    // at start-up it is built now, once the server answers. A mirror that ran to its end is
    // not repeated, even when it found no folder it could mirror.
    if (user->folders.empty() && !user->folders_mirrored) {
      rc = SyncFoldersImap(cfg->users_folder + user->email, *user);
      if (ZV_FAILED(rc)) {
        jlvl(1, "SyncFoldersImap error: %ld", long(int32_t(rc)));
        ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "SyncFoldersImap", "SMTPSess::SyncFolder");
        return rc;
      }
    }
    rc = SyncFolderImap(*user, local_folder);
    if (ZV_FAILED(rc)) {
      jlvl(1, "SyncFolderImap error: 0x%lX", static_cast<unsigned long>(rc));
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "SyncFolderImap", "SMTPSess::SyncFolder");
    }
    return rc;
  }
  jlvl(1, "Unknown connection type: %s", user->conntype.c_str());
  ZMSTACK_Write(ZMSTACK_LOG, kUnknownType, "Unknown connection type");
  return rc = kUnknownType;
}

uint32_t SMTPSess::PrepareUsers() {
  uint32_t rc = 0;
  func_trace_ret trace("SMTPSess::PrepareUsers", 1, &rc);
  for (const UserParams &user : cfg->users) {
    rc = PrepareUser(cfg->users_folder + user.email);
    if (ZV_FAILED(rc)) {
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "PrepareUser", "SMTPSess::PrepareUsers");
      return rc;
    }
    rc = InitCryptoContext(user.email);
    if (ZV_FAILED(rc)) {
      ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "InitCryptoContext", "SMTPSess::PrepareUsers");
      return rc;
    }
  }
  return rc = 0;
}

int32_t SMTPSess::RemoveFolderTree(const std::string &path) {
  {
    find_handle fh(path + "/*.*");
    if (!fh.found()) {
      if (fh.error != zv::kErrorFileNotFound && fh.error != zv::kErrorNoMoreFiles)
        return static_cast<int32_t>(fh.error);
    } else {
      do {
        const std::string name = fh.data.cFileName;
        if (name.empty() || name[0] == '.') continue;
        const std::string child = path + "/" + name;
        if (fh.data.dwFileAttributes & zv::kFileAttributeDirectory) {
          const int32_t rc = RemoveFolderTree(child);
          if (rc != 0) return rc;
          continue;
        }
        zv::set_mode(child, 0600);  // a read-only file is removed all the same
        const uint32_t removed = zv::remove_file(child);
        if (removed != 0) return win_number(removed);
      } while (fh.next());
      if (fh.error != zv::kErrorNoMoreFiles) return static_cast<int32_t>(fh.error);
    }
  }
  const uint32_t removed = zv::remove_dir(path);
  return removed != 0 ? win_number(removed) : 0;
}
