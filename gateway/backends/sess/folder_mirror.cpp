// Start-up mirror of an IMAP account's server folders into local mailbox folders, and the
// account's folder table that the synchroniser finds each folder's server counterpart in.
#include <algorithm>
#include <vector>

#include "backends/imapcli.h"
#include "backends/sess/imap_sync_pass.h"
#include "backends/sess/smtp_sess.h"
#include "backends/sess/sync_store.h"
#include "core/shared/func_trace.h"
#include "core/text/mailbox_names.h"
#include "core/worker_threads.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "zcom_base.h"

namespace {

constexpr const char *kFunction = "SMTPSess::SyncFoldersImap";

// One listed server folder on its way to the table.
struct mirrored_folder {
  zvcli::ImapListEntry entry;
  std::string alias;  // windows-1251, "/" separators
  size_t depth = 0;   // number of "/" in alias
  bool selectable = true;
};

// Server name to the local form: windows-1251 with "/" separators. 0, -1 for a name that
// does not convert (error text in why), or 1 for a name that may not become a local path.
// Either kind of name is left out of the mirror with a notice.
int convert_name(const zvcli::ImapListEntry &e, std::string &alias, std::string &why) {
  int status = 0;
  std::string name = utf7m_to_host(e.name, status);
  if (status != 0) {
    why = name;
    return -1;
  }
  const std::string &d = e.delimiter;
  const bool no_hierarchy = d.empty() || d == "NIL" || d == "nil" || d == "Nil";
  if (d == "\\") {
    std::replace(name.begin(), name.end(), '\\', '/');
  } else if (!no_hierarchy && d != "/") {
    // A "/" or "\" inside a component of such a server's name would make a local level the
    // server does not have.
    if (name.find_first_of("/\\") != std::string::npos) return 1;
    for (size_t p = 0; (p = name.find(d, p)) != std::string::npos; p += 1)
      name.replace(p, d.size(), "/");
  } else if (no_hierarchy && name.find_first_of("/\\") != std::string::npos) {
    return 1;
  }
  if (name.find('\\') != std::string::npos || !sync_store::safe_relative_path(name)) return 1;
  alias = name;
  return 0;
}

// Creates the missing levels above a folder (plain folders, no attr file), so a server that
// lists a child before its parent, or not its parent at all, is still mirrored.
uint32_t create_parents(SMTPSess &sess, const std::string &root, const std::string &name) {
  for (size_t p = name.find('/'); p != std::string::npos; p = name.find('/', p + 1)) {
    const std::string level = root + "/" + name.substr(0, p);
    struct ::stat st;
    if (zv::stat_path(level, st)) continue;
    uint32_t rc = sess.CreateLocalFolder(level, true);
    if (ZV_FAILED(rc)) return rc;
  }
  return 0;
}

// The account's inbox selected on cli as its folder pass will select it, when the server
// lists one that can be: the pass that takes the connection over then starts without waiting
// for the answer, which came while the store loaded. A failure only leaves it to the pass.
imap_parking::selected_ahead inbox_ahead(zvcli::IMAPCLI &cli,
                                         const std::vector<zvcli::ImapListEntry> &entries) {
  imap_parking::selected_ahead ahead;
  for (const auto &e : entries) {
    if (stricmp_strings(e.name, "INBOX") != 0) continue;
    if (e.attributes.find("\\Noselect") == std::string::npos)
      imap_sync::select_ahead(cli, e.name, ahead);
    break;
  }
  return ahead;
}

// LIST "" "*" over a fresh connection. 0 or the pushed failure; usetlsin keeps the mode
// that worked. After a good answer the connection waits in lot for the folder pass.
uint32_t list_server_folders(const CfgParams *cfg, UserParams &user,
                             std::vector<zvcli::ImapListEntry> &entries, imap_parking::lot &lot) {
  auto owned = std::make_unique<zvcli::IMAPCLI>(
      user.server.c_str(), user.username.c_str(), user.password.c_str(), user.port,
      cfg ? cfg->timeout : 15, cfg ? cfg->msg_size_limit : 0, user.usetlsin.load(), nullptr);
  zvcli::IMAPCLI &cli = *owned;
  uint32_t rc = cli.start();
  if (ZV_FAILED(rc)) {
    sync_store::push_step(rc, "imapcli.start", kFunction);
    return rc;
  }
  user.usetlsin.store(cli.m_use_tls);
  std::vector<std::string> untagged;
  rc = cli.list("\"\" \"*\"", untagged);
  if (ZV_FAILED(rc)) {
    sync_store::push_step(rc, "imapcli.list", kFunction);
  } else {
    rc = zvcli::parse_list_responses(untagged, entries);
    if (ZV_FAILED(rc)) sync_store::push_step(rc, "imapcli.parse_list_responses", kFunction);
  }
  if (rc != 0) {
    cli.quit();
    return rc;
  }
  imap_parking::selected_ahead ahead = inbox_ahead(cli, entries);
  lot.park(std::move(owned), imap_parking::key_of(user), std::move(ahead));
  return rc;
}

}  // namespace

uint32_t SMTPSess::SyncFoldersImap(const std::string &root, UserParams &user) {
  uint32_t result = 0;
  func_trace_ret trace(kFunction, 2, &result);
  std::vector<zvcli::ImapListEntry> entries;
  result = list_server_folders(cfg, user, entries, parked_imap_);
  if (ZV_FAILED(result)) return result;

  std::vector<mirrored_folder> folders;
  for (const auto &e : entries) {
    mirrored_folder f;
    f.entry = e;
    f.selectable = e.attributes.find("\\Noselect") == std::string::npos;
    std::string why;
    const int conv = convert_name(e, f.alias, why);
    if (conv < 0) {
      // Local folder names are windows-1251: a name with other characters cannot be one.
      // The account's other folders are still mirrored.
      jlvl(1, "utf7m_to_host: %s", why.c_str());
      sync_store::event_notice(
          "Server folder not mirrored, its name has characters outside windows-1251: " + e.name);
      continue;
    }
    if (conv > 0) {
      sync_store::event_notice("Server folder not mirrored, its name cannot be a local folder: " +
                               e.name);
      continue;
    }
    f.depth = static_cast<size_t>(std::count(f.alias.begin(), f.alias.end(), '/'));
    folders.push_back(std::move(f));
  }
  // Parents before children, the server's order kept among equals.
  std::stable_sort(
      folders.begin(), folders.end(),
      [](const mirrored_folder &a, const mirrored_folder &b) { return a.depth < b.depth; });

  for (const auto &f : folders) {
    smtpfolder sf;
    sf.alias = f.alias;
    sf.name = f.alias;
    RootToSpecial(sf.name);
    sf.srvname = f.entry.name;
    jlvl(8, "sf.name: %s; sf.alias: %s", sf.name.c_str(), sf.alias.c_str());
    sf.localpath = root + "/" + sf.name;
    result = create_parents(*this, root, sf.name);
    if (result == 0) result = CreateLocalFolder(sf.localpath, !f.selectable);
    if (ZV_FAILED(result)) {
      jlvl(1, "CreateLocalFolder (%s) error: 0x%lX", sf.localpath.c_str(),
           static_cast<unsigned long>(result));
      sync_store::push_step(result, "CreateLocalFolder", kFunction);
      ZMSTACK_Write(1, sync_store::kFreeText, sf.localpath.c_str());
      return result;
    }
    user.folders.push_back(sf);
    if (sf.name == "INBOX" || sf.name == "Sent" || sf.name == "Drafts" || sf.name == "Deleted")
      gw::AddToSynclist(sf.localpath);
  }
  user.folders_mirrored = true;
  result = 0;
  return result;
}
