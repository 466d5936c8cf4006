// Certificate search by address (with the extended-address substitutions and the redirect
// name), by issuer and serial, and the otherName address test.
#pragma once
#include <string>
#include <vector>

#include "cca_context.h"

// Address type of the redirect name (otherName 1.3.6.1.4.1.10244.4.5).
constexpr int kAddressRedirect = 100;
// Room for a redirect name, terminator included.
constexpr size_t kRedirectBufferSize = 4096;

// found = 1 when an otherName of the type's OID equals the address without regard to case;
// for type 100 the redirect name is copied into the buffer instead. 0 or -1.
int ZDMS_IsAddressInCert(CryptoApiContext *ctx, PCCA_CERT cert, int type, char *address,
                         int *found);

namespace zdms {

// Search without substitutions or redirects. 0 with 1..64 certificates in out, or -1 with
// nothing held.
int FindCertsByAddress(CryptoApiContext *ctx, int type, const std::string &address,
                       std::vector<PCCA_CERT> &out);
// The same, each certificate that names a redirect replaced by the redirect's certificates.
int FindCertsWithRedirect(CryptoApiContext *ctx, int type, const std::string &address,
                          std::vector<PCCA_CERT> &out);
void release_all(std::vector<PCCA_CERT> &certs);

}  // namespace zdms
