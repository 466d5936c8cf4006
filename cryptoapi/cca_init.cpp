// CCA_init: the personal certificate (remembered or chosen), its check and key, the default
// GOST algorithms, the extended-address file and the self-test signature.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "capi/capi_error.h"
#include "capi/private_key.h"
#include "cca_checks.h"
#include "cca_error.h"
#include "cca_ext_address.h"
#include "cca_provider.h"
#include "cca_session.h"

namespace {

constexpr const char *kOp = "CCA_init()";

// The filled columns decide where a row goes: with oid_2012 set it feeds both hash OIDs, with
// oid_2001 alone the encryption OID, and with neither its number goes to the field chosen by name.
struct DefaultAlg {
  const char *name;
  const char *oid_2001;  // OID parameters (null for the numbers)
  const char *oid_2012;
  uint32_t number;
};

constexpr DefaultAlg kDefaults[] = {
    {"HashAlgOid", "1.2.643.2.2.9", "1.2.643.7.1.1.2.2", 0},
    {"EncryptAlgOid", "1.2.643.2.2.21", nullptr, 0},
    {"HashAlgNumber", nullptr, nullptr, 0x801E},
    {"KeyAlgNumber", nullptr, nullptr, 0x661E},
    {"AlgIdNumber", nullptr, nullptr, 0x661F},
    {"ImitAlgNumber", nullptr, nullptr, 0x801F},
};

void set_oid(CryptoApiContext *ctx, char *&field, const char *value) {
  // The old copy is freed first, so initialising again does not leak. The field owns a malloc-type
  // copy, which free_oids and CCA_final release with std::free.
  std::free(field);
  field = strdup(value);
  if (!field) {
    zv::capi::set_last_error(zv::capi::kErrNotEnoughMemory);
    RecordCcaError(ctx, false, 0x4011, nullptr, nullptr, "malloc", "ZDMS_SetDefaultAlg()");
  }
}

void free_oids(CryptoApiContext *ctx) {
  for (char **f : {&ctx->hash_oid_2001, &ctx->hash_oid_2012, &ctx->encrypt_oid}) {
    std::free(*f);
    *f = nullptr;
  }
}

// Everything CCA_init prepares, released; the e-mail and the error stay.
void reset_working_fields(CryptoApiContext *ctx) {
  // Runs at the start of CCA_init as well as after a failure, so a context can be initialised
  // repeatedly without leaking the previous certificate, key or stores.
  zdms::release_provider(ctx);
  ctx->personal_store.reset();
  delete ctx->MyCert;
  ctx->MyCert = nullptr;
  ctx->memory_store.reset();
  free_oids(ctx);
}

// Hands its result straight back, so each failing step of CCA_init can clean up and return in one
// statement. The blobs may still be null. Unlike reset_working_fields it also drops the address
// file and the file key.
int clean_up(CryptoApiContext *ctx, int result, CcaBlob &sn, CcaBlob &is) {
  std::free(sn.Data);
  std::free(is.Data);
  std::free(ctx->ext_address);
  ctx->ext_address = nullptr;
  ctx->ext_address_length = 0;
  zdms::destroy_key(ctx->CryptFileKey);
  ctx->CryptFileKey = 0;
  reset_working_fields(ctx);
  return result;
}

// Steps with a result of their own: the personal certificate into MyCert (0, 4 or -1).
int find_personal_cert(CryptoApiContext *ctx, CcaBlob &sn, CcaBlob &is) {
  if (ZDMS_ReadSerNumFromRegistry(ctx, &sn, &is) != 0) return -1;
  // Without a remembered serial and issuer the search is skipped and the choice below is used.
  if (sn.Data && is.Data) {
    auto found = ctx->personal_store->find_by_issuer_serial(
        std::vector<uint8_t>(is.Data, is.Data + is.Length),
        std::vector<uint8_t>(sn.Data, sn.Data + sn.Length));
    if (found) {
      ctx->MyCert = zdms::make_cert_handle(found);
      return ctx->MyCert ? 0 : -1;
    }
    // A remembered certificate that is no longer in the store does not end the search: 0x4003 is
    // recorded and control goes on to the choice. If that succeeds, CCA_init can return 0 with
    // this code still in the context.
    zv::capi::set_last_error(zv::capi::kCryptNotFound);
    RecordCcaError(ctx, true, 0x4003, "CertInfo", "MY", "CertGetSubjectCertificateFromStore()",
                   kOp);
  }
  // A context made like another never asks for a choice nor changes the remembered one: it
  // would not be like the first context, whose certificate was found at the start.
  if (!ctx->key_from) ctx->MyCert = ZDMS_GetCertFromStore(*ctx->personal_store, nullptr);
  if (!ctx->MyCert) {
    RecordCcaError(ctx, false, 0x4005, "", "MY", "ZDMS_GetCertFromStore()", kOp);
    return CCA_INIT_NO_PERSONAL_CERT;
  }
  auto serial = ctx->MyCert->cert.serial_le();
  auto issuer = ctx->MyCert->cert.issuer_der();
  CcaBlob sb{serial.data(), DWORD(serial.size())}, ib{issuer.data(), DWORD(issuer.size())};
  // The chosen certificate is remembered, so the next CCA_init finds it by the search above
  // without asking.
  return ZDMS_WriteSerNumToRegistry(ctx, &sb, &ib) == 0 ? 0 : -1;
}

// The key of ctx's certificate copied from the context it is made like: null when that
// context holds no key of the same certificate or the copy fails. Never read from the key
// file, so its passphrase is not asked again.
EVP_PKEY *key_like(const CryptoApiContext *ctx) {
  const CryptoApiContext *from = ctx->key_from;
  const zdms::Provider *p = static_cast<const zdms::Provider *>(from->provider);
  // The encodings must agree, or this context would pair its own certificate with the private key
  // of another one.
  if (!p || !p->key || !from->MyCert || !zdms::cert_of(from->MyCert).same_encoding(ctx->MyCert->cert))
    return nullptr;
  // A copy, not a shared pointer: each context releases its own key, and the two may be closed in
  // either order.
  return zv::capi::copy_private_key(p->key);
}

int acquire_key(CryptoApiContext *ctx) {
  // For a context made like another there is no second attempt through key_for_cert; a null from
  // key_like ends in CCA_INIT_NO_PRIVATE_KEY.
  EVP_PKEY *key = ctx->key_from ? key_like(ctx) : zdms::key_for_cert(ctx, ctx->MyCert->cert);
  if (!key) {
    RecordCcaError(ctx, true, 0x400D, nullptr, nullptr, "CryptAcquireCertificatePrivateKey()",
                   kOp);
    return CCA_INIT_NO_PRIVATE_KEY;
  }
  // Once this succeeds the provider holds the key. If it fails nobody else does, hence the
  // explicit free below.
  auto *p = new (std::nothrow) zdms::Provider{key, zdms::kProviderName};
  if (!p) {
    EVP_PKEY_free(key);
    zv::capi::set_last_error(zv::capi::kErrNotEnoughMemory);
    RecordCcaError(ctx, true, 0x400D, nullptr, nullptr, "CryptAcquireCertificatePrivateKey()",
                   kOp);
    return CCA_INIT_NO_PRIVATE_KEY;
  }
  ctx->provider = p;
  ctx->release_provider = 1;
  ctx->exchange_key = reinterpret_cast<CCA_HKEY>(key);  // borrowed from the provider
  return 0;
}

// Signs a fixed 32-byte text with the new key and checks the signature against MyCert, so a key
// that does not belong to the certificate fails here and not on the user's first message. It needs
// the certificate and the key in place and therefore runs last.
int self_test(CryptoApiContext *ctx) {
  static const char kText[] = "12345678901234567890123456789012";
  CcaBlob data{reinterpret_cast<BYTE *>(const_cast<char *>(kText)), 32};
  CcaBlob sig{};
  if (CCA_sign_mem_sep(ctx, &data, ctx->MyCert, &sig) != 0) return -1;
  // Zeroed so that SignerCert is null if the check fails before setting it; the frees below run
  // for either result.
  CcaCheckResult check{};
  int rc = CCA_check_mem_sep(ctx, &data, &sig, ctx->MyCert, &check);
  CCA_free(ctx, sig.Data);
  CCA_cert_free(ctx, check.SignerCert);
  return rc;
}

}  // namespace

bool ZDMS_SetDefaultAlg(CryptoApiContext *ctx, const char *provider_name, const char *parameter) {
  if (!provider_name || !parameter) return false;
  // Only the first 10 or 8 characters are compared, without regard to case, so a longer provider
  // name with such a beginning is accepted. Other names return false and change nothing.
  if (strncasecmp(provider_name, "Crypto-Pro", 10) != 0 &&
      strncasecmp(provider_name, "Zoltaven", 8) != 0)
    return false;
  for (const auto &d : kDefaults) {
    if (strcasecmp(parameter, d.name) != 0) continue;
    // The two-OID test has to come first, because the hash row has oid_2001 set as well and would
    // otherwise land in encrypt_oid. Example: "HashAlgNumber" has no OID, falls through to the
    // name tests and sets hash_alg to 0x801E.
    if (d.oid_2012) {
      set_oid(ctx, ctx->hash_oid_2001, d.oid_2001);
      set_oid(ctx, ctx->hash_oid_2012, d.oid_2012);
    } else if (d.oid_2001) {
      set_oid(ctx, ctx->encrypt_oid, d.oid_2001);
    } else if (strcasecmp(d.name, "HashAlgNumber") == 0) {
      ctx->hash_alg = d.number;
    } else if (strcasecmp(d.name, "KeyAlgNumber") == 0) {
      ctx->key_alg = d.number;
    } else if (strcasecmp(d.name, "AlgIdNumber") == 0) {
      ctx->export_alg = d.number;
    } else {
      ctx->imit_alg = d.number;
    }
    return true;
  }
  return false;
}

namespace zdms {
// The provider name the defaults are chosen by; tests replace it.
const char *g_provider_name_override = nullptr;
}  // namespace zdms

// Each step uses what the earlier ones left: the certificate is found and verified, its key
// acquired, the memory store filled, the defaults chosen by the provider's name, the address file
// read and the signature tried. A failing step undoes all of them through clean_up and returns its
// own code, with the error kept in the context.
extern "C" ZV_EXPORT int CCA_init(CryptoApiContext *ctx, void *, void *, void *) {
  if (!ctx) return -1;
  uint32_t flags_before = ctx->flags;
  reset_working_fields(ctx);
  ctx->flags |= CCA_FLAG_COLLECT_ALL;
  CcaBlob sn{}, is{};

  // In this mode the context gets an empty memory store and nothing else: no certificate, key or
  // default algorithms. CCA_get_my_cert then fails with 0x4059.
  if (flags_before & CCA_FLAG_MEMORY_STORE_ONLY) {
    ctx->memory_store = std::make_unique<zv::capi::CertStore>();
    return 0;
  }
  ctx->personal_store = zv::capi::CertStore::open_system("CurrentUser", "MY", true);
  if (!ctx->personal_store) {
    RecordCcaError(ctx, true, 0x4001, "MY", nullptr, "CertOpenSystemStore()", kOp);
    return clean_up(ctx, CCA_INIT_NO_PERSONAL_CERT, sn, is);
  }
  if (int rc = find_personal_cert(ctx, sn, is); rc != 0) return clean_up(ctx, rc, sn, is);
  if (ZDMS_VerifyCert(ctx, ctx->MyCert) != 0) return clean_up(ctx, -1, sn, is);
  if (int rc = acquire_key(ctx); rc != 0) return clean_up(ctx, rc, sn, is);

  ctx->memory_store = std::make_unique<zv::capi::CertStore>();
  if (ctx->memory_store->add(ctx->MyCert->cert, zv::capi::AddMode::kReplaceExisting) != 0) {
    RecordCcaError(ctx, true, 0x400E, "My", "TMP_MEMORY", "CertAddCertificateContextToStore()",
                   kOp);
    return clean_up(ctx, -1, sn, is);
  }
  // The name points into the provider object, so it is valid only while the context keeps that
  // provider.
  const char *name = zdms::g_provider_name_override ? zdms::g_provider_name_override
                                                    : zdms::provider_of(ctx)->name.c_str();
  for (const auto &d : kDefaults) {
    // The parameter names come from the same table that the function searches, so a failure here
    // means that the provider name was refused.
    if (!ZDMS_SetDefaultAlg(ctx, name, d.name)) {
      RecordCcaError(ctx, false, 0x4013, name, d.name, "ZDMS_SetDefaultAlg()", kOp);
      return clean_up(ctx, -1, sn, is);
    }
  }
  // Only an unreadable setting stops the initialisation; an absent extadr.cfg does not.
  if (zdms::load_extented_address_file(ctx) != 0) return clean_up(ctx, -1, sn, is);
  if (self_test(ctx) != 0) return clean_up(ctx, -1, sn, is);
  // On success only the two search blobs are released. The rest stays with the context until
  // CCA_final or the next CCA_init.
  std::free(sn.Data);
  std::free(is.Data);
  zdms::remember_initialised_email(ctx->email);
  return 0;
}

extern "C" ZV_EXPORT int CCA_init_like(CryptoApiContext *ctx, const CryptoApiContext *from) {
  // A context cannot be its own model: CCA_init starts by releasing the very key that would be
  // copied.
  if (!ctx || !from || ctx == from) return -1;
  ctx->key_from = from;
  const int rc = CCA_init(ctx);
  // The link is cut after success and failure alike, so the model has to stay alive only during
  // this call and a later plain CCA_init looks up its key in the usual way.
  ctx->key_from = nullptr;
  return rc;
}
