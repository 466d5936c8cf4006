/*
 * Converts the bytes, text and dates of a protected message to and from their written forms, and
 * trims and matches header lines. The functions keep no state between calls and share only
 * constant tables. Readers depend on what the writers produce: text_to_hash takes only the
 * upper-case digits that hash_to_text writes, and kB64Value is built from the alphabet b64_block
 * uses. Code page conversion goes through UTF-16 units, and dates pass between FILETIME, Unix
 * seconds and text.
 */
#include "text_codings.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace smime {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte as a base64 character; everything outside the alphabet is skipped,
// except "=", which ends the data.
constexpr uint8_t kB64Skip = 0xFF;
// Both markers have bits above the low six set, so base64_decode_to can test four looked-up values
// with one comparison against 64.
constexpr uint8_t kB64Pad = 0xFE;
constexpr std::array<uint8_t, 256> make_b64_values() {
  std::array<uint8_t, 256> t{};
  for (auto &v : t) v = kB64Skip;
  for (int i = 0; i < 64; ++i) t[uint8_t(kB64[i])] = uint8_t(i);
  t[uint8_t('=')] = kB64Pad;
  return t;
}
constexpr std::array<uint8_t, 256> kB64Value = make_b64_values();

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
uint8_t hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Needs n from 1 to 3; bytes beyond n are not read, count as zero bits and show as "=". The single
// byte 0x41 gives v = 0x410000, so the values 16 and 16 and the text "QQ==".
void b64_block(const uint8_t *in, size_t n, char out[4]) {
  uint32_t v = uint32_t(in[0]) << 16;
  if (n > 1) v |= uint32_t(in[1]) << 8;
  if (n > 2) v |= in[2];
  out[0] = kB64[(v >> 18) & 63];
  out[1] = kB64[(v >> 12) & 63];
  out[2] = n > 1 ? kB64[(v >> 6) & 63] : '=';
  out[3] = n > 2 ? kB64[v & 63] : '=';
}

std::string b64_plain(const uint8_t *data, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  char quad[4];
  for (size_t i = 0; i < n; i += 3) {
    b64_block(data + i, n - i < 3 ? n - i : 3, quad);
    out.append(quad, 4);
  }
  return out;
}

// windows-1251 0x80..0xBF as UTF-16 (0xC0..0xFF are U+0410..U+044F); 0x98 has no character.
const uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// KOI8-R of RFC 1489, 0x80..0xFF, with 0xBF as U+2116.
const uint16_t kKoi8r[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580,
    0x2584, 0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451,
    0x2553, 0x2554, 0x2555, 0x2556, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x2116, 0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441,
    0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413, 0x0425, 0x0418, 0x0419, 0x041A,
    0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A};

// The letters from 0xC0 form one run in both codes, so an offset is enough: 0xE0 gives 0x0410 +
// 0x20 = 0x0430. The result 0 for 0x98 means no character.
uint16_t cp1251_unit(uint8_t b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return uint16_t(0x0410 + (b - 0xC0));
  return kCp1251High[b - 0x80];
}

int cp1251_byte(uint16_t unit) {
  if (unit < 0x80) return unit;
  if (unit >= 0x0410 && unit <= 0x044F) return 0xC0 + (unit - 0x0410);
  for (int i = 0; i < 64; ++i)
    if (kCp1251High[i] == unit && unit != 0) return 0x80 + i;
  return -1;
}

const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970

// strchr also finds the terminator of the set, so a NUL has to be ruled out first or it would be
// trimmed as a member.
bool in_set(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

void trim_set(std::string &text, const char *set) {
  size_t end = text.size();
  while (end > 0 && in_set(text[end - 1], set)) --end;
  size_t start = 0;
  while (start < end && in_set(text[start], set)) ++start;
  text = text.substr(start, end - start);
}

const char kHeaderSet[] = " \t\",:;<=>";
const char kColonSet[] = " \t:";

}  // namespace

std::string hash_to_text(const uint8_t *data, size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) out.push_back(' ');
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 15]);
  }
  return out;
}

// The two digits have to be adjacent: "A 1B" gives only 0x1B, and the odd last digit of "0A1" is
// dropped. A NUL ends the reading even inside the view.
std::vector<uint8_t> text_to_hash(std::string_view text) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    if (i + 1 < text.size() && is_upper_hex(text[i]) && is_upper_hex(text[i + 1])) {
      out.push_back(uint8_t(hex_value(text[i]) << 4 | hex_value(text[i + 1])));
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

std::string hex_encode_name(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string hex_decode_name(std::string_view text) {
  std::vector<uint8_t> bytes = text_to_hash(text);
  return std::string(bytes.begin(), bytes.end());
}

bool base64_append(SecureBuffer &out, const uint8_t *data, size_t n) {
  if (!out.reserve(out.size() + n * 2 + 10)) return false;
  char line[66];
  // 48 is a multiple of three, so padding can occur only in the last line. A full line takes 16 *
  // 4 + 2 = 66 characters, exactly the size of the buffer.
  for (size_t i = 0; i < n; i += 48) {
    size_t chunk = n - i < 48 ? n - i : 48;
    size_t len = 0;
    for (size_t j = 0; j < chunk; j += 3) {
      b64_block(data + i + j, chunk - j < 3 ? chunk - j : 3, line + len);
      len += 4;
    }
    line[len++] = '\r';
    line[len++] = '\n';
    if (!out.append(line, len)) return false;
  }
  return true;
}

std::string base64_encode(const uint8_t *data, size_t n) {
  SecureBuffer buf;
  if (!base64_append(buf, data, n)) return std::string();
  return std::string(buf.view());
}

// acc collects six bits a character and bits counts those not yet written, so line ends between
// characters do no harm. Bits left over are dropped: "QQ==" collects 12, writes 0x41 and discards
// 4.
size_t base64_decode_to(std::string_view text, uint8_t *out) {
  const auto *p = reinterpret_cast<const uint8_t *>(text.data());
  const uint8_t *const end = p + text.size();
  uint8_t *o = out;
  uint32_t acc = 0;
  int bits = 0;
  while (p < end) {
    // Whole groups of four alphabet characters on a byte boundary: the bulk of every line.
    if (bits == 0 && end - p >= 4) {
      const uint32_t a = kB64Value[p[0]], b = kB64Value[p[1]], c = kB64Value[p[2]],
                     d = kB64Value[p[3]];
      // Values below 64 stay below 64 when or-ed, while a skip or pad marker lifts the result
      // above it and sends the group to the slower path.
      if ((a | b | c | d) < 64) {
        const uint32_t v = a << 18 | b << 12 | c << 6 | d;
        o[0] = uint8_t(v >> 16);
        o[1] = uint8_t(v >> 8);
        o[2] = uint8_t(v);
        o += 3;
        p += 4;
        continue;
      }
    }
    const uint8_t v = kB64Value[*p++];
    if (v == kB64Pad) break;
    if (v == kB64Skip) continue;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *o++ = uint8_t(acc >> bits);
    }
  }
  return size_t(o - out);
}

std::vector<uint8_t> base64_decode(std::string_view text) {
  std::vector<uint8_t> out(base64_decoded_bound(text.size()));
  out.resize(base64_decode_to(text, out.data()));
  return out;
}

// Cutting at 30 bytes splits no character, as KOI8-R uses one byte for each, and keeps padding out
// of all but the last word. A full word has 11 + 40 + 2 = 53 characters, under the 75 that RFC
// 2047 allows.
std::string encode_word_koi8r(std::string_view koi8r) {
  std::string out;
  for (size_t i = 0; i < koi8r.size(); i += 30) {
    if (i != 0) out += "\r\n";
    std::string_view chunk = koi8r.substr(i, 30);
    out += "=?koi8-r?B?";
    out += b64_plain(reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size());
    out += "?=";
  }
  return out;
}

std::string windows_to_koi8r(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    uint8_t b = uint8_t(c);
    if (b < 0x80) continue;
    uint16_t unit = cp1251_unit(b);
    int found = -1;
    for (int i = 0; i < 128 && unit != 0; ++i)
      if (kKoi8r[i] == unit) {
        found = i;
        break;
      }
    c = found < 0 ? 'E' : char(0x80 + found);
  }
  return out;
}

std::string koi8r_to_windows(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    uint8_t b = uint8_t(c);
    if (b < 0x80) continue;
    // Looks up the UTF-16 unit first and then its windows-1251 byte; -1 is outside the byte range,
    // so it cannot be mistaken for a character.
    int w = cp1251_byte(kKoi8r[b - 0x80]);
    c = w < 0 ? '?' : char(w);
  }
  return out;
}

char transfer_encoding_code(std::string_view value) {
  struct Row {
    const char *start;
    char code;
  };
  static const Row rows[] = {
      {"7bit", '7'}, {"8bit", '8'}, {"binary", 'B'}, {"base64", '6'}, {"quoted-printable", 'Q'}};
  // Only the start is compared, so "Base64 ; x" gives '6', but a leading blank gives 'N'.
  for (const Row &row : rows)
    if (my_strcmp(value, row.start) == 0) return row.code;
  return 'N';
}

std::vector<uint8_t> qp_decode(const uint8_t *data, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = data[i];
    if (c == '=') {
      // Adding 2 here plus the loop's own step passes the whole escape: "=3D" gives 0x3D. "=" CR
      // LF is a soft line break and joins two lines by writing nothing.
      if (i + 2 < n + 0 && is_upper_hex(char(data[i + 1])) && is_upper_hex(char(data[i + 2]))) {
        out.push_back(uint8_t(hex_value(char(data[i + 1])) << 4 | hex_value(char(data[i + 2]))));
        i += 2;
      } else if (i + 2 < n + 0 && data[i + 1] == '\r' && data[i + 2] == '\n') {
        i += 2;
      }
      continue;
    }
    if ((c >= 0x21 && c <= 0x7E) || c == ' ' || c == '\t' || c == '\r' || c == '\n')
      out.push_back(c);
  }
  return out;
}

// A FILETIME counts 100-nanosecond ticks from 1601, so ten million make a second and the fraction
// is cut off. Times before 1970 come out negative.
int64_t filetime_to_unix(const FILETIME &ft) {
  uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return int64_t(ticks / 10000000ULL) - kEpochDiff;
}

// Expects seconds no earlier than 1601, because the sum is taken as unsigned.
FILETIME unix_to_filetime(int64_t seconds) {
  uint64_t ticks = uint64_t(seconds + kEpochDiff) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = DWORD(ticks >> 32);
  return ft;
}

bool convert_gmt_time(const FILETIME &ft, std::string &out) {
  uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  if (ticks >= 0x8000000000000000ULL) return false;
  time_t t = time_t(filetime_to_unix(ft));
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) return false;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out = buf;
  return true;
}

bool format_local_time(int64_t unix_seconds, std::string &out) {
  time_t t = time_t(unix_seconds);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return false;
  long off = tm.tm_gmtoff / 60;  // minutes east of UTC
  char sign = off > 0 ? '+' : '-';
  // Sign and digits are kept apart, since dividing a negative offset would put a minus into both
  // fields: -210 minutes is written as "-", 210 / 60 = 03 and 210 % 60 = 30.
  long a = off < 0 ? -off : off;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                sign, a / 60, a % 60);
  out = buf;
  return true;
}

// Moves p through a fixed layout and gives up at the first mismatch, leaving out unchanged. The
// weekday has to be a known name but is not compared with the date. Whatever the zone word says,
// the fields are taken as GMT.
bool convert_file_time(std::string_view text, FILETIME &out) {
  std::string s(text);
  const char *p = s.c_str();
  int wday = -1;
  for (int i = 0; i < 7; ++i)
    if (std::strncmp(p, kDays[i], 3) == 0) wday = i;
  if (wday < 0 || std::strncmp(p + 3, ", ", 2) != 0) return false;
  p += 5;
  auto number = [&p](long &v) {
    while (*p == ' ' || *p == '\t') ++p;
    char *end = nullptr;
    // strtol sets errno only on failure, so a value left by an earlier call would look like an
    // overflow here.
    errno = 0;
    v = std::strtol(p, &end, 10);
    if (end == p || errno != 0) return false;
    p = end;
    return true;
  };
  long day, year, hour, minute, second;
  if (!number(day) || day == 0 || *p++ != ' ') return false;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strncmp(p, kMonths[i], 3) == 0) month = i;
  if (month < 0 || p[3] != ' ') return false;
  p += 4;
  if (!number(year) || year == 0 || *p++ != ' ') return false;
  if (!number(hour) || *p++ != ':' || !number(minute) || *p++ != ':' || !number(second))
    return false;
  if (*p != ' ') return false;
  // 1601 is the first FILETIME year, and 30827 is the last whole year below the tick limit of
  // convert_gmt_time.
  if (day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59 || year < 1601 || year > 30827)
    return false;
  struct tm tm = {};
  tm.tm_year = int(year - 1900);
  tm.tm_mon = month;
  tm.tm_mday = int(day);
  tm.tm_hour = int(hour);
  tm.tm_min = int(minute);
  tm.tm_sec = int(second);
  // timegm rewrites tm with the normalised date, which lets the next line notice a day the month
  // lacks: 31 Apr comes back as 1 May.
  time_t t = timegm(&tm);
  if (tm.tm_mday != day || tm.tm_mon != month) return false;  // 31 Feb and the like
  out = unix_to_filetime(int64_t(t));
  return true;
}

bool empty(const char *text) { return text == nullptr || *text == '\0'; }

void rtrim(std::string &text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
}

void alltrim(std::string &text) { trim_set(text, " \t"); }
void alltrim_header(std::string &text) { trim_set(text, kHeaderSet); }
void alltrim_colon(std::string &text) { trim_set(text, kColonSet); }

// Counting from 1 leaves 0 free for absence, and the result less one is the index of what follows:
// ":" in "ab:cd" is found at 2 and gives 4.
size_t ismask(std::string_view haystack, std::string_view needle) {
  size_t at = haystack.find(needle);
  return at == std::string_view::npos ? 0 : at + needle.size() + 1;
}

// Converts in 64 bits so that larger values are noticed rather than cut. Text without digits also
// gives 0, so callers cannot tell a real 0 from a failure.
uint32_t my_strtoul(const char *text, int base) {
  if (text == nullptr) return 0;
  errno = 0;
  unsigned long long v = std::strtoull(text, nullptr, base);
  if (errno != 0 || v >= 0xFFFFFFFFULL) return 0;
  return uint32_t(v);
}

// Only ASCII letters are folded, independent of the locale. A text shorter than the keyword counts
// as different.
int my_strcmp(std::string_view text, std::string_view keyword) {
  if (text.size() < keyword.size()) return 1;
  for (size_t i = 0; i < keyword.size(); ++i) {
    char a = text[i], b = keyword[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// The first trim puts the name at the start, the second removes the colon: " Content-Type:
// text/plain;" with the name "Content-Type" gives "text/plain". A header with nothing after its
// name gives false, and value then stays unchanged.
bool get_second_part(std::string_view line, std::string_view name, std::string &value) {
  std::string s(line);
  alltrim_header(s);
  if (s.empty() || my_strcmp(s, name) != 0) return false;
  s = s.substr(name.size());
  alltrim_header(s);
  if (s.empty()) return false;
  value = s;
  return true;
}

// Replaces one for one, so the length holds and CR LF becomes two blanks.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

}  // namespace smime
