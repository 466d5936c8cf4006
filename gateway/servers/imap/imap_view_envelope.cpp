// ENVELOPE: the header fields as written (unfolded), and the address lists read with GMime.
#include <gmime/gmime.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/mime/mime_gmime.h"
#include "core/text/charset_convert.h"
#include "servers/imap/imap_view.h"
#include "servers/imap/imap_wire.h"

namespace {

// Longest address-list value handed to the address parser; a longer field is cut there.
constexpr size_t kMaxAddressField = 64 * 1024;

bool plain_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

// A decoded display name (UTF-8 from GMime) in a form every client reads: as it is when it is
// plain ASCII, else one encoded word, windows-1251 Q when that charset holds every character,
// UTF-8 B otherwise.
std::string name_text(const char *utf8) {
  std::string name = utf8 ? utf8 : "";
  if (plain_ascii(name)) return name;
  std::string host;
  if (to_host_checked(name, "utf-8", host)) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "=?windows-1251?Q?";
    for (unsigned char c : host) {
      if (std::isalnum(c) && c < 0x80) {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '_';
      } else {
        out += '=';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out + "?=";
  }
  gchar *b64 = g_base64_encode(reinterpret_cast<const guchar *>(name.data()), name.size());
  std::string out = std::string("=?utf-8?B?") + b64 + "?=";
  g_free(b64);
  return out;
}

// The display names of an address-list value as written: the phrase before each "<" and
// the name before each ":" of a group, outside quotes and comments; a name that is one
// quoted string is given without its quotes and escapes.
std::vector<std::string> raw_names(std::string_view text) {
  std::vector<std::string> out;
  std::string phrase;
  int comment = 0;
  bool in_angle = false;
  const auto take = [&out, &phrase]() {
    size_t b = phrase.find_first_not_of(" \t");
    size_t e = phrase.find_last_not_of(" \t");
    std::string name = b == std::string::npos ? std::string() : phrase.substr(b, e - b + 1);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      std::string plain;
      for (size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && i + 2 < name.size()) ++i;
        plain += name[i];
      }
      name = plain;
    }
    if (!name.empty()) out.push_back(name);
    phrase.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (comment > 0) {
      if (c == '\\')
        ++i;
      else if (c == '(')
        ++comment;
      else if (c == ')')
        --comment;
      continue;
    }
    if (in_angle) {
      in_angle = c != '>';
      continue;
    }
    if (c == '"') {
      const size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      phrase.append(text.substr(start, i - start + 1));
    } else if (c == '(') {
      comment = 1;
    } else if (c == '<') {
      in_angle = true;
      take();
    } else if (c == ':') {
      take();
    } else if (c == ',' || c == ';') {
      phrase.clear();
    } else {
      phrase += c;
    }
  }
  return out;
}

// The display name as the client sends it: as written in the header when that is plain ASCII
// (encoded words stay as they are) and reads as the name the parser found; else the
// parser's decoded name re-encoded by name_text.
std::string display_name(const char *utf8, const std::vector<std::string> &raw) {
  const std::string name = utf8 ? utf8 : "";
  for (const auto &r : raw) {
    if (!plain_ascii(r)) continue;
    if (r == name) return r;
    char *decoded = g_mime_utils_header_decode_phrase(mime_options(), r.c_str());
    const bool same = decoded && name == decoded;
    g_free(decoded);
    if (same) return r;
  }
  return name_text(utf8);
}

std::string one_mailbox(InternetAddressMailbox *mb, const std::vector<std::string> &raw) {
  const char *name = internet_address_get_name(INTERNET_ADDRESS(mb));
  const std::string addr = mailbox_address(mb);  // the domain as written, never decoded
  const size_t at = addr.rfind('@');
  const std::string local = at == std::string::npos ? addr : addr.substr(0, at);
  std::string out = "(";
  if (name && *name)
    out += imap_quote_string(display_name(name, raw));
  else out += "NIL";
  out += " NIL " + imap_quote_string(local) + " ";
  out += at == std::string::npos ? std::string("NIL") : imap_quote_string(addr.substr(at + 1));
  return out + ")";
}

void append_list(InternetAddressList *list, std::string &out, int depth,
                 const std::vector<std::string> &raw);

void append_address(InternetAddress *ia, std::string &out, int depth,
                    const std::vector<std::string> &raw) {
  if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
    out += one_mailbox(INTERNET_ADDRESS_MAILBOX(ia), raw);
  } else if (INTERNET_ADDRESS_IS_GROUP(ia) && depth == 0) {
    const char *name = internet_address_get_name(ia);
    out += "(NIL NIL " + imap_quote_string(display_name(name, raw)) + " NIL)";
    append_list(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out, depth + 1,
                raw);
    out += "(NIL NIL NIL NIL)";
  }
}

void append_list(InternetAddressList *list, std::string &out, int depth,
                 const std::vector<std::string> &raw) {
  if (!list) return;
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i)
    append_address(internet_address_list_get_address(list, i), out, depth, raw);
}

std::string field_nstring(const view_entity &e, const char *name) {
  const view_field *f = e.field(name);
  if (!f) return "NIL";
  return imap_quote_string(view_unfold(f->value));
}

std::string field_addresses(const view_entity &e, const char *name) {
  const view_field *f = e.field(name);
  return f ? envelope_addresses(f->value) : std::string("NIL");
}

}  // namespace

std::string envelope_addresses(std::string_view value) {
  const std::string text = view_unfold(value.substr(0, kMaxAddressField));
  if (text.empty()) return "NIL";
  mime_keep_converters(text);
  InternetAddressList *list = internet_address_list_parse(mime_options(), text.c_str());
  std::string inner;
  append_list(list, inner, 0, raw_names(text));
  if (list) g_object_unref(list);
  return inner.empty() ? std::string("NIL") : "(" + inner + ")";
}

std::string build_envelope(const view_entity &e) {
  const std::string from = field_addresses(e, "From");
  std::string sender = field_addresses(e, "Sender");
  std::string reply_to = field_addresses(e, "Reply-To");
  if (sender == "NIL") sender = from;
  if (reply_to == "NIL") reply_to = from;
  std::string out = "(";
  out += field_nstring(e, "Date") + " ";
  out += field_nstring(e, "Subject") + " ";
  out += from + " " + sender + " " + reply_to + " ";
  out += field_addresses(e, "To") + " ";
  out += field_addresses(e, "Cc") + " ";
  out += field_addresses(e, "Bcc") + " ";
  out += field_nstring(e, "In-Reply-To") + " ";
  out += field_nstring(e, "Message-ID");
  return out + ")";
}

std::string view_nstring(const std::string *text) {
  return text ? imap_quote_string(*text) : std::string("NIL");
}
