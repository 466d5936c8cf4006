// Signing, verification, encryption and decryption of 1 KB, 1 MB and 20 MB through the module
// beside `openssl cms` doing the same on the same keys and files, and CCA_init latency.
// The test PKI is made once per run in a temporary folder. ratios.py turns the JSON output
// into module/openssl ratios.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capi/certificate.h"
#include "zcom_conf.h"
#include "zdms.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector and no error, so callers see missing and
// empty files alike.
Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return Bytes(s.begin(), s.end());
}

// The stream is closed before chmod, so the data is written out by then. chmod sets the mode
// exactly, whatever the umask; the private key relies on this for its 0600.
void write_file(const std::string &path, const Bytes &data, unsigned mode = 0644) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
  out.close();
  chmod(path.c_str(), mode);
}

// The PKI, the store with alice's certificate and key in MY, the configuration and an
// initialised context; made at the first use.
struct Setup {
  std::string dir, pki, conf;
  // One context serves the sign, verify, encrypt and decrypt benchmarks; only BM_Module_Init makes
  // its own.
  CryptoApiContext *ctx = nullptr;
  PCCA_CERT alice = nullptr;

  // The benchmarks call this before their timed loop, so the cost of building the PKI falls
  // outside the figures.
  static Setup &get() {
    static Setup s;
    return s;
  }
  // The order matters: the PKI and the environment come first, then the store and the
  // configuration, and only then CCA_init, which works with all of them. A failed step that is
  // checked aborts the program, as no figure would mean anything without it.
  Setup() {
    char tmpl[] = "/tmp/zv_bench_crypto_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    pki = dir + "/pki";
    std::string script = std::string(ZV_SOURCE_DIR) + "/tests/fixtures/make_gost_pki.sh";
    if (std::system(("sh " + script + " " + dir + " 0 >/dev/null 2>&1").c_str()) != 0) std::abort();
    // Environment variables pass to child processes, so the openssl commands started through sh()
    // run with this configuration too.
    setenv("OPENSSL_CONF", (dir + "/gost.cnf").c_str(), 1);
    setenv("ZOLTAVEN_CERTSTORE", (dir + "/certstore").c_str(), 1);
    Bytes pem = read_file(pki + "/alice.pem");
    auto cert = zv::capi::Certificate::decode(pem.data(), pem.size());
    // Certificate and key share the thumbprint as their base name and differ only in the
    // extension, which ties the two together in the store.
    std::string my = dir + "/certstore/CurrentUser/MY/" + cert.thumbprint();
    write_file(my + ".cer", pem);
    write_file(my + ".key", read_file(pki + "/alice.key"), 0600);
    conf = dir + "/tmrdrq.cfg";
    write_file(conf, {});
    setenv("TMRDRQ_CONF", dir.c_str(), 1);
    ZCONF_PutParam(nullptr, conf.c_str(), nullptr, nullptr);
    auto sn = cert.serial_le();
    auto is = cert.issuer_der();
    // The section is named by the same address that is given to the context below; serial number
    // and issuer together identify alice's certificate.
    ZCONF_SetBin(nullptr, conf.c_str(), "alice@test.local", "CertSerialNumber", sn.data(),
                 int(sn.size()));
    ZCONF_SetBin(nullptr, conf.c_str(), "alice@test.local", "CertIssuer", is.data(), int(is.size()));
    CCA_create_context(&ctx);
    CCA_set_email_to_context(ctx, "alice@test.local");
    if (CCA_init(ctx) != 0) {
      std::fprintf(stderr, "CCA_init: %s\n", CCA_get_text_error(ctx));
      std::abort();
    }
    CertIssuerSerial *serial = nullptr;
    // The certificate is kept for the whole run, as encryption, verification and decryption all
    // use it. The serial is not needed and is released at once.
    CCA_get_my_cert(ctx, &alice, &serial);
    CCA_serial_free(ctx, serial);
    // These sizes must match the arguments in SIZES: a benchmark opens data_file(range(0)), and a
    // size missing here would have no file.
    for (long size : {1024L, 1L << 20, 20L << 20}) {
      Bytes data(static_cast<size_t>(size));
      // The first term repeats every 256 bytes, and the second shifts the pattern by one every
      // 512. Bytes 0 and 256 are both 0, while byte 512 is 1. The content is the same in every
      // run.
      for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 9));
      write_file(data_file(size), data);
    }
  }
  std::string data_file(long size) const { return dir + "/data." + std::to_string(size); }
  // Returns the status from std::system, 0 on success. Error output is dropped, so the status is
  // the only sign of failure.
  int sh(const std::string &cmd) const { return std::system((cmd + " 2>/dev/null").c_str()); }
};

// The module allocates the signature, so it is copied out and released with CCA_free on the same
// context. Copy and release are part of what BM_Module_Sign times.
Bytes sign(Setup &s, const Bytes &data) {
  CcaBlob in{const_cast<BYTE *>(data.data()), DWORD(data.size())}, sig{};
  if (CCA_sign_mem_sep(s.ctx, &in, nullptr, &sig) != 0) std::abort();
  Bytes out(sig.Data, sig.Data + sig.Length);
  CCA_free(s.ctx, sig.Data);
  return out;
}

// Encrypts for alice alone, so the result can be opened with her key in BM_Module_Decrypt.
// Ownership is handled as in sign().
Bytes encrypt(Setup &s, const Bytes &data) {
  CcaBlob in{const_cast<BYTE *>(data.data()), DWORD(data.size())}, env{};
  PCCA_CERT recips[1] = {s.alice};
  if (CCA_encrypt_mem(s.ctx, &in, nullptr, recips, 1, &env) != 0) std::abort();
  Bytes out(env.Data, env.Data + env.Length);
  CCA_free(s.ctx, env.Data);
  return out;
}

void BM_Module_Sign(benchmark::State &state) {
  Setup &s = Setup::get();
  Bytes data = read_file(s.data_file(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(sign(s, data));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Module_Verify(benchmark::State &state) {
  Setup &s = Setup::get();
  Bytes data = read_file(s.data_file(state.range(0)));
  Bytes sig = sign(s, data);
  // The blobs only point into data and sig, so both vectors must stay alive and unresized through
  // the loop.
  CcaBlob d{data.data(), DWORD(data.size())}, g{sig.data(), DWORD(sig.size())};
  for (auto _ : state) {
    CcaCheckResult r{};
    if (CCA_check_mem_sep(s.ctx, &d, &g, s.alice, &r) != 0) std::abort();
    // Each check hands back a signer certificate; releasing it every time keeps memory from
    // growing with the iteration count.
    CCA_cert_free(s.ctx, r.SignerCert);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Module_Encrypt(benchmark::State &state) {
  Setup &s = Setup::get();
  Bytes data = read_file(s.data_file(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(encrypt(s, data));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Module_Decrypt(benchmark::State &state) {
  Setup &s = Setup::get();
  // The envelope is made once, outside the timing, so that only the opening is measured.
  Bytes env = encrypt(s, read_file(s.data_file(state.range(0))));
  CcaBlob e{env.data(), DWORD(env.size())};
  for (auto _ : state) {
    CcaBlob out{};
    if (CCA_decrypt_mem(s.ctx, &e, s.alice, nullptr, &out) != 0) std::abort();
    CCA_free(s.ctx, out.Data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The same operations by the openssl command (process start included, as a user would run it).
void openssl_loop(benchmark::State &state, const std::string &op) {
  Setup &s = Setup::get();
  std::string data = s.data_file(state.range(0));
  std::string p = s.pki + "/";
  std::string sig = data + ".sig", env = data + ".env";
  // -nocerts leaves the signer's certificate out of the signature, which is why the verify command
  // below supplies it with -certfile.
  std::string sign_cmd = "openssl cms -sign -binary -nosmimecap -nocerts -md md_gost12_256 -signer " +
                         p + "alice.pem -inkey " + p + "alice.key -outform DER -in " + data +
                         " -out " + sig;
  std::string enc_cmd = "openssl cms -encrypt -binary -gost89 -outform DER -in " + data +
                        " -out " + env + " " + p + "alice.pem";
  // Both commands run once before the loop whatever the operation is, because verify reads the
  // .sig file and decrypt reads the .env file.
  s.sh(sign_cmd);
  s.sh(enc_cmd);
  // Any op other than the three compared here selects decryption. -noverify skips checking the
  // signer's certificate chain, while the signature itself is still checked against the data.
  std::string cmd = op == "sign" ? sign_cmd
                  : op == "encrypt" ? enc_cmd
                  : op == "verify"
                      ? "openssl cms -verify -binary -noverify -inform DER -in " + sig +
                            " -content " + data + " -certfile " + p + "alice.pem -out /dev/null"
                      : "openssl cms -decrypt -binary -inform DER -in " + env + " -recip " + p +
                            "alice.pem -inkey " + p + "alice.key -out /dev/null";
  for (auto _ : state)
    if (s.sh(cmd) != 0) state.SkipWithError(("openssl " + op + " failed").c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Openssl_Sign(benchmark::State &state) { openssl_loop(state, "sign"); }
void BM_Openssl_Verify(benchmark::State &state) { openssl_loop(state, "verify"); }
void BM_Openssl_Encrypt(benchmark::State &state) { openssl_loop(state, "encrypt"); }
void BM_Openssl_Decrypt(benchmark::State &state) { openssl_loop(state, "decrypt"); }

// Setup::get() is called for its side effects: the environment, store and configuration must exist
// before a new context can initialise. Creating and closing the context are timed along with
// CCA_init.
void BM_Module_Init(benchmark::State &state) {
  Setup &s = Setup::get();
  for (auto _ : state) {
    CryptoApiContext *ctx = nullptr;
    CCA_create_context(&ctx);
    CCA_set_email_to_context(ctx, "alice@test.local");
    if (CCA_init(ctx) != 0) state.SkipWithError(CCA_get_text_error(ctx));
    CCA_close_context(ctx);
  }
  (void)s;
}

// Expands to calls chained onto the BENCHMARK registration, which is why it starts with an arrow.
// Module and openssl get the same sizes, so their results can be paired.
#define SIZES ->Arg(1024)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Module_Sign) SIZES;
BENCHMARK(BM_Openssl_Sign) SIZES;
BENCHMARK(BM_Module_Verify) SIZES;
BENCHMARK(BM_Openssl_Verify) SIZES;
BENCHMARK(BM_Module_Encrypt) SIZES;
BENCHMARK(BM_Openssl_Encrypt) SIZES;
BENCHMARK(BM_Module_Decrypt) SIZES;
BENCHMARK(BM_Openssl_Decrypt) SIZES;
BENCHMARK(BM_Module_Init)->Unit(benchmark::kMillisecond);

}  // namespace
