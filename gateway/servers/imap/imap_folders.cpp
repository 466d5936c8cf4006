// Mailbox names, folder paths and the folder routines of the mailbox hierarchy.
#include <vector>

#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/text/mailbox_names.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_session.h"
#include "store/attr_file.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

constexpr size_t kMaxLevels = 32;
constexpr size_t kMaxComponent = 200;
constexpr int kMaxWalkDepth = 40;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Moves one message (side file and message file) from folder src to folder dst under the
// uid given. The message file goes along with its side file: left behind, it would be a file
// without side file in the old folder, which the synchroniser of a synchronised folder (INBOX,
// the special folders) deletes, and the renamed mailbox would keep a side file naming nothing.
// Every step leaves a side file naming a message file that exists: the message file first gets
// its second name in dst, then the side file names it there, then the side file moves, and
// only then does the old name go. A second name already there is taken when it is the very
// file (left by a move cut short); another file of that name is never replaced. A side file
// naming no existing file, with no message file beside it either, moves as it is.
uint32_t move_message(const std::string &src, const std::string &dst, const std::string &side_name,
                      uint32_t uid) {
  const std::string a = src + "/" + side_name, b = dst + "/" + side_name;
  conf_file side(a.c_str());
  uint32_t rc = static_cast<uint32_t>(side.status);
  if (ZV_FAILED(rc)) return rc;
  std::string old_message;
  const std::string new_message = dst + "/" + side_name.substr(0, side_name.size() - 4);
  struct ::stat st {};
  bool linked = false;
  const bool named = !ZV_FAILED(side_file::get_pathname(side, old_message));
  // The message file beside the side file, of its name, is the one this folder holds: a side
  // file of a store moved or copied from another place still names the old place, and the
  // file there is not this store's (it may not exist, or sit on another file system). Left
  // behind, the file beside would be a file without side file.
  const std::string beside = a.substr(0, a.size() - 4);
  if (named && zv::stat_path(beside, st)) old_message = beside;
  if (named && old_message != new_message && zv::stat_path(old_message, st)) {
    rc = zv::link_or_same(old_message, new_message);
    if (rc != 0) return rc;
    linked = true;
    rc = side_file::put_pathname(side, new_message);
  }
  if (!ZV_FAILED(rc)) rc = side_file::put_uid(side, uid);
  if (!ZV_FAILED(rc)) rc = side.Save();
  if (ZV_FAILED(rc)) {
    // The side file on disk still names the old message file.
    if (linked) zv::remove_file(new_message);
    return rc;
  }
  // From here the side file names the new message file; the old name goes once it has moved.
  rc = zv::rename_no_replace(a, b);
  if (rc != 0) {
    // The side file stays in src: it names the old message file again.
    if (linked && !ZV_FAILED(side_file::put_pathname(side, old_message)) && !ZV_FAILED(side.Save()))
      zv::remove_file(new_message);
    return rc;
  }
  if (linked) zv::remove_file(old_message);
  return 0;
}

// Sub-folder names of a folder, in name order.
std::vector<std::string> subfolders(const std::string &folder) {
  std::vector<std::string> out;
  if (zv::list_subdirs_sorted(folder, out) != 0) out.clear();
  return out;
}

bool attr_active(const std::string &folder) {
  const std::string attr = folder + "/attr";
  if (!store_text::exists(attr)) return false;
  conf_file cf;
  if (ZV_FAILED(cf.open(attr.c_str()))) {
    ZMSTACK_Clear(3);
    return false;
  }
  uint32_t deleted = 1;
  if (ZV_FAILED(attr_file::get_deleted(cf, &deleted))) {
    ZMSTACK_Clear(3);
    return false;
  }
  return deleted == 0;
}

}  // namespace

std::string thread_imap_ctx::folder_path(const std::string &name) const {
  if (user_path.empty()) return {};
  std::string_view rest = name;
  if (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || is_sep(rest[i])) {
      if (part.empty() || part == "." || part == ".." || part.size() > kMaxComponent) return {};
      parts.push_back(part);
      part.clear();
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c < 0x20 || c == 0x7F || c == ':') return {};
    part += rest[i];
  }
  if (parts.empty() || parts.size() > kMaxLevels) return {};
  parts[0] = ToSpecial(parts[0]);
  std::string path = user_path;
  for (size_t i = 0; i < parts.size(); ++i) path += (i ? "/" : "") + parts[i];
  return path;
}

int thread_imap_ctx::mailbox_exists(const std::string &name) const {
  const std::string fp = folder_path(name);
  return !fp.empty() && store_text::exists(fp) ? 1 : 0;
}

int thread_imap_ctx::mailbox_selectable(const std::string &name) const {
  const std::string fp = folder_path(name);
  return !fp.empty() && attr_active(fp) ? 1 : 0;
}

int thread_imap_ctx::has_listed_inferior(const std::string &name, int depth) const {
  const std::string fp = folder_path(name);
  if (fp.empty() || depth > kMaxWalkDepth) return 0;
  for (const auto &e : subfolders(fp))
    if (attr_active(fp + "/" + e) || has_listed_inferior(name + "/" + e, depth + 1)) return 1;
  return 0;
}

std::list<std::string> *thread_imap_ctx::special_alias_list(const std::string &canonical) {
  for (int i = 0; i < kSpecialCount; ++i)
    if (canonical == kSpecialNames[i]) return &aliases[i];
  return nullptr;
}

void thread_imap_ctx::add_alias(const std::string &name) {
  if (auto *list = special_alias_list(ToSpecial(name))) list->push_back(name);
}

void thread_imap_ctx::remove_alias(const std::string &name) {
  if (auto *list = special_alias_list(ToSpecial(name))) list->remove(name);
}

int thread_imap_ctx::register_alias(const std::string &name) {
  const std::string s = ToSpecial(name);
  std::list<std::string> *list = special_alias_list(s);
  const bool has_aliases = list && !list->empty();
  if (has_aliases) {
    if (name == s) return 0;
    for (const auto &a : *list)
      if (a == name) return 1;
  } else if (name == s) {
    return 1;
  }
  const std::string folder = user_path + s;
  {
    syncmbox lock(folder);
    conf_file cf;
    const std::string attr = folder + "/attr";
    const uint32_t rc = cf.open(attr.c_str());
    if (!ZV_FAILED(rc)) {
      attr_file::add_alias(cf, name);
      cf.Save(attr.c_str());
    } else if (has_aliases) {
      ZMSTACK_Out(1, nullptr);
      jlvl(1, "Error 0x%X opening %s", rc, attr.c_str());
    } else {
      ZMSTACK_Clear(1);
    }
  }
  add_alias(name);
  return 1;
}

int thread_imap_ctx::move_messages(const std::string &from, const std::string &to,
                                   const imap_command &cmd) {
  const std::string src = folder_path(from), dst = folder_path(to);
  if (src.empty() || dst.empty()) return reply(cmd, "NO Could not move " + from) < 0 ? -1 : 1;
  std::vector<std::string> names, sides;
  zv::list_dir_sorted(src, names);
  for (auto &n : names)
    if (store_text::ends_with(n, ".eml.hdr")) sides.push_back(n);
  if (sides.empty()) {
    jlvl(4, "No message files found");
    return 0;
  }
  // Moved messages get uids of the target, above everything it holds, so that no uid
  // repeats there and every uid stays below the target's next uid.
  uint32_t first = 0, uidv = 0;
  const uint32_t rc = allocate_uids(dst, nullptr, static_cast<uint32_t>(sides.size()), first, uidv);
  if (ZV_FAILED(rc)) {
    const int sent = reply(cmd, "NO Could not move " + sides.front());
    return sent < 0 ? sent : 1;
  }
  for (size_t i = 0; i < sides.size(); ++i) {
    if (move_message(src, dst, sides[i], first + static_cast<uint32_t>(i)) != 0) {
      const int sent = reply(cmd, "NO Could not move " + sides[i]);
      return sent < 0 ? sent : 1;
    }
  }
  return 0;
}

int thread_imap_ctx::copy_mailbox(const std::string &from, const std::string &to,
                                  const imap_command &cmd) {
  const std::string src = folder_path(from), dst = folder_path(to);
  jlvl(4, "(%s) Folder name: %s", "copy_mailbox", dst.c_str());
  if (src.empty() || dst.empty()) return reply(cmd, "NO Failed to create: " + to) < 0 ? -1 : 1;
  if (!store_text::exists(dst)) {
    const uint32_t rc = zv::make_dir(dst);
    if (rc != 0) {
      ZMSTACK_Write(1, rc);
      store_text::push_step(0xFFFFFFFFu, "CreateDirectory", "copy_mailbox");
      const int sent = reply(cmd, "NO Failed to create: " + to);
      return sent < 0 ? sent : 1;
    }
  }
  if (!store_text::exists(dst + "/attr")) {
    std::string data;
    uint32_t rc = zv::read_file(src + "/attr", data);
    if (rc == 0) rc = zv::write_file_atomic(dst + "/attr", data);
    if (rc != 0) {
      ZMSTACK_Write(1, rc);
      store_text::push_step(0, "CopyFile", "copy_mailbox");
      const int sent = reply(cmd, "NO Failed to copy: " + from);
      return sent < 0 ? sent : 1;
    }
  }
  return 0;
}

int thread_imap_ctx::delete_one_mailbox(const std::string &name, const imap_command &cmd,
                                        bool quiet) {
  size_t start = 0;
  const std::string root = GetRootParent(name, start);
  const std::string s = ToSpecial(root);
  const std::string folder = folder_path(name);
  jlvl(4, "Folder name: %s", folder.c_str());
  auto no = [&](const char *text) {
    const int sent = reply(cmd, text);
    return sent < 0 ? sent : 1;
  };
  if (folder.empty() || !store_text::exists(folder)) return no("NO Mailbox not found");
  const std::string attr = folder + "/attr";
  conf_file cf;
  if (!store_text::exists(attr) || ZV_FAILED(cf.open(attr.c_str()))) {
    ZMSTACK_Clear(3);
    return no("NO Mailbox is not selectable");
  }
  uint32_t deleted = 0;
  if (ZV_FAILED(attr_file::get_deleted(cf, &deleted))) return no("NO Could not get mailbox status");
  if (deleted != 0) return quiet ? 0 : no("NO Mailbox is already deleted");
  const bool nested = name.substr(start) != root;
  if (nested || !IsSpecialFolder(s)) {
    if (ZV_FAILED(attr_file::put_deleted(cf, 1))) return no("NO Could not set mailbox status");
    if (ZV_FAILED(cf.Save(attr.c_str()))) return no("NO Could not save the mailbox attributes");
    std::vector<std::string> names;
    zv::list_dir_sorted(folder, names);
    for (auto &n : names)
      if (store_text::ends_with(n, ".eml.hdr")) zv::remove_file(folder + "/" + n);
    cs_lock guard(&gw::g_cs_glelist);
    auto pos = gle::find(folder);
    if (gle_valid(pos)) {
      pos->ib.m_messages.clear();
      pos->loaded = 0;
    }
    return 0;
  }
  const uint32_t rc = attr_file::remove_alias(cf, name.substr(start));
  if (ZV_FAILED(rc)) return static_cast<int>(rc);
  if (ZV_FAILED(cf.Save(attr.c_str()))) return no("NO Could not save the mailbox attributes");
  remove_alias(name.substr(start));
  return 0;
}

int thread_imap_ctx::rename_descendants(const std::string &from, const std::string &to,
                                        const imap_command &cmd, int depth) {
  const std::string src = folder_path(from);
  if (src.empty() || depth > kMaxWalkDepth) return 0;
  const auto children = subfolders(src);
  if (children.empty()) jlvl(4, "No descendants found");
  for (const auto &c : children) {
    const std::string a = from + "/" + c, b = to + "/" + c;
    int rc = 0;
    {
      syncmbox_pair locks(folder_path(a), folder_path(b));
      rc = copy_mailbox(a, b, cmd);
      if (rc == 0) rc = move_messages(a, b, cmd);
      if (rc == 0) rc = delete_one_mailbox(a, cmd, true);
    }
    if (rc == 0) rc = rename_descendants(a, b, cmd, depth + 1);
    if (rc != 0) return rc;
  }
  return 0;
}

bool thread_imap_ctx::open_registered(const std::string &folder, gle::position &pos) {
  {
    cs_lock guard(&gw::g_cs_glelist);
    pos = gle::find(folder);
  }
  if (!attr_active(folder)) return false;
  bool loaded = false;
  if (gle_valid(pos)) {
    cs_lock guard(&pos->cs());
    loaded = pos->loaded != 0;
  }
  if (loaded) return true;
  const uint32_t rc = load_mailbox(folder, &pos);
  return rc == 0 || rc == kStoreLoaded;
}

void thread_imap_ctx::reload_tree(const std::string &folder, int depth) {
  if (depth > kMaxWalkDepth || folder.empty()) return;
  if (store_text::exists(folder + "/attr")) load_mailbox(folder);
  for (const auto &c : subfolders(folder)) reload_tree(folder + "/" + c, depth + 1);
}
