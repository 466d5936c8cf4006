#include "store/packed_date.h"

#include <array>

namespace packed_date {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The text's fixed characters, by position ('9' marks a digit, 'M' the month, 's' the
// zone's sign, 'd' the day's first place: a digit or a space).
constexpr std::string_view kShape = "d9-MMM-9999 99:99:99 s9999";

bool digit(char c) { return c >= '0' && c <= '9'; }

// The value of digits text[at, at + n).
uint64_t number(std::string_view text, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<uint64_t>(text[at + i] - '0');
  return v;
}

// Packed fields, low bit first: day's first place (4 bits: a digit, or 10 for a space),
// day's second digit (4), month (4), year (14), hour, minute, second (7 each), zone hours
// and minutes (7 each), zone sign (1: '-'), and bit 63 set so that no packed date is 0.
struct field {
  unsigned shift, bits;
};
constexpr field kDay1{0, 4}, kDay2{4, 4}, kMonth{8, 4}, kYear{12, 14}, kHour{26, 7}, kMinute{33, 7},
    kSecond{40, 7}, kZoneHour{47, 7}, kZoneMinute{54, 7}, kZoneSign{61, 1};
constexpr uint64_t kPacked = uint64_t{1} << 63;

uint64_t put(field f, uint64_t v) { return v << f.shift; }
uint64_t get(uint64_t packed, field f) {
  return (packed >> f.shift) & ((uint64_t{1} << f.bits) - 1);
}

void append_digits(uint64_t v, size_t n, std::string &out) {
  char buf[4];
  for (size_t i = n; i-- > 0; v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  out.append(buf, n);
}

}  // namespace

uint64_t pack(std::string_view text) {
  if (text.size() != kShape.size()) return 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char shape = kShape[i];
    const char c = text[i];
    const bool ok = shape == '9'   ? digit(c)
                    : shape == 'd' ? digit(c) || c == ' '
                    : shape == 's' ? c == '+' || c == '-'
                    : shape == 'M' ? true
                                   : c == shape;
    if (!ok) return 0;
  }
  uint64_t month = kMonths.size();
  for (size_t m = 0; m < kMonths.size(); ++m)
    if (text.substr(3, 3) == kMonths[m]) month = m;
  if (month == kMonths.size()) return 0;
  const uint64_t day1 = text[0] == ' ' ? 10 : number(text, 0, 1);
  return kPacked | put(kDay1, day1) | put(kDay2, number(text, 1, 1)) | put(kMonth, month) |
         put(kYear, number(text, 7, 4)) | put(kHour, number(text, 12, 2)) |
         put(kMinute, number(text, 15, 2)) | put(kSecond, number(text, 18, 2)) |
         put(kZoneHour, number(text, 22, 2)) | put(kZoneMinute, number(text, 24, 2)) |
         put(kZoneSign, text[21] == '-' ? 1 : 0);
}

void append(uint64_t packed, std::string &out) {
  const uint64_t day1 = get(packed, kDay1);
  out += day1 == 10 ? ' ' : static_cast<char>('0' + day1);
  append_digits(get(packed, kDay2), 1, out);
  out += '-';
  out += kMonths[get(packed, kMonth)];
  out += '-';
  append_digits(get(packed, kYear), 4, out);
  out += ' ';
  append_digits(get(packed, kHour), 2, out);
  out += ':';
  append_digits(get(packed, kMinute), 2, out);
  out += ':';
  append_digits(get(packed, kSecond), 2, out);
  out += ' ';
  out += get(packed, kZoneSign) ? '-' : '+';
  append_digits(get(packed, kZoneHour), 2, out);
  append_digits(get(packed, kZoneMinute), 2, out);
}

}  // namespace packed_date
