/*
 * Turns an X.509 name into one line of ANSI text, last entry first, with short labels and quoting.
 * Each value is decoded by its ASN.1 string type. UTF-8 and BMP strings are split into code
 * points, which all pass through append_code_point, so both kinds treat characters without a
 * one-byte ANSI form alike. What cannot be decoded or converted becomes a question mark instead of
 * an error.
 */
#include "capi/name_text.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "capi/certificate.h"
#include "fs/path_text.h"

namespace zv::capi {

namespace {

struct Label {
  int nid;
  const char *text;
};

constexpr Label kLabels[] = {
    {NID_commonName, "CN"},
    {NID_pkcs9_emailAddress, "E"},
    {NID_organizationName, "O"},
    {NID_organizationalUnitName, "OU"},
    {NID_localityName, "L"},
    {NID_stateOrProvinceName, "S"},
    {NID_countryName, "C"},
    {NID_streetAddress, "STREET"},
    {NID_title, "T"},
    {NID_givenName, "G"},
    {NID_initials, "I"},
    {NID_surname, "SN"},
    {NID_domainComponent, "DC"},
    {NID_serialNumber, "SERIALNUMBER"},
    {NID_postalCode, "PostalCode"},
    {NID_description, "Description"},
};

// An attribute outside the table, including one OpenSSL does not know, is shown by its OID.
std::string label_of(const ASN1_OBJECT *obj) {
  int nid = OBJ_obj2nid(obj);
  for (const auto &l : kLabels)
    if (l.nid == nid) return l.text;
  return "OID." + oid_text(obj);
}

// Rebuilds the UTF-8 form because the conversion takes UTF-8: 0x416 becomes 0xD0 0x96. A result
// that is not exactly one byte is replaced, so each code point adds one character.
void append_code_point(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
    return;
  }
  std::string utf8;
  if (cp < 0x800) {
    utf8 += char(0xC0 | (cp >> 6));
  } else {
    if (cp < 0x10000) {
      utf8 += char(0xE0 | (cp >> 12));
    } else {
      utf8 += char(0xF0 | (cp >> 18));
      utf8 += char(0x80 | ((cp >> 12) & 0x3F));
    }
    utf8 += char(0x80 | ((cp >> 6) & 0x3F));
  }
  utf8 += char(0x80 | (cp & 0x3F));
  std::string ansi;
  out += zv::path_from_fs(utf8, ansi) && ansi.size() == 1 ? ansi : std::string("?");
}

std::string value_text(const ASN1_STRING *s) {
  const uint8_t *d = ASN1_STRING_get0_data(s);
  size_t n = size_t(ASN1_STRING_length(s));
  switch (ASN1_STRING_type(s)) {
    case V_ASN1_UTF8STRING:
      return utf8_to_ansi(std::string_view(reinterpret_cast<const char *>(d), n));
    case V_ASN1_BMPSTRING:
      // Two bytes per character, high byte first. Types not listed here are copied byte for byte.
      return ucs2be_to_ansi(d, n);
    default:
      return std::string(reinterpret_cast<const char *>(d), n);
  }
}

// Values with separators, quotes or outer blanks are quoted; quotes inside are doubled.
std::string quoted(const std::string &v) {
  // The empty test must come first, as front and back need at least one character. An empty value
  // becomes a bare pair of quotes.
  bool need = v.empty() || v.front() == ' ' || v.back() == ' ' ||
              v.find_first_of(",+=\"\n<>#;") != std::string::npos;
  if (!need) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string utf8_to_ansi(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t c = uint8_t(s[i]);
    // The lead byte's top bits give the number of continuation bytes; -1 marks a byte that cannot
    // start a character.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the text is rejected before its missing bytes are read. For
    // plain ASCII the added 1 keeps the test false.
    if (extra < 0 || i + size_t(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
      out += '?';
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      uint8_t cc = uint8_t(s[i + size_t(k)]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (cc & 0x3F);
    }
    if (!ok) {
      out += '?';
      // Only the lead byte is skipped, so the next one is read afresh: 0xD0 0x41 gives a question
      // mark and then A.
      ++i;
      continue;
    }
    append_code_point(out, cp);
    i += size_t(extra) + 1;
  }
  return out;
}

std::string ucs2be_to_ansi(const uint8_t *d, size_t n) {
  std::string out;
  // An odd last byte is ignored. Writing the test as i + 1 < n also avoids wrapping below zero
  // when n is 0.
  for (size_t i = 0; i + 1 < n; i += 2) append_code_point(out, uint32_t(d[i]) << 8 | d[i + 1]);
  return out;
}

std::string x500_name_text_reversed(const X509_NAME *name) {
  std::string out;
  int count = name ? X509_NAME_entry_count(name) : 0;
  // A null or empty name starts at -1, so the loop is skipped and the text is empty.
  int i = count - 1;
  while (i >= 0) {
    // Entries of one multi-valued RDN share their set number and are joined by " + ".
    int set = X509_NAME_ENTRY_set(X509_NAME_get_entry(name, i));
    // Walks back to the start of the group, which is then written forwards: groups are reversed,
    // their members are not. If entries 1 and 2 share a set, i = 2 gives first = 1 and the next
    // round starts at entry 0.
    int first = i;
    while (first > 0 && X509_NAME_ENTRY_set(X509_NAME_get_entry(name, first - 1)) == set) --first;
    if (!out.empty()) out += ", ";
    for (int k = first; k <= i; ++k) {
      const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, k);
      if (k > first) out += " + ";
      out += label_of(X509_NAME_ENTRY_get_object(e)) + "=" +
             quoted(value_text(X509_NAME_ENTRY_get_data(e)));
    }
    i = first - 1;
  }
  return out;
}

}  // namespace zv::capi
