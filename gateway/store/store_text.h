// Small text and file helpers of the store.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace store_text {

// An ASCII capital letter as its small letter; any other byte as it is.
inline char fold_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// ASCII letters folded, other bytes compared as they are. Inline: the synchronisation runs
// it over every name of a folder several times a pass.
inline bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  return true;
}
// True when text ends with suffix (exact bytes).
bool ends_with(std::string_view text, std::string_view suffix);
// True when message is the path of the message file beside the side file side_name in folder:
// folder, "/" and side_name less its ".hdr" (exact bytes).
bool beside_side_file(std::string_view message, std::string_view folder,
                      std::string_view side_name);
// True when text ends with suffix, ASCII letters folded as equal_nocase folds them.
inline bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equal_nocase(text.substr(text.size() - suffix.size()), suffix);
}
// Components of a path split at "/" and "\" (empty ones dropped).
std::vector<std::string> split_path(const std::string &path);
// True when something exists at the path; is_dir receives whether it is a folder.
bool exists(const std::string &path, bool *is_dir = nullptr);
// Renames a damaged or orphaned file to path + suffix (a number added when that exists),
// and records it on stack 1 with the reason. Returns the new name, or empty when even the
// rename failed (the file then stays where it was).
std::string set_aside(const std::string &path, const char *suffix, const char *reason);
// CRC-32 (IEEE) of text, as the store's journals and indexes check their lines.
uint32_t crc32(std::string_view text);
// Records a failed step on stack 1 as 0xE0640002 (code, step, function).
void push_step(uint32_t code, const char *step, const char *function);

}  // namespace store_text
