// The test PKI (tests/fixtures/make_gost_pki.sh plus make_gost_pki_crypto.sh), made once per
// build folder, and a per-test workspace: a private copy of the store tree with chosen users'
// certificates and keys in MY, a configuration file published as the configuration source,
// and helpers to run the openssl and certtool command-line tools on files.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zdms.h"

namespace crypto_test {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &data, unsigned mode = 0644);
Bytes to_bytes(const std::string &s);
std::string hex(const uint8_t *p, size_t n);

class Pki {
 public:
  static Pki &get();
  const std::string &dir() const { return dir_; }
  std::string path(const std::string &file) const { return dir_ + "/pki/" + file; }
  std::string pem(const std::string &user) const { return path(user + ".pem"); }
  std::string key(const std::string &user) const { return path(user + ".key"); }
  // Runs a shell command with OPENSSL_CONF set for the engine; the exit status.
  int sh(const std::string &cmd) const;

 private:
  Pki();
  std::string dir_;
};

class Workspace {
 public:
  // MY gets the certificates of my_users and, for key_users, the key as <thumbprint>.key.
  Workspace(const std::vector<std::string> &my_users, const std::vector<std::string> &key_users);
  ~Workspace();
  const std::string &dir() const { return dir_; }
  std::string file(const std::string &name) const { return dir_ + "/" + name; }
  std::string my_folder() const { return store_ + "/CurrentUser/MY"; }
  const std::string &config() const { return config_; }
  // Remembers the user's certificate for the e-mail in the configuration file.
  void remember(const std::string &email, const std::string &user);
  // Places a key file beside the user's MY certificate: <thumbprint><ext>.
  void put_key(const std::string &user, const std::string &source, const std::string &ext,
               unsigned mode = 0600);

 private:
  std::string dir_, store_, config_;
};

// A handle of a fixture certificate (freed by the caller with CCA_cert_free).
PCCA_CERT load_cert(const std::string &user);
Bytes cert_der(const std::string &user);
std::string thumbprint(const std::string &user);

// A context for the e-mail initialised by CCA_init with the remembered certificate of user.
struct InitContext {
  InitContext(Workspace &ws, const std::string &email, const std::string &user);
  ~InitContext() { CCA_close_context(ctx); }
  std::string email;
  CryptoApiContext *ctx = nullptr;
  int init_result = -1;
};

}  // namespace crypto_test
