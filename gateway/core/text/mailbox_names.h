// Mailbox-name and address text helpers. Names and paths are windows-1251 byte strings;
// paths use "/" or "\" as separators. IMAP clients exchange mailbox names in the modified
// UTF-7 of RFC 3501 section 5.1.3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Modified UTF-7 ---------------------------------------------------------------------------

// A client's modified UTF-7 name to windows-1251. status 0 on success; on failure status -1
// and the returned text is the conversion's error message (test status before using it).
std::string utf7m_to_host(std::string_view name, int &status);
// A windows-1251 name to modified UTF-7, with the same status rule (a windows-1251 name
// always converts).
std::string host_to_utf7m(std::string_view name, int &status);

// Big-endian UTF-16 bytes of a modified UTF-7 text; throws std::runtime_error
// "RemoveBase64 error: Couldn't find the end of Base64 substring" for an open "&" run.
std::string RemoveBase64(std::string_view text);
// Modified UTF-7 text of big-endian UTF-16 bytes.
std::string Utf16beToUtf7m(std::string_view bytes);
// Base64 with the alphabet A-Z a-z 0-9 + , and no "=" padding.
std::string Base64mEncode(std::string_view bytes);
// Characters outside the alphabet count as 0.
std::string Base64mDecode(std::string_view text);

// Special folders ----------------------------------------------------------------------------

// "INBOX", "Sent", "Drafts", "Deleted" or "Junk" for a localized or alias name, else the
// name unchanged.
std::string ToSpecial(std::string_view name);
// 1 when the name is exactly one of the five special names, else 0.
int IsSpecialFolder(std::string_view name);
// The first component of a mailbox path; start is its offset (1 after a leading separator).
std::string GetRootParent(std::string_view path, size_t &start);
// Replaces the first component of path by its ToSpecial name; returns path.
std::string &RootToSpecial(std::string &path);

// Paths and addresses --------------------------------------------------------------------

// The user's e-mail address: the component of path that holds the first "@", lower-cased;
// empty when there is no "@" or no separator before or after it.
std::string EmailFromPath(std::string_view path);
// The address of an envelope address text ("<a@b>" or a bare address): 0, or 0xE0730006
// ("Syntax error") for "<" without ">" or a ":" outside angle brackets. Not recorded.
uint32_t ArgToEmail(std::string_view text, std::string &address);
// 0 when two paths are equal ignoring ASCII case with "\" and "/" the same, else the sign
// of the comparison.
int stricmp_strings(std::string_view a, std::string_view b);
// Offset of the first occurrence of pattern in text ignoring ASCII case, or
// std::string::npos (the largest size value).
size_t ifind(std::string_view text, std::string_view pattern);

// 1 when name (exact bytes) is a whole component of the part of path below the store's
// root, else 0. Every component is examined, so a folder above the store that happens to
// carry the name, or a longer component that merely contains it, never counts.
// The root is the one registered with set_store_root; a path outside it is examined whole.
int path_has_component(std::string_view path, std::string_view name);
// The same with an explicit root (empty: the whole path is examined).
int path_has_component(std::string_view path, std::string_view name, std::string_view root);
// Registers the folder below which path_has_component looks (the configuration loader sets
// it to the users folder of the store). Thread-safe; an empty root examines whole paths.
void set_store_root(std::string_view root);
