/*
 * Prepares what the crypto tests run on: a GOST PKI generated by shell scripts into the build
 * folder and kept between runs, and a throwaway directory under /tmp with a copy of its store
 * tree. Workspace publishes that directory through environment variables, which are process-wide,
 * so a second live workspace would redirect the first. InitContext writes a user's serial and
 * issuer into the workspace's configuration before it calls CCA_init, so a Workspace has to exist
 * first.
 */
#include "crypto_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "capi/certificate.h"
#include "cca_context.h"
#include "zcom_conf.h"

namespace crypto_test {

// A file that cannot be opened gives an empty vector, not an error, so a wrong path shows up only
// later, for example as a certificate that does not decode.
Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return to_bytes(ss.str());
}

// The mode is set by chmod after the write, so the umask does not alter it and a file that already
// existed gets it too.
void write_file(const std::string &path, const Bytes &data, unsigned mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
  out.close();
  chmod(path.c_str(), mode);
}

Bytes to_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

std::string hex(const uint8_t *p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

Pki &Pki::get() {
  static Pki pki;
  return pki;
}

// The done stamp is touched only after both scripts succeed, so a failed run is built again next
// time, as is a tree older than either script. flock makes test processes running in parallel wait
// for one build instead of deleting each other's tree.
Pki::Pki() {
  dir_ = std::string(ZV_BINARY_DIR) + "/tests/zdms_crypto/pki";
  std::string src = std::string(ZV_SOURCE_DIR) + "/tests/fixtures/";
  std::string a = src + "make_gost_pki.sh", b = src + "make_gost_pki_crypto.sh";
  std::string cmd = "flock " + dir_ + ".lock sh -c 'if [ ! " + dir_ + "/done -nt " + a +
                    " ] || [ ! " + dir_ + "/done -nt " + b + " ]; then rm -rf " + dir_ +
                    " && mkdir -p " + dir_ + " && sh " + a + " " + dir_ + " 0 >" + dir_ +
                    ".log 2>&1 && sh " + b + " " + dir_ + " >>" + dir_ + ".log 2>&1 && touch " +
                    dir_ + "/done; fi'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "test PKI failed, see %s.log\n", dir_.c_str());
    std::abort();
  }
}

// The assignment is a prefix of the command, so in a pipeline or list only the first command sees
// OPENSSL_CONF. The result is -1 if the shell itself does not exit normally.
int Pki::sh(const std::string &cmd) const {
  std::string full = "OPENSSL_CONF=" + dir_ + "/gost.cnf " + cmd;
  int rc = std::system(full.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Workspace::Workspace(const std::vector<std::string> &my_users,
                     const std::vector<std::string> &key_users) {
  Pki &pki = Pki::get();
  char tmpl[] = "/tmp/zv_crypto_XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  dir_ = tmpl;
  store_ = dir_ + "/certstore";
  std::system(("cp -r " + pki.dir() + "/certstore " + store_).c_str());
  setenv("ZOLTAVEN_CERTSTORE", store_.c_str(), 1);
  for (const auto &u : my_users)
    write_file(my_folder() + "/" + thumbprint(u) + ".cer", read_file(pki.pem(u)));
  for (const auto &u : key_users) put_key(u, pki.key(u), ".key");
  config_ = dir_ + "/tmrdrq.cfg";
  write_file(config_, to_bytes("[TmrSmime]\nPath=" + dir_ + "\n"));
  setenv("TMRDRQ_CONF", dir_.c_str(), 1);  // the folder of tmrdrq.cfg
  ZCONF_PutParam(nullptr, config_.c_str(), nullptr, nullptr);
}

Workspace::~Workspace() {
  ZCONF_PutParam(nullptr, nullptr, nullptr, nullptr);
  unsetenv("TMRDRQ_CONF");
  std::system(("rm -rf " + dir_).c_str());
}

void Workspace::remember(const std::string &email, const std::string &user) {
  auto der = cert_der(user);
  auto cert = zv::capi::Certificate::decode(der.data(), der.size());
  auto sn = cert.serial_le();
  auto is = cert.issuer_der();
  ASSERT_EQ(ZCONF_SetBin(nullptr, config_.c_str(), email.c_str(), "CertSerialNumber", sn.data(),
                         int(sn.size())),
            0u);
  ASSERT_EQ(ZCONF_SetBin(nullptr, config_.c_str(), email.c_str(), "CertIssuer", is.data(),
                         int(is.size())),
            0u);
}

void Workspace::put_key(const std::string &user, const std::string &source, const std::string &ext,
                        unsigned mode) {
  write_file(my_folder() + "/" + thumbprint(user) + ext, read_file(source), mode);
}

PCCA_CERT load_cert(const std::string &user) {
  auto der = cert_der(user);
  auto cert = zv::capi::Certificate::decode(der.data(), der.size());
  EXPECT_TRUE(cert) << user;
  return zdms::make_cert_handle(cert);
}

Bytes cert_der(const std::string &user) {
  auto pem = read_file(Pki::get().pem(user));
  auto cert = zv::capi::Certificate::decode(pem.data(), pem.size());
  return cert.encoded();
}

std::string thumbprint(const std::string &user) {
  auto der = cert_der(user);
  return zv::capi::Certificate::decode(der.data(), der.size()).thumbprint();
}

InitContext::InitContext(Workspace &ws, const std::string &e, const std::string &user)
    : email(e) {
  ws.remember(email, user);
  // EXPECT is used since ASSERT macros return from the function, which a constructor does not
  // allow; init_result keeps the outcome for the test.
  EXPECT_EQ(CCA_create_context(&ctx), 0);
  CCA_set_email_to_context(ctx, email.c_str());
  init_result = CCA_init(ctx);
  EXPECT_EQ(init_result, 0) << CCA_get_text_error(ctx) << " " << CCA_get_debug_error(ctx);
}

}  // namespace crypto_test
