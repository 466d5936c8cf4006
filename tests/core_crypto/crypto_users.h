// Two users of the gateway with real GOST keys from the test PKI: alice@test.local and
// bob@test.local, both enabled, their certificates and keys in the store's MY folder and
// remembered in the main configuration file, which is the gateway's loaded configuration
// and the crypto modules' configuration source. Crypto contexts are made through the
// session's InitCryptoContext.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/cfg_params.h"
#include "core/mime/nfmessage.h"
#include "core/session.h"

namespace crypto_users {

constexpr char kAlice[] = "alice@test.local";
constexpr char kBob[] = "bob@test.local";
// Encrypt and sign, no question, no receipt request.
constexpr char kSmimeKeys[] = "CertificateFlags=1\nOutputMessageFlags=9\nNotifyFlags=0\n";

// A session whose virtual operations do nothing.
class TestSession : public CSession {
 public:
  explicit TestSession(CfgParams *cfg) : CSession(cfg) {}
  uint32_t SyncFolders() override { return 0; }
  uint32_t SyncFolder(const std::string &) override { return 0; }
  uint32_t PrepareUsers() override { return 0; }
  uint32_t Submit() override { return 0; }
};

class Users {
 public:
  // extra: sections of more users added to the main file; smime_keys: the lines of its
  // [TmrSmime] section besides Path.
  explicit Users(const std::string &extra = "", const std::string &smime_keys = kSmimeKeys);
  ~Users();
  Users(const Users &) = delete;
  Users &operator=(const Users &) = delete;

  const std::string &dir() const { return dir_; }
  const std::string &config() const { return config_; }
  // Writes a [TmrSmime] number into the main file on disk (CreateEncoded reads it there).
  void set(const std::string &key, uint32_t value);
  // InitCryptoContext for the address; its result.
  uint32_t init(const std::string &email);
  // Reloads the loaded configuration's copy of the main file.
  void reload();
  // Replaces the store's revocation list of the mail CA by one made now that also names the
  // user's certificate; the exit status of openssl.
  int revoke(const std::string &user);
  // Issues a certificate of the mail CA for email (key and certificate <dir>/<name>.key and
  // .pem, encryption and signing allowed) and puts it in the address book; the exit status.
  int issue(const std::string &name, const std::string &email);

  std::unique_ptr<CfgParams> cfg;
  std::unique_ptr<TestSession> session;

 private:
  std::string dir_, config_;
};

// A plain message from alice to bob with a text body and one attachment.
nfmessage plain_message(const std::string &subject = "Plan",
                        const std::string &body = "Hello Bob\r\n");

// Parts decoded by the user's crypto context from a package: kinds in order, bodies, file
// names and the low protection bits found. rc is the decoder's result.
struct Decoded {
  int rc = -1;
  uint32_t flags = 0;
  std::vector<int> kinds;
  std::string body;
  std::string subject;
  std::vector<std::string> attachments;
  std::vector<std::string> attachment_data;  // beside attachments, when the data came inline
};
Decoded decode_as(const std::string &email, const std::string &package);

// Stack-1 and stack-2 texts of the calling thread, one per line; the stacks stay.
std::string stack_texts(int which);

// Runs a shell command with the PKI's engine configuration; its exit status.
int pki_sh(const std::string &cmd);
std::string pki_file(const std::string &name);

}  // namespace crypto_users
