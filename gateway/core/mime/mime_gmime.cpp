#include "core/mime/mime_gmime.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>

#include "core/text/charset_convert.h"

namespace {

GMimeParserOptions *parser_options() {
  static GMimeParserOptions *options = [] {
    GMimeParserOptions *o = g_mime_parser_options_new();
    // Raw 8-bit header text is read as UTF-8, else as windows-1251, the system's own charset.
    const char *fallback[] = {"UTF-8", "windows-1251", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
    g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
    return o;
  }();
  return options;
}

std::string trim(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string stream_bytes(GMimeStream *stream) {
  GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return std::string(reinterpret_cast<const char *>(bytes->data), bytes->len);
}

// GMime opens and closes a converter for every encoded word and charset part; each close
// unloads the charset's module when nothing else holds it, so the next open loads it again.
// A converter of one of these charsets is opened the first time a message or header text
// names the charset and never closed, which keeps its module loaded; a run that meets none
// loads none of them. The names are iconv's (case-insensitive), with the common aliases.
constexpr const char *kKeptCharsets[] = {
    "KOI8-R",     "KOI8-U",     "CP1251",   "windows-1251", "CP866",        "IBM866",
    "ISO-8859-5", "ISO-8859-1", "latin1",   "CP1252",       "windows-1252", "ISO-8859-15",
    "UTF-16",     "UTF-16LE",   "UTF-16BE", "UTF-32",       "UTF-7"};
constexpr size_t kKept = std::size(kKeptCharsets);
// Held for the life of the process (and reachable, so leak checkers do not report them).
iconv_t g_kept_converters[kKept];
std::once_flag g_kept_once[kKept];

void keep_converter(const char *charset) {
  if (charset == nullptr || *charset == '\0') return;
  const char *name = g_mime_charset_iconv_name(charset);
  for (size_t i = 0; i < kKept; ++i)
    if (g_ascii_strcasecmp(name, kKeptCharsets[i]) == 0 ||
        g_ascii_strcasecmp(charset, kKeptCharsets[i]) == 0) {
      std::call_once(g_kept_once[i],
                     [i] { g_kept_converters[i] = iconv_open("UTF-8", kKeptCharsets[i]); });
      return;
    }
}

// The charsets an entity's header names: its encoded words and its charset parameter.
void keep_entity_converters(GMimeObject *entity) {
  GMimeHeaderList *list = g_mime_object_get_header_list(entity);
  const int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    const char *raw = g_mime_header_get_raw_value(g_mime_header_list_get_header_at(list, i));
    if (raw) mime_keep_converters(raw);
  }
  // A message object has no content type of its own (its body part has): GMime refuses the
  // question aloud.
  if (GMimeContentType *type = g_mime_object_get_content_type(entity))
    keep_converter(g_mime_content_type_get_parameter(type, "charset"));
}

void keep_part_converters(GMimeObject *, GMimeObject *part, gpointer) {
  keep_entity_converters(part);
}

// Makes the classes of every object a parse can make, once, before any parse. GObject makes
// a class at its first instance, under a lock the thread sanitizer cannot see; the type checks
// of two connections parsing their first messages at once would otherwise show as races with
// that creation. The classes live as long as the process.
void make_classes() {
  for (GType type :
       {GMIME_TYPE_MESSAGE, GMIME_TYPE_PART, GMIME_TYPE_TEXT_PART, GMIME_TYPE_MULTIPART,
        GMIME_TYPE_MULTIPART_SIGNED, GMIME_TYPE_MULTIPART_ENCRYPTED, GMIME_TYPE_MESSAGE_PART,
        GMIME_TYPE_MESSAGE_PARTIAL, GMIME_TYPE_APPLICATION_PKCS7_MIME, GMIME_TYPE_CONTENT_TYPE,
        GMIME_TYPE_CONTENT_DISPOSITION, GMIME_TYPE_PARAM_LIST, GMIME_TYPE_HEADER_LIST,
        GMIME_TYPE_DATA_WRAPPER, GMIME_TYPE_STREAM_MEM, GMIME_TYPE_PARSER,
        INTERNET_ADDRESS_TYPE_MAILBOX, INTERNET_ADDRESS_TYPE_GROUP, INTERNET_ADDRESS_LIST_TYPE})
    g_type_class_ref(type);
}

}  // namespace

GMimeParserOptions *mime_options() {
  mime_init();
  return parser_options();
}

void mime_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    parser_options();
    make_classes();
  });
}

GMimeMessage *mime_parse(std::string_view text) {
  mime_init();
  GMimeStream *stream =
      g_mime_stream_mem_new_with_buffer(text.data(), text.size());
  GMimeParser *parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  GMimeMessage *msg = g_mime_parser_construct_message(parser, parser_options());
  g_object_unref(parser);
  if (msg) {
    keep_entity_converters(GMIME_OBJECT(msg));
    g_mime_message_foreach(msg, keep_part_converters, nullptr);
  }
  return msg;
}

void mime_keep_converters(std::string_view text) {
  bool eight_bit = false;
  for (size_t at = 0; at < text.size(); ++at) {
    eight_bit = eight_bit || static_cast<unsigned char>(text[at]) >= 0x80;
    if (text[at] != '=' || at + 1 >= text.size() || text[at + 1] != '?') continue;
    const size_t start = at + 2;
    const size_t end = text.find('?', start);
    if (end == std::string_view::npos) break;
    // An encoded word's charset, without its language ("koi8-r*ru"); longer names are none
    // of the kept ones.
    std::string_view charset = text.substr(start, end - start);
    charset = charset.substr(0, charset.find('*'));
    if (charset.size() < 32) keep_converter(std::string(charset).c_str());
    at = end;
  }
  // Raw 8-bit header text that is not UTF-8 is read as windows-1251 (parser_options).
  if (eight_bit) keep_converter("CP1251");
}

std::string header_text(GMimeObject *entity, const char *name, bool *present) {
  if (present) *present = false;
  if (!entity) return {};
  GMimeHeaderList *list = g_mime_object_get_header_list(entity);
  GMimeHeader *h = list ? g_mime_header_list_get_header(list, name) : nullptr;
  if (!h) return {};
  if (present) *present = true;
  const char *raw = g_mime_header_get_raw_value(h);
  std::string out;
  for (const char *p = raw ? raw : ""; *p; ++p)
    if (*p != '\r' && *p != '\n') out += *p;
  return trim(out);
}

std::string part_content(GMimePart *part, bool uudecode) {
  GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
  if (!wrapper) return {};
  GMimeContentEncoding enc = g_mime_data_wrapper_get_encoding(wrapper);
  bool decode = enc == GMIME_CONTENT_ENCODING_BASE64 ||
                enc == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                (uudecode && enc == GMIME_CONTENT_ENCODING_UUENCODE);
  GMimeStream *mem = g_mime_stream_mem_new();
  if (decode) {
    g_mime_data_wrapper_write_to_stream(wrapper, mem);
  } else {
    GMimeStream *raw = g_mime_data_wrapper_get_stream(wrapper);
    if (raw) {
      g_mime_stream_reset(raw);
      g_mime_stream_write_to_stream(raw, mem);
      g_mime_stream_reset(raw);
    }
  }
  std::string out = stream_bytes(mem);
  g_object_unref(mem);
  return out;
}

std::string mailbox_address(InternetAddressMailbox *mailbox) {
  const char *address = internet_address_mailbox_get_addr(mailbox);
  if (address == nullptr) return {};
  // A domain that reads in ASCII is as written. Only one GMime decoded (or one written in 8
  // bits) needs the IDN form, whose making calls libidn2 for any domain, ASCII or not.
  const std::string_view text(address);
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos ||
      std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return address;
  const char *idn = internet_address_mailbox_get_idn_addr(mailbox);
  return idn ? idn : address;
}

std::string host_text(const char *utf8) {
  if (!utf8 || !*utf8) return {};
  std::string in(utf8), out;
  if (to_host_checked(in, "utf-8", out)) return out;
  // Character by character, so that one character without a windows-1251 byte does not
  // leave the whole text in UTF-8.
  out.clear();
  codepoints cps;
  try {
    cps = utf8::Parse(in);
  } catch (const std::exception &) {
    return in;
  }
  for (uint32_t cp : cps) {
    try {
      out += char(unicode_to_cp1251(cp));
    } catch (const std::exception &) {
      out += '?';
    }
  }
  return out;
}

bool recode(const std::string &in, const std::string &from, const std::string &to,
            std::string &out) {
  mime_init();
  keep_converter(from.c_str());
  keep_converter(to.c_str());
  iconv_t cd = iconv_open(g_mime_charset_iconv_name(to.c_str()),
                          g_mime_charset_iconv_name(from.c_str()));
  if (cd == (iconv_t)-1) return false;
  out.assign(in.size() * 4 + 16, '\0');
  char *src = const_cast<char *>(in.data());
  size_t src_left = in.size();
  char *dst = out.data();
  size_t dst_left = out.size();
  bool ok = true;
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == (size_t)-1) {
      if (errno == E2BIG) {
        size_t used = dst - out.data();
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dst_left = out.size() - used;
        continue;
      }
      ok = false;
      break;
    }
  }
  if (ok && iconv(cd, nullptr, nullptr, &dst, &dst_left) == (size_t)-1) ok = false;
  out.resize(dst - out.data());
  iconv_close(cd);
  return ok;
}
