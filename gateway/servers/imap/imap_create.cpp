// CREATE and DELETE, and create_mailbox, which makes one mailbox exist.
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/text/mailbox_names.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"
#include "store/attr_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

// Both slashes count, so CREATE drops one trailing backslash as readily as one trailing "/", and
// DELETE one leading.
bool is_sep(char c) { return c == '/' || c == '\\'; }

// Offset just after the next "/" at or after start, with the name up to it in parent; -1
// when there is none.
long get_parent(const std::string &name, size_t start, std::string &parent) {
  // Each result is the start for the next call. For "a/b/c", start 0 gives parent "a" and 2, start
  // 2 gives "a/b" and 4, and start 4 finds no "/" and gives -1 with the whole name in parent.
  if (start >= name.size()) return -1;
  const size_t pos = name.find('/', start);
  if (pos == std::string::npos) {
    parent = name;
    return -1;
  }
  parent = name.substr(0, pos);
  jlvl(4, "pos: %ld; parent: %s", static_cast<long>(pos), parent.c_str());
  return static_cast<long>(pos + 1);
}

}  // namespace

// Creates every missing ancestor folder of name (folders only). 0, or the ending result.
int create_ancestors(thread_imap_ctx &ctx, const std::string &name, const imap_command &cmd) {
  std::string parent;
  // The loop ends at the last component, so name itself is not created here; imap_create does that
  // next.
  for (long pos = get_parent(name, 0, parent); pos >= 0;
       pos = get_parent(name, static_cast<size_t>(pos), parent)) {
    // A leading "/" yields an empty first parent, which names no folder.
    if (parent.empty()) continue;
    const int rc = ctx.create_mailbox(parent, cmd, true);
    if (rc != 0 && rc != 183) return rc;
  }
  return 0;
}

// Returns 0 when the mailbox was made, 183 when it already exists (no reply sent), and 1 or a
// negative value when a NO reply was already attempted. A caller therefore answers only the first
// two.
int thread_imap_ctx::create_mailbox(const std::string &name, const imap_command &cmd,
                                    bool folder_only) {
  size_t start = 0;
  const std::string root = GetRootParent(name, start);
  const std::string folder = folder_path(name);
  jlvl(4, "(%s) Folder name: %s", "create_mailbox", folder.c_str());
  // A reply that went out becomes 1, since 0 would tell the caller that the mailbox was created; a
  // failed send keeps its negative result.
  auto no = [&](const std::string &text) {
    const int sent = reply(cmd, text);
    return sent < 0 ? sent : 1;
  };
  if (folder.empty()) return no("NO Failed to create: " + name);
  // A folder already on disk is no error: it may have been made only as an ancestor. Whether the
  // mailbox exists is decided by its attr file below.
  if (!store_text::exists(folder)) {
    const uint32_t rc = zv::make_dir(folder);
    if (ZV_FAILED(rc)) {
      ZMSTACK_Write(1, rc);
      store_text::push_step(0xFFFFFFFFu, "CreateDirectory", "create_mailbox");
      return no("NO Failed to create: " + name);
    }
  }
  // An ancestor gets no attr file, so a later CREATE of that same name takes the branch for new
  // mailboxes and succeeds.
  if (folder_only) return 0;
  // True when nothing follows the root in the name and the root, other than INBOX, maps to a
  // special folder. An existing mailbox is then not yet a refusal, as the name may be a new alias
  // for it.
  const bool alias_case = name.substr(start) == root && root != "INBOX" &&
                          IsSpecialFolder(ToSpecial(root));
  const std::string attr = folder + "/attr";
  conf_file cf;
  if (!store_text::exists(attr)) {
    // These values reach the disk only with the Save below; a failure before it leaves the folder
    // without an attr file.
    if (ZV_FAILED(attr_file::put_deleted(cf, 0))) return no("NO Could not activate mailbox");
    if (ZV_FAILED(attr_file::put_nuid(cf, 1))) return no("NO Could not set next uid");
    if (ZV_FAILED(attr_file::put_uidv(cf, 1))) return no("NO Could not set uid validity");
  } else {
    const uint32_t rc = cf.open(attr.c_str());
    if (ZV_FAILED(rc)) {
      jlvl(1, "Error 0x%X opening %s", rc, attr.c_str());
      return no("NO Could not open the attr file");
    }
    uint32_t deleted = 0;
    if (ZV_FAILED(attr_file::get_deleted(cf, &deleted))) return no("NO Could not get mailbox status");
    if (deleted == 0 && !alias_case) return 183;
    // A mailbox marked deleted is revived. Its old aliases go first, because the new one is added
    // below and would be wiped by a later clear. The next uid and uid validity are not reset here.
    if (deleted != 0) {
      attr_file::clear_aliases(cf);
      if (ZV_FAILED(attr_file::put_deleted(cf, 0))) return no("NO Could not activate mailbox");
    }
  }
  if (alias_case) {
    const uint32_t rc = attr_file::add_alias(cf, root);
    // The alias is already recorded, so this very name exists; returning here skips the Save.
    if (rc == 183) return 183;
    if (ZV_FAILED(rc)) return no("NO Could not set alias");
  }
  if (ZV_FAILED(cf.Save(attr.c_str()))) return no("NO Could not save the mailbox attributes");
  ZMSTACK_Clear(3);
  // Runs only once the alias is stored in the attr file, so a failed Save adds none here.
  if (alias_case) add_alias(root);
  const uint32_t rc = load_mailbox(folder);
  if (rc != 0 && rc != kStoreLoaded) return no("NO Could not fill message list");
  return 0;
}

int imap_create(thread_imap_ctx &ctx, const imap_command &cmd) {
  jlvl(4, "Enter %s", "imap_create");
  if (ctx.state != kImapAuthenticated && ctx.state != kImapSelected) return ctx.bad_state(cmd);
  const imap_arg *arg = imap_arg_at(cmd, 0);
  if (!arg) return ctx.reply(cmd, "BAD Arguments are invalid");
  std::string name;
  int sent = 0;
  if (!imap_name_from_client(ctx, cmd, arg->text, name, &sent)) return sent;
  // "Work/" creates "Work"; left in place, the separator would make "Work" an ancestor of an empty
  // last name.
  if (!name.empty() && is_sep(name.back())) name.pop_back();
  // INBOX always exists, in whatever case it is named.
  if (store_text::equal_nocase(name, "INBOX")) return ctx.reply(cmd, "NO Mailbox already exists");
  const std::string folder = ctx.folder_path(name);
  if (folder.empty()) return ctx.reply(cmd, "NO Failed to create: " + name);
  // The updates come first, so that only one folder lock is ever held here.
  int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  {
    // One lock covers the ancestors and the mailbox. It is released before the final reply, which
    // is why 183 is carried out of the block in rc.
    syncmbox lock(folder);
    rc = create_ancestors(ctx, name, cmd);
    if (rc != 0) return rc;
    rc = ctx.create_mailbox(name, cmd, false);
    if (rc != 0 && rc != 183) return rc;
  }
  // Creating INBOX or a mailbox that exists is an error a client must be told of.
  if (rc == 183) return ctx.reply(cmd, "NO Mailbox already exists");
  return ctx.reply(cmd, "OK CREATE completed");
}

int imap_delete(thread_imap_ctx &ctx, const imap_command &cmd) {
  jlvl(4, "Enter %s", "imap_delete");
  if (ctx.state != kImapAuthenticated && ctx.state != kImapSelected) return ctx.bad_state(cmd);
  const imap_arg *arg = imap_arg_at(cmd, 0);
  if (!arg) return ctx.reply(cmd, "BAD Arguments are invalid");
  std::string name;
  int sent = 0;
  if (!imap_name_from_client(ctx, cmd, arg->text, name, &sent)) return sent;
  if (!name.empty() && is_sep(name.front())) name.erase(0, 1);
  // The test is made on the mapped name, so a name that ToSpecial turns into INBOX is refused too.
  if (store_text::equal_nocase(ToSpecial(name), "INBOX"))
    return ctx.reply(cmd, "NO Inbox cannot be deleted");
  const std::string folder = ctx.folder_path(name);
  if (ctx.state == kImapSelected && ctx.selected && !folder.empty() &&
      store_key(folder) == ctx.selected->m_mailbox_folder)
    return ctx.reply(cmd, "NO Selected mailbox cannot be deleted");
  if (folder.empty()) return ctx.reply(cmd, "NO Mailbox not found");
  // Done before the lock below for the same reason as in imap_create: one folder lock at a time.
  int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  {
    syncmbox lock(folder);
    rc = ctx.delete_one_mailbox(name, cmd, false);
    if (rc != 0) return rc;
  }
  return ctx.reply(cmd, "OK DELETE completed");
}
