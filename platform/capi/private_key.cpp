/*
 * Finds the key file that belongs to a certificate, decodes it with OpenSSL and hands the key over
 * only if it matches the certificate's public key. The file's mode is checked before it is opened,
 * then its extension selects the PEM or PKCS#12 reader; both ask for a passphrase through the same
 * callback. Returned keys belong to the caller, and a key can be duplicated through its DER form.
 */
#include "capi/private_key.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "capi/capi_error.h"
#include "capi/gost_engine.h"

namespace zv::capi {

namespace {

struct PromptArgs {
  PassphrasePrompt prompt;
  void *user;
  std::string text;
};

int pem_callback(char *buf, int size, int, void *u) {
  auto *args = static_cast<PromptArgs *>(u);
  if (!args || !args->prompt || size <= 0) return -1;
  int n = args->prompt(buf, size, args->text.c_str(), args->user);
  // A length equal to size is refused too, because load_p12 puts a terminator at that index: its
  // 1024-byte buffer takes at most 1023 characters.
  return n < 0 || n >= size ? -1 : n;
}

// 0, 2 when missing, 5 when group or others may read or write it.
uint32_t check_file(const std::string &path) {
  struct stat st {};
  // Any failure of stat counts as missing, so load_private_key goes on to the next extension.
  if (stat(path.c_str(), &st) != 0) return kErrFileNotFound;
  // Execute bits count as well: 0640 leaves 0040 under this mask and is refused, 0600 leaves 0.
  if (st.st_mode & (S_IRWXG | S_IRWXO)) return kErrAccessDenied;
  return 0;
}

EVP_PKEY *load_pem(const std::string &path, PromptArgs &args) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, pem_callback, &args);
  std::fclose(f);
  return key;
}

// PKCS#12 derives different keys from a null and an empty passphrase, so both are tried before
// prompting.
EVP_PKEY *load_p12(const std::string &path, PromptArgs &args) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  PKCS12 *p12 = d2i_PKCS12_fp(f, nullptr);
  std::fclose(f);
  if (!p12) return nullptr;
  EVP_PKEY *key = nullptr;
  X509 *x = nullptr;
  // An unprotected file first; a passphrase is asked only when that fails.
  if (PKCS12_parse(p12, nullptr, &key, &x, nullptr) != 1 &&
      PKCS12_parse(p12, "", &key, &x, nullptr) != 1) {
    ERR_clear_error();
    std::vector<char> pass(1024);
    int n = pem_callback(pass.data(), int(pass.size()), 0, &args);
    if (n >= 0) {
      pass[size_t(n)] = '\0';
      PKCS12_parse(p12, pass.data(), &key, &x, nullptr);
    }
    OPENSSL_cleanse(pass.data(), pass.size());
  }
  X509_free(x);
  PKCS12_free(p12);
  return key;
}

}  // namespace

EVP_PKEY *load_private_key(const Certificate &cert, const std::string &folder,
                           PassphrasePrompt prompt, void *user) {
  ensure_gost_engine();
  if (!cert) {
    set_last_error(kErrInvalidParameter);
    return nullptr;
  }
  std::string base = folder + "/" + cert.thumbprint();
  PromptArgs args{prompt, user, "Passphrase of the key " + cert.thumbprint() + ": "};
  EVP_PKEY *key = nullptr;
  uint32_t state = kErrFileNotFound;
  for (const char *ext : {".key", ".p12"}) {
    std::string path = base + ext;
    state = check_file(path);
    // Only a missing file continues the search: a .key that is refused or fails to decode ends it,
    // even with a .p12 beside it.
    if (state == kErrFileNotFound) continue;
    if (state != 0) break;
    key = ext[1] == 'k' ? load_pem(path, args) : load_p12(path, args);
    if (!key) state = kNteBadKeyset;
    break;
  }
  if (key && X509_check_private_key(cert.get(), key) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
    state = kNteBadKeyset;
  }
  ERR_clear_error();
  if (!key) set_last_error(state);
  return key;
}

EVP_PKEY *copy_private_key(EVP_PKEY *key) {
  if (!key) return nullptr;
  ensure_gost_engine();
  unsigned char *der = nullptr;
  const int n = i2d_PrivateKey(key, &der);
  if (n <= 0 || !der) {
    ERR_clear_error();
    return nullptr;
  }
  // d2i advances p, so der keeps the start of the buffer for the wipe.
  const unsigned char *p = der;
  EVP_PKEY *copy = d2i_AutoPrivateKey(nullptr, &p, n);
  OPENSSL_clear_free(der, size_t(n));
  ERR_clear_error();
  return copy;
}

}  // namespace zv::capi
