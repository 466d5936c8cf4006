// The test PKI of tests/fixtures/make_gost_pki.sh, made once per test program in a temporary
// folder, with ZOLTAVEN_CERTSTORE pointing at its store tree.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zdms.h"

namespace zdms_test {

class Pki {
 public:
  static Pki &get() {
    static Pki pki;
    return pki;
  }
  const std::string &dir() const { return dir_; }
  std::string pem_path(const std::string &name) const { return dir_ + "/pki/" + name + ".pem"; }
  std::string store() const { return dir_ + "/certstore"; }
  std::vector<uint8_t> pem(const std::string &name) const {
    std::ifstream in(pem_path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  // Runs a shell command with the engine configuration; the exit status.
  int shell(const std::string &cmd) const {
    std::string full = "OPENSSL_CONF=" + dir_ + "/gost.cnf " + cmd;
    return std::system(full.c_str());
  }

 private:
  // Made once per build folder (the test processes share it under a lock); remade when the
  // script is newer than the finished mark.
  Pki() {
    dir_ = std::string(ZV_BINARY_DIR) + "/tests/zdms/pki";
    std::string script = std::string(ZV_SOURCE_DIR) + "/tests/fixtures/make_gost_pki.sh";
    std::string cmd = "flock " + dir_ + ".lock sh -c 'if [ ! " + dir_ + "/done -nt " + script +
                      " ]; then rm -rf " + dir_ + " && mkdir -p " + dir_ + " && sh " + script +
                      " " + dir_ + " 70 >" + dir_ + ".log 2>&1 && touch " + dir_ + "/done; fi'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "make_gost_pki.sh failed, see %s.log\n", dir_.c_str());
      std::abort();
    }
    setenv("ZOLTAVEN_CERTSTORE", store().c_str(), 1);
  }
  std::string dir_;
};

// A private copy of the store tree for tests that write into the stores; the shared tree is
// in force again afterwards.
class PrivateStore {
 public:
  PrivateStore() {
    char tmpl[] = "/tmp/zv_store_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir_ = tmpl;
    std::system(("cp -r " + Pki::get().store() + "/. " + dir_).c_str());
    setenv("ZOLTAVEN_CERTSTORE", dir_.c_str(), 1);
  }
  ~PrivateStore() {
    setenv("ZOLTAVEN_CERTSTORE", Pki::get().store().c_str(), 1);
    std::system(("rm -rf " + dir_).c_str());
  }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
};

// A context with its memory store, freed at the end.
struct Ctx {
  Ctx();
  ~Ctx() { CCA_close_context(ctx); }
  CryptoApiContext *ctx = nullptr;
};

// The user's certificate from the fixture, through CCA_put_cert's decoder but without any
// store: a context handle the caller frees.
PCCA_CERT load_cert(const std::string &name);

}  // namespace zdms_test
