// Opening a signed and encrypted package of about 1 KB, 1 MB and 20 MB: MHA_decode_init +
// extract + final, beside the same work done in-process by OpenSSL's CMS functions (the code
// behind `openssl cms -decrypt` and `openssl cms -verify`) on a package openssl made from the
// same data for the same three recipients: read the S/MIME text, open the envelope, verify the
// signature with the chain (root anchor, intermediate) and the revocation list. Neither side pays a
// process start; the anchor's trust store is built once, as the module keeps its stores in memory.
// Rounds alternate ours and openssl; the counters are medians of wall and CPU time per round
// and their ratios. Each side's peak resident memory during its rounds is reported beside
// the package size (the process's peak is reset before each round); run one size at a time:
//   bench_smime_decode --benchmark_filter=Decode/1024$
//   bench_smime_decode --benchmark_filter=Decode/20971520
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "smime_fixture.h"
#include "tmrsmime.h"

namespace {

using smime_test::Items;
using smime_test::SmimeUser;

SmimeUser &user() {
  static std::unique_ptr<SmimeUser> u = std::make_unique<SmimeUser>();
  return *u;
}

std::string data_of(size_t size) {
  std::string data(size, '\0');
  uint32_t state = 7;
  for (char &c : data) c = char((state = state * 1103515245u + 12345u) >> 24);
  return data;
}

std::string package_of(const std::string &data) {
  Items items;
  items.begin();
  smime_test::standard_headers(items);
  items.attachment("data.bin", data, 1).body("bench").end();
  int rc = -1;
  std::string pkg = user().encode(items, MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA, &rc);
  return rc == 0 ? pkg : std::string();
}

int decode_once(std::string &pkg) {
  MHA_SMIME m{};
  m.Data = reinterpret_cast<BYTE *>(pkg.data());
  m.Length = DWORD(pkg.size());
  int flags = 0;
  MHA_RESULT *r = nullptr;
  int rc = MHA_decode_init(user().ctx, &m, &flags, &r, nullptr);
  MHA_OBJECT *o = nullptr;
  while (MHA_decode_extract(user().ctx, &o) == 0 && o != nullptr) MHA_object_free(user().ctx, o);
  MHA_decode_final(user().ctx);
  if (rc == 0 || rc == 1) MHA_result_free(user().ctx, r);
  return rc;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the openssl side needs, made once: its package and alice's certificate, key and trust.
struct OpensslSide {
  std::string package;  // S/MIME text of the envelope around the signed data
  X509 *cert = nullptr;
  EVP_PKEY *key = nullptr;
  // Root and intermediate (as `openssl cms -verify -CAfile` with both: CMS_verify builds the
  // chain from the store and the message's own certificates), and the revocation list.
  X509_STORE *store = nullptr;
  STACK_OF(X509) *untrusted = nullptr;  // the intermediate, searched for the signer as well
  bool ok = false;

  explicit OpensslSide(const std::string &data) {
    auto &pki = crypto_test::Pki::get();
    const std::string in = user().ws.file("anchor.in"), sig = user().ws.file("anchor.sig"),
                      env = user().ws.file("anchor.p7m");
    std::ofstream(in, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    ok = pki.sh("openssl cms -sign -binary -nodetach -nosmimecap -md md_gost12_256 -signer " +
                pki.pem("alice") + " -inkey " + pki.key("alice") + " -outform DER -in " + in +
                " -out " + sig + " 2>/dev/null") == 0 &&
         pki.sh("openssl cms -encrypt -binary -gost89 -inform DER -in " + sig + " -out " + env +
                " " + pki.pem("alice") + " " + pki.pem("bob") + " " + pki.pem("ex") +
                " 2>/dev/null") == 0;
    package = slurp(env);
    cert = load_cert(pki.pem("alice"));
    X509 *root = load_cert(pki.pem("root")), *ica = load_cert(pki.pem("ica"));
    std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_file(pki.key("alice").c_str(), "r"),
                                                 BIO_free);
    key = kb ? PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr) : nullptr;
    std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new_file(pki.path("ica.crl").c_str(), "r"),
                                                 BIO_free);
    X509_CRL *crl = cb ? PEM_read_bio_X509_CRL(cb.get(), nullptr, nullptr, nullptr) : nullptr;
    store = X509_STORE_new();
    untrusted = sk_X509_new_null();
    ok = ok && cert && key && root && ica && crl && store && untrusted &&
         X509_STORE_add_cert(store, root) == 1 && X509_STORE_add_cert(store, ica) == 1 &&
         X509_STORE_add_crl(store, crl) == 1 &&
         X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK) == 1 && sk_X509_push(untrusted, ica);
    if (!ok) X509_free(ica);
    X509_free(root);
    X509_CRL_free(crl);
    ERR_clear_error();
  }
  ~OpensslSide() {
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_STORE_free(store);
    sk_X509_pop_free(untrusted, X509_free);
  }

  static X509 *load_cert(const std::string &path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new_file(path.c_str(), "r"), BIO_free);
    return b ? PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr) : nullptr;
  }

  // Decrypt, then verify the signed data with chain and revocation list; true when both hold.
  bool open_once() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(package.data(), int(package.size())), BIO_free);
    CMS_ContentInfo *env = SMIME_read_CMS(in.get(), nullptr);
    std::unique_ptr<BIO, decltype(&BIO_free)> mid(BIO_new(BIO_s_mem()), BIO_free);
    bool ok = env && CMS_decrypt(env, key, cert, nullptr, mid.get(), CMS_BINARY) == 1;
    CMS_ContentInfo_free(env);
    CMS_ContentInfo *sig = ok ? d2i_CMS_bio(mid.get(), nullptr) : nullptr;
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    ok = sig && CMS_verify(sig, untrusted, store, nullptr, out.get(), CMS_BINARY) == 1;
    CMS_ContentInfo_free(sig);
    ERR_clear_error();
    return ok;
  }
};

// CPU time of the whole process: the decoder hashes large parts on worker threads, whose time
// counts as well.
double process_cpu_s() {
  struct timespec t {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The kernel's peak resident size of this process is reset before each side's round and read
// after it, so that each side's own peak shows (not the encoder's, which made the package).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Decode(benchmark::State &state) {
  const std::string data = data_of(size_t(state.range(0)));
  std::string pkg = package_of(data);
  OpensslSide openssl(data);
  if (pkg.empty() || !openssl.ok || !openssl.open_once()) {
    state.SkipWithError("package or openssl anchor failed");
    return;
  }
  // The certificate stores were written just now: the module reads a store again while one of
  // its files is younger than two seconds (a change in the same time stamp could go unseen).
  // A gateway's stores are older than that, so the rounds start once they are.
  static const bool aged = (std::this_thread::sleep_for(std::chrono::milliseconds(2100)), true);
  (void)aged;
  std::vector<double> ours_wall, ours_cpu, theirs_wall, theirs_cpu;
  double ours_peak = 0, theirs_peak = 0;
  for (auto _ : state) {
    reset_peak();
    auto t0 = std::chrono::steady_clock::now();
    double c0 = process_cpu_s();
    if (decode_once(pkg) != 0) {
      state.SkipWithError("decode failed");
      return;
    }
    double c1 = process_cpu_s();
    auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    ours_peak = std::max(ours_peak, peak_mb());
    reset_peak();
    auto t1b = std::chrono::steady_clock::now();
    double c1b = process_cpu_s();
    if (!openssl.open_once()) {
      state.SkipWithError("openssl anchor failed");
      return;
    }
    double c2 = process_cpu_s();
    auto t2 = std::chrono::steady_clock::now();
    theirs_peak = std::max(theirs_peak, peak_mb());
    state.ResumeTiming();
    ours_wall.push_back(std::chrono::duration<double>(t1 - t0).count());
    ours_cpu.push_back(c1 - c0);
    theirs_wall.push_back(std::chrono::duration<double>(t2 - t1b).count());
    theirs_cpu.push_back(c2 - c1b);
  }
  state.SetBytesProcessed(int64_t(pkg.size()) * state.iterations());
  state.counters["package_mb"] = double(pkg.size()) / (1 << 20);
  state.counters["ours_peak_rss_mb"] = ours_peak;
  state.counters["openssl_peak_rss_mb"] = theirs_peak;
  state.counters["ours_ms"] = median(ours_wall) * 1000;
  state.counters["openssl_ms"] = median(theirs_wall) * 1000;
  state.counters["ours_cpu_ms"] = median(ours_cpu) * 1000;
  state.counters["openssl_cpu_ms"] = median(theirs_cpu) * 1000;
  if (median(theirs_wall) > 0) state.counters["ratio"] = median(ours_wall) / median(theirs_wall);
  if (median(theirs_cpu) > 0) state.counters["ratio_cpu"] = median(ours_cpu) / median(theirs_cpu);
}

BENCHMARK(Decode)->Arg(1024)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
