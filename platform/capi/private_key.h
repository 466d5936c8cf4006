// The private key of a personal certificate: beside its certificate in the MY store folder as
// <thumbprint>.key (PKCS#8 PEM, plain or encrypted) or <thumbprint>.p12, mode 0600. A
// passphrase comes only from the prompt callback.
#pragma once
#include <openssl/evp.h>

#include <string>

#include "capi/certificate.h"

namespace zv::capi {

// Writes at most size - 1 bytes of the passphrase and a terminator; its length, or -1 when
// the user gave none.
using PassphrasePrompt = int (*)(char *buffer, int size, const char *prompt, void *user);

// The key of cert from folder, checked against the certificate's public key; null with the
// last error set (2 no key file, 5 the file is open to other users, NTE_BAD_KEYSET when it
// cannot be read or does not match).
EVP_PKEY *load_private_key(const Certificate &cert, const std::string &folder,
                           PassphrasePrompt prompt, void *user);

// A key object of its own holding the same private key as key, made in memory (its encoding
// is wiped after use): a second user of the key needs neither the key file nor its passphrase
// again. Null when the key cannot be encoded and read back.
EVP_PKEY *copy_private_key(EVP_PKEY *key);

constexpr uint32_t kNteBadKeyset = 0x80090016;  // NTE_BAD_KEYSET

}  // namespace zv::capi
