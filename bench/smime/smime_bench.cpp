// Encode latency and peak memory of the S/MIME module for 1 KB, 1 MB and 20 MB messages (one
// attachment of that size, signed with attachment signatures and enveloped for the sender and
// two recipients), beside `openssl cms` doing the sign and encrypt steps alone on the same
// data. The test PKI is the one of the tests (made once per build folder).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "crypto_fixture.h"
#include "tmr_conf.h"
#include "tmrsmime.h"

namespace {

struct Setup {
  crypto_test::Workspace ws{{"alice"}, {"alice"}};
  MHA_CTX *ctx = nullptr;
  static Setup &get() {
    static Setup s;
    return s;
  }
  Setup() {
    setenv("TMRDRQ_CONF", ws.dir().c_str(), 1);
    TMR_ConfPutDWORD("TmrSmime", "CertificateFlags", 1, nullptr);
    TMR_ConfPutDWORD("TmrSmime", "OutputMessageFlags", 0, nullptr);
    ws.remember("alice@test.local", "alice");
    if (MHA_create_context(&ctx) != 0) std::abort();
    MHA_set_email_to_context(ctx, "alice@test.local");
    if (MHA_zcert_init(ctx) != 0) std::abort();
  }
};

std::string data_of(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char &c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

long peak_kb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

MHA_OBJECT item(int type) {
  MHA_OBJECT o = {};
  o.Type = type;
  return o;
}

void BM_Encode(benchmark::State &state) {
  Setup &s = Setup::get();
  std::string data = data_of(size_t(state.range(0)));
  char smtp[] = "SMTP", alice[] = "alice@test.local", bob[] = "bob@test.local",
       ex[] = "ex@test.local", name[] = "data.bin";
  MHA_OBJECT items[6] = {item(MHD_BEGIN_MAIN_MESSAGE),
                         item(MHD_FROM),
                         item(MHD_TO),
                         item(MHD_TO),
                         item(MHD_ATTACHMENT),
                         item(MHD_END_MAIN_MESSAGE)};
  items[1].From = {smtp, alice, alice};
  items[2].To = {smtp, bob, bob};
  items[3].To = {smtp, ex, ex};
  items[4].NameAttachment = name;
  items[4].DataAttachment = reinterpret_cast<BYTE *>(data.data());
  items[4].LengthAttachment = DWORD(data.size());
  size_t out_size = 0;
  for (auto _ : state) {
    if (MHA_encode_init(s.ctx, MHD_SIGNED_DATA | MHD_ENCRYPTED_DATA) != 0) std::abort();
    for (const MHA_OBJECT &o : items)
      if (MHA_encode_add(s.ctx, &o) != 0) std::abort();
    MHA_SMIME *out = nullptr;
    if (MHA_encode_final(s.ctx, &out) != 0) std::abort();
    out_size = out->Length;
    MHA_smime_free(s.ctx, out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  state.counters["package_bytes"] = double(out_size);
  state.counters["peak_rss_kb"] = double(peak_kb());
}

// openssl cms: a detached signature of the data, then an envelope of the data for the same
// three certificates (process start included, as a user of the tool would see it).
void BM_OpensslSignEncrypt(benchmark::State &state) {
  Setup &s = Setup::get();
  crypto_test::Pki &pki = crypto_test::Pki::get();
  std::string data = s.ws.file("bench.dat");
  crypto_test::write_file(data, crypto_test::to_bytes(data_of(size_t(state.range(0)))));
  std::string sign = "openssl cms -sign -binary -nosmimecap -md md_gost12_256 -signer " +
                     pki.pem("alice") + " -inkey " + pki.key("alice") + " -outform DER -in " +
                     data + " -out " + s.ws.file("bench.sig");
  std::string enc = "openssl cms -encrypt -binary -gost89 -outform DER -in " + data + " -out " +
                    s.ws.file("bench.env") + " " + pki.pem("alice") + " " + pki.pem("bob") + " " +
                    pki.pem("ex");
  for (auto _ : state) {
    if (pki.sh(sign) != 0 || pki.sh(enc) != 0) std::abort();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Encode)
    ->Arg(1024)
    ->Arg(1 << 20)
    ->Arg(20 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpensslSignEncrypt)
    ->Arg(1024)
    ->Arg(1 << 20)
    ->Arg(20 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
