// Number texts: 32-bit parsing and formatting with the stored formats' modifiers.
#include "num_text.h"

#include <cstdio>
#include <cstring>

namespace {

// Letters run on to 35 for z. 99 is above every base used here, so a single comparison with the
// base also stops at the terminator.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Digits of the base from p on; stops at the first other byte. Saturates at 0xFFFFFFFF.
uint32_t read_digits(const char *p, unsigned base, bool *any) {
  uint64_t acc = 0;
  bool overflow = false;
  *any = false;
  for (; static_cast<unsigned>(digit_value(*p)) < base; ++p) {
    *any = true;
    acc = acc * base + static_cast<unsigned>(digit_value(*p));
    // acc is at most 0xFFFFFFFF before each step, so multiplying by 16 and adding a digit cannot
    // wrap 64 bits. Restarting from 0 keeps that true while the remaining digits are passed over;
    // the flag remembers the overflow.
    if (acc > 0xFFFFFFFFu) {
      overflow = true;
      acc = 0;
    }
  }
  return overflow ? 0xFFFFFFFFu : static_cast<uint32_t>(acc);
}

// strtoul(text, nullptr, 0) with a 32-bit unsigned long.
uint32_t strtoul32(const char *p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned base = 10;
  // The prefix counts only when a hexadecimal digit follows. "0x" alone falls to the octal branch,
  // reads the 0 and stops at the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The leading 0 is left in place and read as a digit: "010" gives 8, and "08" gives 0 because
    // 8 ends the octal digits.
    base = 8;
  }
  bool any = false;
  const uint32_t v = read_digits(p, base, &any);
  if (v == 0xFFFFFFFFu) return v;  // an overflow saturates whatever the sign
  // Negation wraps modulo 2^32, so "-1" gives 0xFFFFFFFF.
  return negative ? 0u - v : v;
}

// Rewrites the one integer conversion of format for a value of the given width; false when
// the format holds anything else.
bool translate(const char *format, bool wide, std::string &out, char *conv) {
  out.clear();
  int conversions = 0;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    // Stays doubled because the result is itself a format; snprintf turns it into one percent sign
    // later.
    if (p[1] == '%') {
      out.append("%%");
      ++p;
      continue;
    }
    out.push_back('%');
    ++p;
    while (*p != '\0' && std::strchr("-+ #0", *p)) out.push_back(*p++);
    // Up to three digits of width are copied; a fourth refuses the whole format. The precision
    // below follows the same rule.
    for (int n = 0; *p >= '0' && *p <= '9'; ++n, ++p)
      if (n < 3) out.push_back(*p); else return false;
    if (*p == '.') {
      out.push_back(*p++);
      for (int n = 0; *p >= '0' && *p <= '9'; ++n, ++p)
        if (n < 3) out.push_back(*p); else return false;
    }
    // Longer modifiers are tried first: taking only the "I" of "I64" would leave "64" where the
    // conversion letter is expected.
    if (std::strncmp(p, "I64", 3) == 0) p += 3;
    else if (std::strncmp(p, "ll", 2) == 0) p += 2;
    else if (*p == 'I' || *p == 'l' || *p == 'h') ++p;
    // strchr also finds the terminator, so the end of the format needs its own test.
    if (*p == '\0' || !std::strchr("diouxX", *p)) return false;
    *conv = *p;
    // The stored modifier is replaced by the one that fits the argument format_value passes: a
    // wide "%016Ix" becomes "%016llx".
    out.append(wide ? "ll" : "l");
    out.push_back(*p);
    ++conversions;
  }
  // snprintf gets exactly one value, so a second conversion would read an argument that was not
  // passed, and none would drop the value.
  return conversions == 1;
}

std::string format_value(uint64_t value, const char *format, bool wide) {
  if (format == nullptr) return std::string();
  std::string fmt;
  char conv = 'u';
  if (!translate(format, wide, fmt, &conv)) return std::string();
  char text[272];
  const bool is_signed = conv == 'd' || conv == 'i';
  if (wide) {
    if (is_signed) std::snprintf(text, sizeof text, fmt.c_str(), static_cast<long long>(value));
    else std::snprintf(text, sizeof text, fmt.c_str(), static_cast<unsigned long long>(value));
  } else {
    const auto v32 = static_cast<uint32_t>(value);
    // Going through int32_t first extends the sign: 0xFFFFFFFF with "%ld" prints -1 even where
    // long has 64 bits.
    if (is_signed) std::snprintf(text, sizeof text, fmt.c_str(), static_cast<long>(static_cast<int32_t>(v32)));
    else std::snprintf(text, sizeof text, fmt.c_str(), static_cast<unsigned long>(v32));
  }
  return text;
}

}  // namespace

uint32_t StrToULong(std::string text) {
  const char *p = text.c_str();
  // Looked for at the very first byte, so a space or sign before "0b" sends the text to strtoul32.
  // "0b101" gives 5.
  if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
    bool any = false;
    return read_digits(p + 2, 2, &any);
  }
  return strtoul32(p);
}

uint32_t StrToULongStrict(std::string text) {
  // Counts characters, not value: eleven digits are refused even when the leading ones are zeros.
  if (text.size() > 10) return 0xFFFFFFFFu;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0xFFFFFFFFu;
    const uint32_t d = static_cast<uint32_t>(c - '0');
    // The first test keeps value * 10 from wrapping. After "429496729" the product is 4294967290,
    // so a last digit up to 5 fits and "4294967296" is refused.
    if (value > 429496729u || value * 10u > 0xFFFFFFFFu - d) return 0xFFFFFFFFu;
    value = value * 10 + d;
  }
  return value;
}

std::string UIntToStr(uint32_t value) { return std::to_string(value); }
std::string SizeToStr(uint64_t value) { return std::to_string(value); }
std::string ULongToStr(uint32_t value) { return std::to_string(value); }
std::string ULongToHexStr(uint32_t value) { return format_value(value, "%lx", false); }

std::string FormatUInt64(uint64_t value, const char *format) {
  return format_value(value, format, true);
}

std::string FormatULong(uint32_t value, const char *format) {
  return format_value(value, format, false);
}
