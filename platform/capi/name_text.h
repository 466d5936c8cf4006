// Text forms of names as the platform writes them: X.500 names with the platform's labels
// (CN, E, O, OU, L, S, C, ...; "OID." and the dotted number for others), RDNs in reverse
// order separated by ", ", and string values in the ANSI code page (windows-1251).
#pragma once
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::capi {

// The name with its last RDN first, as CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG.
std::string x500_name_text_reversed(const X509_NAME *name);

// UTF-8 / UCS-2 big-endian text to windows-1251; characters it lacks become "?".
std::string utf8_to_ansi(std::string_view utf8);
std::string ucs2be_to_ansi(const uint8_t *data, size_t length);

}  // namespace zv::capi
