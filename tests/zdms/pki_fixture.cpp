/*
 * Prepares contexts and certificate handles for the tests: the PKI is built first, which sets the
 * store path that the context's stores are then opened from.
 */
#include "pki_fixture.h"

#include "capi/certificate.h"
#include "cca_context.h"

namespace zdms_test {

Ctx::Ctx() {
  Pki::get();
  EXPECT_EQ(CCA_create_context(&ctx), 0);
  EXPECT_EQ(zdms::open_context_stores(ctx, false), 0);
  // Even with 0 the context gets flag 0x8, under which an address search collects several matches.
  CCA_set_flag(ctx, 0);
}

PCCA_CERT load_cert(const std::string &name) {
  auto bytes = Pki::get().pem(name);
  auto cert = zv::capi::Certificate::decode(bytes.data(), bytes.size());
  EXPECT_TRUE(cert) << name;
  return zdms::make_cert_handle(cert);
}

}  // namespace zdms_test
