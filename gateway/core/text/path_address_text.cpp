// Text helpers on folder paths and envelope addresses.
#include <mutex>

#include "core/text/mailbox_names.h"
#include "jlog/jlog.h"

namespace {

// Extracts addresses from folder paths and envelope arguments, and compares or searches paths
// without regard to ASCII case. Path comparison goes through fold_path, which also makes both
// slash kinds equal; below_root builds on it to strip the store root before components are
// examined. The store root is the only shared state, guarded by g_root_lock, and until it is set
// whole paths are searched.
constexpr uint32_t k_syntax_error = 0xE0730006u;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Bytes outside ASCII pass through unchanged, so Cyrillic letters still compare by case.
std::string fold_path(std::string_view path) {
  std::string out(path);
  for (char &c : out) c = c == '\\' ? '/' : lower_ascii(c);
  return out;
}

std::mutex g_root_lock;
std::string g_store_root;

// The part of path below root; the whole path when it does not lie below root.
std::string_view below_root(std::string_view path, std::string_view root) {
  while (!root.empty() && is_separator(root.back())) root.remove_suffix(1);
  if (root.empty() || path.size() < root.size()) return path;
  if (stricmp_strings(path.substr(0, root.size()), root) != 0) return path;
  // The match must end at a component boundary: with root "C:/store", the path "C:/storeroom/a" is
  // returned whole.
  if (path.size() > root.size() && !is_separator(path[root.size()])) return path;
  return path.substr(root.size());
}

}  // namespace

std::string EmailFromPath(std::string_view path) {
  const std::string copy(path);
  jlvl(1, "EmailFromPath: path = %s", copy.c_str());
  std::string email;
  const size_t at = path.find('@');
  if (at != std::string_view::npos) {
    const size_t before = path.substr(0, at).find_last_of("/\\");
    const size_t after = path.find_first_of("/\\", at);
    // The component holding the first '@' counts only with a separator on both sides.
    // "C:\Store\Box@Host\INBOX" yields "box@host", while a path ending in the address yields an
    // empty string.
    if (before != std::string_view::npos && after != std::string_view::npos) {
      email.assign(path.substr(before + 1, after - before - 1));
      for (char &c : email) c = lower_ascii(c);
    }
  }
  jlvl(1, "EmailFromPath: email = %s", email.c_str());
  return email;
}

// On a syntax error address keeps its earlier value. The colon test applies only to text without
// '<', and spaces are not trimmed.
uint32_t ArgToEmail(std::string_view text, std::string &address) {
  const size_t open = text.find('<');
  if (open != std::string_view::npos) {
    const size_t close = text.find('>');
    if (close == std::string_view::npos) return k_syntax_error;
    address.assign(close > open ? text.substr(open + 1, close - open - 1) : text.substr(open + 1));
  } else {
    if (text.find(':') != std::string_view::npos) return k_syntax_error;
    address.assign(text);
  }
  jlvl(1, "Email: %s", address.c_str());
  return 0;
}

int stricmp_strings(std::string_view a, std::string_view b) {
  const std::string x = fold_path(a), y = fold_path(b);
  const int order = x.compare(y);  // char_traits<char> compares as unsigned bytes
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Lowering works byte for byte, so the returned index is valid in the original text. Separators
// are not folded here, and an empty pattern is found at 0.
size_t ifind(std::string_view text, std::string_view pattern) {
  std::string t(text), p(pattern);
  for (char &c : t) c = lower_ascii(c);
  for (char &c : p) c = lower_ascii(c);
  return t.find(p);
}

int path_has_component(std::string_view path, std::string_view name, std::string_view root) {
  // Leading, trailing or doubled separators produce empty components, which an empty name would
  // otherwise match.
  if (name.empty()) return 0;
  const std::string_view rest = below_root(path, root);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    // Unlike the root prefix, the component itself is compared exactly, case included.
    if (rest.substr(pos, end - pos) == name) return 1;
    pos = end + 1;
  }
  return 0;
}

int path_has_component(std::string_view path, std::string_view name) {
  std::string root;
  {
    // The root is copied under the lock, so the scan runs without holding it and a concurrent
    // set_store_root cannot change the string in use.
    std::lock_guard<std::mutex> lock(g_root_lock);
    root = g_store_root;
  }
  return path_has_component(path, name, root);
}

void set_store_root(std::string_view root) {
  std::lock_guard<std::mutex> lock(g_root_lock);
  g_store_root.assign(root);
}
