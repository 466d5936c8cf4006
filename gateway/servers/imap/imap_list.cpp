// LIST and LSUB, with the pattern match and the walk over the user's folder tree.
#include <vector>

#include "core/process_globals.h"
#include "core/shared/cs_lock.h"
#include "core/text/mailbox_names.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_wire.h"
#include "store/store_text.h"

namespace {

constexpr size_t kMaxPattern = 1024;
constexpr int kMaxDepth = 40;

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

// 0 when name matches pattern ("*" any run, "%" any run without "/", ASCII letters without
// regard to case), 1 when not. Linear in the product of the lengths: no backtracking.
int match_wildcard(const std::string &pattern, const std::string &name) {
  const size_t m = pattern.size();
  std::vector<char> cur(m + 1, 0), next(m + 1, 0);
  auto close = [&](std::vector<char> &v) {
    for (size_t j = 0; j < m; ++j)
      if (v[j] && (pattern[j] == '*' || pattern[j] == '%')) v[j + 1] = 1;
  };
  cur[0] = 1;
  close(cur);
  for (char c : name) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t j = 0; j < m; ++j) {
      if (!cur[j]) continue;
      const char p = pattern[j];
      if (p == '*' || (p == '%' && c != '/')) next[j] = 1, any = true;
      else if (p != '*' && p != '%' && fold(p) == fold(c)) next[j + 1] = 1, any = true;
    }
    if (!any) return 1;
    close(next);
    cur.swap(next);
  }
  return cur[m] ? 0 : 1;
}

namespace {

std::string list_line(const char *kind, const std::string &attrs, const std::string &name) {
  int status = 0;
  const std::string w = host_to_utf7m(name, status);
  return std::string("* ") + kind + " (" + attrs + ") \"/\" " + imap_quote(w) + "\r\n";
}

std::string attributes(bool active, bool children) {
  std::string a = active ? "" : "\\Noselect ";
  return a + (children ? "\\HasChildren" : "\\HasNoChildren");
}

std::vector<std::string> subfolders(const std::string &folder) {
  std::vector<std::string> out;
  if (zv::list_subdirs_sorted(folder, out) != 0) out.clear();
  return out;
}

// The names under which a mailbox is shown: special folders other than INBOX under each of
// their aliases, otherwise the name with its root mapped.
std::vector<std::string> shown_names(thread_imap_ctx &ctx, const std::string &t) {
  size_t start = 0;
  const std::string root = GetRootParent(t, start);
  const std::string s = ToSpecial(root);
  std::vector<std::string> out;
  auto *list = ctx.special_alias_list(s);
  if (s != "INBOX" && list && !list->empty()) {
    for (const auto &alias : *list) out.push_back(alias + t.substr(start + root.size()));
  } else {
    out.push_back(s + t.substr(start + root.size()));
  }
  return out;
}

// Sends the LIST lines of the mailboxes below base that match the pattern, each after its
// descendants. A mailbox that is not active (deleted, or a folder without attr file) is
// listed only while something below it is listed; listed tells whether anything below base
// was. 0, or the negative result of a failed write.
int list_one_level(thread_imap_ctx &ctx, const std::string &base, const std::string &pattern,
                   const imap_command &cmd, int depth, bool &listed) {
  listed = false;
  if (depth > kMaxDepth) return 0;
  std::string u = base;
  if (!u.empty()) RootToSpecial(u);
  const std::string folder = ctx.user_path + u;
  const auto entries = subfolders(folder.empty() ? folder : folder.substr(0, folder.size() - 1));
  if (entries.empty()) jlvl(4, "list_one_level(%s): No mailboxes found", base.c_str());
  for (const auto &e : entries) {
    const std::string t = base + e;
    if (ctx.folder_path(t).empty()) continue;
    bool inferiors = false;
    int rc = list_one_level(ctx, t + "/", pattern, cmd, depth + 1, inferiors);
    if (rc < 0) return rc;
    bool active = false;
    {
      syncmbox lock(ctx.user_path + u + e);
      active = ctx.mailbox_selectable(t) != 0;
    }
    if (!active && !inferiors) continue;
    listed = true;
    for (const auto &n : shown_names(ctx, t)) {
      if (match_wildcard(pattern, n) != 0) continue;
      rc = ctx.send_response(list_line("LIST", attributes(active, inferiors), n));
      if (rc < 0) return rc;
    }
  }
  return 0;
}

// Reads and converts the reference and the pattern (LIST and LSUB share the checks).
bool read_list_args(thread_imap_ctx &ctx, const imap_command &cmd, std::string &ref,
                    std::string &pattern, int &sent) {
  if (!imap_arg_at(cmd, 0)) return sent = ctx.reply(cmd, "BAD Specify reference name"), false;
  if (!imap_arg_at(cmd, 1)) return sent = ctx.reply(cmd, "BAD Specify mailbox"), false;
  if (imap_arg_at(cmd, 2)) return sent = ctx.reply(cmd, "BAD Unnecessary argument(s)"), false;
  if (cmd.argv[0].text.size() + cmd.argv[1].text.size() > kMaxPattern)
    return sent = ctx.reply(cmd, "BAD Arguments are invalid"), false;
  return imap_name_from_client(ctx, cmd, cmd.argv[0].text, ref, &sent) &&
         imap_name_from_client(ctx, cmd, cmd.argv[1].text, pattern, &sent);
}

bool has_wildcard(const std::string &s) { return s.find_first_of("*%") != std::string::npos; }

}  // namespace

int imap_list(thread_imap_ctx &ctx, const imap_command &cmd) {
  int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  if (ctx.state != kImapAuthenticated && ctx.state != kImapSelected) return ctx.bad_state(cmd);
  std::string ref, pattern;
  int sent = 0;
  if (!read_list_args(ctx, cmd, ref, pattern, sent)) return sent;
  if (!ref.empty()) {
    const bool ends = is_sep(ref.back());
    if (!ctx.mailbox_exists(ends ? ref.substr(0, ref.size() - 1) : ref))
      return ctx.reply(cmd, "NO Reference not found");
    if (!ends) ref += '/';
  }
  if (pattern.empty()) {
    rc = ctx.send_response("* LIST (\\Noselect) \"/\" \"\"\r\n");
    return rc < 0 ? rc : ctx.reply(cmd, "OK LIST completed");
  }
  std::string s = ref + pattern;
  if (!s.empty() && is_sep(s.front())) s.erase(0, 1);
  // INBOX is named in any case and always listed as INBOX.
  if (store_text::equal_nocase(s.substr(0, 5), "INBOX") && (s.size() == 5 || is_sep(s[5])))
    s.replace(0, 5, "INBOX");
  if (!has_wildcard(s) && ctx.mailbox_exists(s)) {
    size_t start = 0;
    const std::string root = GetRootParent(s, start);
    const std::string special = ToSpecial(root);
    bool show = true;
    if (IsSpecialFolder(special) && special != "INBOX") show = ctx.register_alias(root) != 0;
    const bool active = ctx.mailbox_selectable(s) != 0;
    const bool inferiors = ctx.has_listed_inferior(s) != 0;
    if (show && (active || inferiors)) {
      rc = ctx.send_response(list_line("LIST", attributes(active, inferiors), s));
      if (rc < 0) return rc;
    }
  } else if (has_wildcard(s)) {
    bool listed = false;
    rc = list_one_level(ctx, ref, s, cmd, 0, listed);
    if (rc < 0) return rc;
  }
  return ctx.reply(cmd, "OK LIST completed");
}

int imap_lsub(thread_imap_ctx &ctx, const imap_command &cmd) {
  int rc = ctx.update_selected(cmd);
  if (rc < 0) return rc;
  if (ctx.state != kImapAuthenticated && ctx.state != kImapSelected) return ctx.bad_state(cmd);
  std::string ref, pattern;
  int sent = 0;
  if (!read_list_args(ctx, cmd, ref, pattern, sent)) return sent;
  if (!ref.empty() && !is_sep(ref.back())) ref += '/';
  std::string s = ref + pattern;
  if (!s.empty() && is_sep(s.front())) s.erase(0, 1);
  if (!s.empty()) {
    cs_lock guard(&gw::g_cs_subscriptions);
    // Another connection of the user may have subscribed or unsubscribed since LOGIN.
    if (!ctx.reload_subscriptions()) return ctx.reply(cmd, "NO Cannot access user info file");
    const size_t last = s.find_last_of("*%");
    const bool percent_last = last != std::string::npos && s[last] == '%';
    for (const auto &m : ctx.subscriptions) {
      std::string line;
      if (match_wildcard(s, m) == 0) {
        bool active = false;
        if (ctx.mailbox_exists(m)) {
          syncmbox lock(ctx.folder_path(m));
          active = ctx.mailbox_selectable(m) != 0;
        }
        line = list_line("LSUB", active ? "" : "\\Noselect", m);
      } else if (percent_last) {
        for (size_t cut = m.find('/'); cut != std::string::npos; cut = m.find('/', cut + 1)) {
          const std::string a = m.substr(0, cut);
          if (match_wildcard(s, a) != 0) continue;
          bool listed = false;
          for (const auto &x : ctx.subscriptions) listed = listed || store_text::equal_nocase(x, a);
          if (!listed) line = list_line("LSUB", "\\Noselect", a);
          break;
        }
      }
      if (!line.empty() && (rc = ctx.send_response(line)) < 0) return rc;
    }
  }
  return ctx.reply(cmd, "OK LSUB completed");
}
