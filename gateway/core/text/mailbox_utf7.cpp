// Modified UTF-7 of IMAP mailbox names (RFC 3501 section 5.1.3) and its base64 variant.
#include <algorithm>
#include <stdexcept>

#include "core/text/charset_convert.h"
#include "core/text/mailbox_names.h"

namespace {

// Converts mailbox names between host windows-1251 text and the modified UTF-7 that IMAP uses on
// the wire, with UTF-16 big-endian bytes as the middle form. Inbound, RemoveBase64 expands the
// wire name to those bytes, then utf16r and cp1251 turn them into host text; outbound, the same
// steps run in reverse and end in Utf16beToUtf7m. The two base64 functions handle only the text
// between '&' and '-'. The functions share no mutable state, and failures travel as exceptions up
// to the two status-returning wrappers.
constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

unsigned base64m_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == ',') return 63;
  return 0;  // outside the alphabet
}

bool is_direct(uint32_t unit) { return unit >= 0x20 && unit <= 0x7E; }

uint32_t unit_at(std::string_view bytes, size_t pos) {
  // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // upper bits where char is signed.
  const uint32_t high = static_cast<unsigned char>(bytes[pos]);
  const uint32_t low = pos + 1 < bytes.size() ? static_cast<unsigned char>(bytes[pos + 1]) : 0;
  return (high << 8) | low;
}

}  // namespace

std::string Base64mEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&bytes](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(k_alphabet[(v >> shift) & 0x3F]);
  }
  // One or two bytes are left over and no '=' padding is written. Bytes 04 12 give v = 0x041200,
  // whose top three six-bit groups are 1, 1 and 8, so the result is "BBI".
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = b(i) << 16;
    out.push_back(k_alphabet[(v >> 18) & 0x3F]);
    out.push_back(k_alphabet[(v >> 12) & 0x3F]);
  } else if (rest == 2) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out.push_back(k_alphabet[(v >> 18) & 0x3F]);
    out.push_back(k_alphabet[(v >> 12) & 0x3F]);
    out.push_back(k_alphabet[(v >> 6) & 0x3F]);
  }
  return out;
}

std::string Base64mDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4 + 1);
  size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 6) | base64m_value(text[i + k]);
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  }
  const size_t rest = text.size() - i;
  if (rest == 0) return out;
  uint32_t v = 0;
  for (size_t k = 0; k < rest; ++k) v = (v << 6) | base64m_value(text[i + k]);
  if (rest == 1) {
    out.push_back(static_cast<char>(v << 2));  // six bits and two zero bits
  } else if (rest == 2) {
    // Two characters carry 12 bits: one byte, then four filler bits that are dropped.
    out.push_back(static_cast<char>(v >> 4));
  } else {
    // Three characters carry 18 bits, the last two of them filler. "BBI" gives v = 0x1048;
    // shifting by 10 yields 04 and by 2 yields 12.
    out.push_back(static_cast<char>(v >> 10));
    out.push_back(static_cast<char>((v >> 2) & 0xFF));
  }
  return out;
}

std::string Utf16beToUtf7m(std::string_view bytes) {
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const uint32_t unit = unit_at(bytes, pos);
    if (is_direct(unit) && pos + 1 < bytes.size()) {
      out.push_back(static_cast<char>(unit));
      // A bare '&' would open a base64 run, so a literal one is written as "&-".
      if (unit == '&') out.push_back('-');
      pos += 2;
      continue;
    }
    // The unit at pos goes into the run without a second test. The run then grows until the next
    // printable ASCII unit, so neighbouring units, surrogate pairs included, share one '&...-'
    // block.
    size_t end = pos + 2;
    while (end + 1 < bytes.size() && !is_direct(unit_at(bytes, end))) end += 2;
    // A lone trailing byte puts end one past the data; clamping keeps pos from overshooting.
    end = std::min(end, bytes.size());
    out.push_back('&');
    out += Base64mEncode(bytes.substr(pos, end - pos));
    out.push_back('-');
    pos = end;
  }
  return out;
}

std::string RemoveBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c != '&') {
      out.push_back('\0');
      out.push_back(c);
      ++pos;
      continue;
    }
    // This test must come before the search for '-', which would otherwise take "&-" for an empty
    // run and lose the ampersand.
    if (pos + 1 < text.size() && text[pos + 1] == '-') {
      out.push_back('\0');
      out.push_back('&');
      pos += 2;
      continue;
    }
    // '-' is not in the base64 alphabet used here, so the first one found closes the run. "A&BBI-"
    // becomes the bytes 00 41 04 12.
    const size_t end = text.find('-', pos + 1);
    if (end == std::string_view::npos)
      throw std::runtime_error("RemoveBase64 error: Couldn't find the end of Base64 substring");
    out += Base64mDecode(text.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  }
  return out;
}

// On failure status is -1 and the returned string is the exception text, not a name, so callers
// must test status before using the result.
std::string utf7m_to_host(std::string_view name, int &status) {
  try {
    std::string host = cp1251::Encode(utf16r::Parse(RemoveBase64(name)));
    status = 0;
    return host;
  } catch (const std::exception &e) {
    status = -1;
    return e.what();
  }
}

std::string host_to_utf7m(std::string_view name, int &status) {
  try {
    std::string wire = Utf16beToUtf7m(utf16r::Encode(cp1251::Parse(name)));
    status = 0;
    return wire;
  } catch (const std::exception &e) {
    status = -1;
    return e.what();
  }
}
