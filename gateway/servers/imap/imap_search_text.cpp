// Text matching of SEARCH (see imap_search_text.h).
#include "servers/imap/imap_search_text.h"

#include <iconv.h>

#include <array>
#include <cstring>
#include <mutex>

#include "core/mime/header_words.h"
#include "core/mime/mime_gmime.h"
#include "core/mime/mime_text.h"
#include "core/text/charset_convert.h"
#include "servers/imap/imap_parser.h"

namespace {

// Built once so that folding a byte costs one array read. Folding is idempotent: 'a' (97) becomes
// 65 and 0xFF becomes 0xDF, and neither result lies in a range that is folded again, so an already
// folded needle can be passed through it without harm.
const std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int f = i;
    if (i >= 0xE0) f = i - 32;
    else if (i >= 'a' && i <= 'z') f = i - 32;
    t[static_cast<size_t>(i)] = static_cast<unsigned char>(f);
  }
  return t;
}();

// Drops CR and LF only. The blank that starts a continuation line stays, so "one", CR LF, " two"
// becomes "one two" and the words don't run together. Null gives an empty string.
std::string unfolded(const char *raw) {
  std::string out;
  for (const char *p = raw ? raw : ""; *p; ++p)
    if (*p != '\r' && *p != '\n') out += *p;
  return out;
}

std::string host_from_utf8(const char *utf8) { return utf8 ? host_text(utf8) : std::string(); }

// Appends to out and recurses into groups, sharing the one string. The caller starts at depth 0,
// so levels 0 to 4 are rendered and deeper groups add nothing. Nothing separates one mailbox from
// the next, and a mailbox without a display name begins with the blank before "<".
void render_addresses(InternetAddressList *list, std::string &out, int depth) {
  if (!list || depth > 4) return;
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress *a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      render_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out,
                       depth + 1);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    out += host_from_utf8(internet_address_get_name(a));
    out += " <";
    out += host_text(mailbox_address(INTERNET_ADDRESS_MAILBOX(a)).c_str());
    out += ">";
  }
}

bool is_address_field(const char *name) {
  for (const char *f : {"From", "To", "Cc", "Bcc"})
    if (name && imap_word_equal(name, f)) return true;
  return false;
}

// Line breaks are removed before parsing because the raw value still carries its folding. A value
// that yields no address list gives empty text; otherwise the list belongs to this function and is
// released after rendering.
std::string address_text(const char *raw) {
  std::string out;
  mime_keep_converters(raw ? raw : "");
  InternetAddressList *list =
      internet_address_list_parse(mime_options(), b_words_as_q(unfolded(raw)).c_str());
  if (list) {
    render_addresses(list, out, 0);
    g_object_unref(list);
  }
  return out;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down; yoe
  // then stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Deepest multipart nesting searched; parts below it are not looked at.
constexpr int kMaxPartDepth = 64;

}  // namespace

std::string search_memo_text(GMimePart *part);

namespace {

// Walks the parts depth first and stops at the first hit. Entities that are neither multiparts nor
// leaf parts, such as an attached message, count as no match, so their inner text isn't searched.
bool search_body_at(GMimeObject *entity, std::string_view folded_needle, int depth) {
  if (!entity || depth > kMaxPartDepth) return false;
  if (GMIME_IS_MULTIPART(entity)) {
    GMimeMultipart *mp = GMIME_MULTIPART(entity);
    const int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n; ++i)
      if (search_body_at(g_mime_multipart_get_part(mp, i), folded_needle, depth + 1)) return true;
    return false;
  }
  if (!GMIME_IS_PART(entity)) return false;
  GMimeContentType *ct = g_mime_object_get_content_type(entity);
  if (ct && !g_mime_content_type_is_type(ct, "text", "plain")) return false;
  return search_contains(search_memo_text(GMIME_PART(entity)), folded_needle);
}

}  // namespace

void search_keep_charset_converters() { mime_init(); }

unsigned char search_fold_byte(unsigned char c) { return kFold[c]; }

std::string search_fold(std::string_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i)
    out[i] = static_cast<char>(kFold[static_cast<unsigned char>(text[i])]);
  return out;
}

// The needle must already be folded, since only the text's bytes are folded here. An empty needle
// matches even an empty text.
bool search_contains(std::string_view text, std::string_view folded_needle) {
  const size_t n = folded_needle.size();
  if (n == 0) return true;
  if (text.size() < n) return false;
  const unsigned char first = static_cast<unsigned char>(folded_needle[0]);
  // The first byte in either case form, then the rest compared folded.
  unsigned char other = first;
  // At most one other byte folds to a given value, so the search can stop at the first one found.
  // For 'A' that is 'a'; for a digit there is none and other stays equal to first.
  for (int c = 0; c < 256; ++c)
    if (c != first && kFold[static_cast<size_t>(c)] == first) {
      other = static_cast<unsigned char>(c);
      break;
    }
  const char *p = text.data();
  // The last position where the whole needle still fits. The length check above keeps this from
  // pointing before the text, and starting no later than here keeps hit[i] inside it.
  const char *const last = text.data() + text.size() - n;
  while (p <= last) {
    const void *a = std::memchr(p, first, static_cast<size_t>(last - p + 1));
    const void *b = other != first ? std::memchr(p, other, static_cast<size_t>(last - p + 1))
                                   : nullptr;
    // Takes the earlier of the two candidates so that no start is skipped. With needle "AB" in
    // "xaab", the hit at index 1 fails on its second byte, p moves to 2, and the hit there
    // matches.
    const char *hit = static_cast<const char *>(!a ? b : !b ? a : (a < b ? a : b));
    if (!hit) return false;
    size_t i = 1;
    while (i < n && kFold[static_cast<unsigned char>(hit[i])] ==
                        static_cast<unsigned char>(folded_needle[i]))
      ++i;
    if (i == n) return true;
    p = hit + 1;
  }
  return false;
}

std::string search_address_text(GMimeObject *headers, const char *field, bool *present) {
  if (present) *present = false;
  GMimeHeaderList *list = headers ? g_mime_object_get_header_list(headers) : nullptr;
  GMimeHeader *h = list ? g_mime_header_list_get_header(list, field) : nullptr;
  if (!h) return {};
  // Set before the value is parsed, so a field that exists but holds no usable address reports
  // present with empty text.
  if (present) *present = true;
  return address_text(g_mime_header_get_raw_value(h));
}

std::string search_field_text(GMimeHeader *header) {
  const char *name = g_mime_header_get_name(header);
  const char *raw = g_mime_header_get_raw_value(header);
  if (is_address_field(name)) return address_text(raw);
  mime_keep_converters(raw ? raw : "");
  char *decoded =
      g_mime_utils_header_decode_text(mime_options(), b_words_as_q(unfolded(raw)).c_str());
  std::string out = host_from_utf8(decoded);
  g_free(decoded);
  return out;
}

// Unlike search_address_text, this tries each field of the name, not just the first. With an empty
// needle the result is whether such a field exists at all.
bool search_header(GMimeObject *headers, std::string_view name, std::string_view folded_needle) {
  GMimeHeaderList *list = headers ? g_mime_object_get_header_list(headers) : nullptr;
  if (!list) return false;
  const int n = g_mime_header_list_get_count(list);
  for (int i = 0; i < n; ++i) {
    GMimeHeader *h = g_mime_header_list_get_header_at(list, i);
    const char *field = g_mime_header_get_name(h);
    if (!name.empty() && !(field && imap_word_equal(field, name))) continue;
    if (search_contains(search_field_text(h), folded_needle)) return true;
  }
  return false;
}

std::string search_memo_text(GMimePart *part) {
  std::string text = part_content(part, false);
  const char *cte = g_mime_object_get_header(GMIME_OBJECT(part), "Content-Transfer-Encoding");
  std::string encoding = unfolded(cte);
  while (!encoding.empty() && (encoding.back() == ' ' || encoding.back() == '\t')) encoding.pop_back();
  while (!encoding.empty() && (encoding.front() == ' ' || encoding.front() == '\t'))
    encoding.erase(0, 1);
  // Only these two encodings get their line breaks normalized; text in any other encoding keeps
  // the breaks it has. A missing header leaves encoding empty and takes that second path.
  if (imap_word_equal(encoding, "quoted-printable") || imap_word_equal(encoding, "base64"))
    text = to_crlf(text);
  const char *charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  return to_host(text, charset ? charset : "US-ASCII");
}

bool search_body(GMimeObject *entity, std::string_view folded_needle) {
  return search_body_at(entity, folded_needle, 0);
}

// field is filled whenever a Date field exists, even if it can't be parsed, so the caller can
// still use its text. day is written only for kFound.
sent_day_status search_sent_day(GMimeObject *headers, int64_t &day, std::string &field) {
  GMimeHeaderList *list = headers ? g_mime_object_get_header_list(headers) : nullptr;
  GMimeHeader *last = nullptr;
  const int n = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < n; ++i) {
    GMimeHeader *h = g_mime_header_list_get_header_at(list, i);
    const char *name = g_mime_header_get_name(h);
    // No break here: a later Date field replaces an earlier one.
    if (name && imap_word_equal(name, "Date")) last = h;
  }
  if (!last) return sent_day_status::kNoField;
  field = unfolded(g_mime_header_get_raw_value(last));
  GDateTime *dt = g_mime_utils_header_decode_date(field.c_str());
  if (!dt) return sent_day_status::kInvalid;
  int y = 0, m = 0, d = 0;
  // The calendar date is read in the zone of the field itself. 23:30 -0500 on 1 January 1970
  // therefore gives day 0, although that moment is already 2 January in UTC.
  g_date_time_get_ymd(dt, &y, &m, &d);
  g_date_time_unref(dt);
  day = days_from_civil(y, m, d) * 86400;
  return sent_day_status::kFound;
}
