// The five special folders of the local store and the names that map onto them.
#include "core/text/mailbox_names.h"
#include "jlog/jlog.h"

namespace {

// Maps the Russian and English names of standard mail folders onto five fixed names: INBOX, Sent,
// Drafts, Deleted and Junk. RootToSpecial applies this to a path by taking its first component
// from GetRootParent, passing it through ToSpecial and writing the result back in place. Case
// folding covers ASCII only, so the windows-1251 names are matched byte for byte.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

bool begins_nocase(std::string_view name, std::string_view word) {
  return name.size() >= word.size() && equals_nocase(name.substr(0, word.size()), word);
}

// substr clamps to the length of name, so a name shorter than word simply compares unequal.
bool begins(std::string_view name, std::string_view word) { return name.substr(0, word.size()) == word; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// windows-1251 names.
constexpr std::string_view k_inbox_ru = "\xC2\xF5\xEE\xE4\xFF\xF9\xE8\xE5";                  // Входящие
constexpr std::string_view k_sent_ru = "\xCE\xF2\xEF\xF0\xE0\xE2\xEB\xE5\xED\xED\xFB\xE5";   // Отправленные
constexpr std::string_view k_drafts_ru = "\xD7\xE5\xF0\xED\xEE\xE2\xE8\xEA\xE8";             // Черновики
constexpr std::string_view k_deleted_ru = "\xD3\xE4\xE0\xEB\xE5\xED\xED\xFB\xE5";            // Удаленные
// The two spellings differ in one byte, 0xB8 against 0xE5, and byte comparison needs both.
constexpr std::string_view k_deleted_yo_ru = "\xD3\xE4\xE0\xEB\xB8\xED\xED\xFB\xE5";         // Удалённые
constexpr std::string_view k_trash_ru = "\xCA\xEE\xF0\xE7\xE8\xED\xE0";                       // Корзина
constexpr std::string_view k_spam_ru = "\xD1\xEF\xE0\xEC";                                    // Спам
constexpr std::string_view k_junk_ru =
    "\xCD\xE5\xE6\xE5\xEB\xE0\xF2\xE5\xEB\xFC\xED\xE0\xFF \xEF\xEE\xF7\xF2\xE0";              // Нежелательная почта

}  // namespace

// Some names match whole and others by prefix, so "Sent Items" gives "Sent" and "Junk E-mail"
// gives "Junk". The five results map to themselves, which makes a repeated call harmless; an
// unmatched name comes back unchanged.
std::string ToSpecial(std::string_view name) {
  const std::string copy(name);
  jlvl(1024, "ToSpecial(%s)", copy.c_str());
  if (name == k_inbox_ru || equals_nocase(name, "INBOX")) return "INBOX";
  if (name == k_sent_ru || begins_nocase(name, "Sent")) return "Sent";
  if (name == k_drafts_ru) return "Drafts";
  if (begins(name, k_deleted_ru) || begins(name, k_deleted_yo_ru) || name == k_trash_ru ||
      equals_nocase(name, "Trash") || begins(name, "Deleted"))
    return "Deleted";
  if (begins_nocase(name, "Junk") || begins_nocase(name, "Spam") || begins(name, k_spam_ru) ||
      name == k_junk_ru)
    return "Junk";
  return copy;
}

// Expects a name already passed through ToSpecial: the test is case-sensitive, so "inbox" gives 0.
int IsSpecialFolder(std::string_view name) {
  return (name == "INBOX" || name == "Sent" || name == "Drafts" || name == "Junk" ||
          name == "Deleted")
             ? 1
             : 0;
}

std::string GetRootParent(std::string_view path, size_t &start) {
  const std::string copy(path);
  jlvl(1024, "GetRootParent(%s)", copy.c_str());
  // At most one leading separator is skipped, and start tells the caller where the component lies
  // in path.
  start = (!path.empty() && is_separator(path[0])) ? 1 : 0;
  size_t end = start;
  while (end < path.size() && !is_separator(path[end])) ++end;
  return std::string(path.substr(start, end - start));
}

std::string &RootToSpecial(std::string &path) {
  size_t start = 0;
  const std::string root = GetRootParent(path, start);
  // The length replaced is that of the old component, since the new name may be longer or shorter:
  // "/Sent Items/Old" becomes "/Sent/Old". An empty path stays empty.
  path.replace(start, root.size(), ToSpecial(root));
  return path;
}
