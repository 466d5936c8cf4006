// ENVELOPE: the header fields as written (unfolded), and the address lists read with GMime.
#include <gmime/gmime.h>

#include <cctype>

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

std::string one_mailbox(InternetAddressMailbox *mb) {
  const char *name = internet_address_get_name(INTERNET_ADDRESS(mb));
  const std::string addr = internet_address_mailbox_get_addr(mb) ? internet_address_mailbox_get_addr(mb) : "";
  const size_t at = addr.rfind('@');
  const std::string local = at == std::string::npos ? addr : addr.substr(0, at);
  std::string out = "(";
  if (name && *name) out += imap_quote_string(name_text(name));
  else out += "NIL";
  out += " NIL " + imap_quote_string(local) + " ";
  out += at == std::string::npos ? std::string("NIL") : imap_quote_string(addr.substr(at + 1));
  return out + ")";
}

void append_list(InternetAddressList *list, std::string &out, int depth);

void append_address(InternetAddress *ia, std::string &out, int depth) {
  if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
    out += one_mailbox(INTERNET_ADDRESS_MAILBOX(ia));
  } else if (INTERNET_ADDRESS_IS_GROUP(ia) && depth == 0) {
    const char *name = internet_address_get_name(ia);
    out += "(NIL NIL " + imap_quote_string(name_text(name)) + " NIL)";
    append_list(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out, depth + 1);
    out += "(NIL NIL NIL NIL)";
  }
}

void append_list(InternetAddressList *list, std::string &out, int depth) {
  if (!list) return;
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) append_address(internet_address_list_get_address(list, i), out, depth);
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
  InternetAddressList *list = internet_address_list_parse(mime_options(), text.c_str());
  std::string inner;
  append_list(list, inner, 0);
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
