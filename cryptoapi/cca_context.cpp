// Life cycle of the context, the accessors of the last error and the free functions.
#include "cca_context.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "capi/capi_error.h"
#include "cca_error.h"
#include "cca_provider.h"
#include "cca_session.h"

namespace zdms {

// The handle comes from new, so it is released with delete, as CCA_cert_free does, and not with
// std::free. On failure only the system error is set here; the caller records the module's code,
// for instance 0x4017 in CCA_get_my_cert.
PCCA_CERT make_cert_handle(const zv::capi::Certificate &cert) {
  auto *h = new (std::nothrow) CCA_CERT_CONTEXT{cert};
  if (!h) zv::capi::set_last_error(zv::capi::kErrNotEnoughMemory);
  return h;
}

// Stores that are already open are kept, so a repeated call opens just what is absent. If "MY"
// cannot be opened, the memory store made a line earlier stays in the context.
int open_context_stores(CryptoApiContext *ctx, bool memory_only) {
  if (!ctx->memory_store) ctx->memory_store = std::make_unique<zv::capi::CertStore>();
  if (memory_only || ctx->personal_store) return 0;
  ctx->personal_store = zv::capi::CertStore::open_system("CurrentUser", "MY", true);
  if (!ctx->personal_store) {
    RecordCcaError(ctx, true, 0x4001, "MY", nullptr, "CertOpenSystemStore()",
                   "open_context_stores()");
    return -1;
  }
  return 0;
}

}  // namespace zdms

namespace {

void free_blob(CcaBlob &b) {
  std::free(b.Data);
  b.Data = nullptr;
  b.Length = 0;
}

// A copy of the blob in a new allocation of its length + 8 zeroed bytes.
bool copy_blob(const CcaBlob *in, CcaBlob &out) {
  DWORD len = in ? in->Length : 0;
  // The eight spare bytes mean that a null or empty blob still gets a real allocation, so a null
  // result can only mean lack of memory. The length is widened before the addition: in 32 bits
  // 0xFFFFFFFF + 8 would wrap to 7.
  out.Data = static_cast<BYTE *>(std::calloc(size_t(len) + 8, 1));
  if (!out.Data) return false;
  if (len) std::memcpy(out.Data, in->Data, len);
  out.Length = len;
  return true;
}

}  // namespace

int ZDMS_MakeSerial(CryptoApiContext *ctx, CertIssuerSerial **out, const CcaBlob *serial,
                    const CcaBlob *issuer) {
  *out = nullptr;
  // The record must start zeroed: if the serial's copy fails, the cleanup below also frees the
  // issuer blob, which is then still null.
  auto *rec = static_cast<CertIssuerSerial *>(std::calloc(1, sizeof(CertIssuerSerial)));
  if (!rec) {
    zv::capi::set_last_error(zv::capi::kErrNotEnoughMemory);
    RecordCcaError(ctx, false, 0x4009, nullptr, nullptr, "malloc", "ZDMS_MakeSerial()");
    return -1;
  }
  for (auto [in, blob] : {std::pair{serial, &rec->SerialNumber}, std::pair{issuer, &rec->Issuer}}) {
    if (!copy_blob(in, *blob)) {
      char length[16];
      // The text reports the size asked for, not the blob's length: a 32-byte issuer gives 0x28.
      std::snprintf(length, sizeof length, "0x%X", in ? in->Length + 8 : 8);
      RecordCcaError(ctx, false, 0x4011, length, nullptr, "malloc", "ZDMS_MakeSerial()");
      free_blob(rec->SerialNumber);
      free_blob(rec->Issuer);
      std::free(rec);
      return -1;
    }
  }
  *out = rec;
  return 0;
}

extern "C" {

ZV_EXPORT int CCA_create_context(CryptoApiContext **context) {
  if (!context) return -1;
  *context = new (std::nothrow) CryptoApiContext();
  return *context ? 0 : -1;
}

ZV_EXPORT void CCA_set_email_to_context(CryptoApiContext *context, const char *email) {
  // Just the pointer is kept, so the caller's string must outlive its use by the context,
  // CCA_final included.
  if (context) context->email = email;
}

ZV_EXPORT int CCA_set_flag(CryptoApiContext *context, DWORD flags, void *) {
  // The new value replaces all earlier flags, with the collect-all bit added. CCA_init reads the
  // memory-store-only bit from here, so set the flags before calling it.
  if (context) context->flags = flags | CCA_FLAG_COLLECT_ALL;
  return 0;
}

ZV_EXPORT int CCA_get_my_cert(CryptoApiContext *ctx, PCCA_CERT *cert, CertIssuerSerial **serial) {
  if (cert) *cert = nullptr;
  if (serial) *serial = nullptr;
  if (!ctx->MyCert) {
    zv::capi::set_last_error(zv::capi::kCryptNotFound);
    RecordCcaError(ctx, true, 0x4059, nullptr, nullptr, "(!ctx->MyCert)", "CCA_get_my_cert()");
    return -1;
  }
  // The caller gets a handle of its own, so freeing it leaves MyCert in place for later signing.
  PCCA_CERT dup = zdms::make_cert_handle(ctx->MyCert->cert);
  if (!dup) {
    RecordCcaError(ctx, true, 0x4017, nullptr, nullptr, "CertDuplicateCertificateContext()",
                   "CCA_get_my_cert()");
    return -1;
  }
  // These two locals own the bytes and the blobs below merely point into them; ZDMS_MakeSerial
  // copies them before they go out of scope.
  auto sn = dup->cert.serial_le();
  auto issuer = dup->cert.issuer_der();
  CcaBlob sb{sn.data(), DWORD(sn.size())}, ib{issuer.data(), DWORD(issuer.size())};
  if (ZDMS_MakeSerial(ctx, serial, &sb, &ib) != 0) {
    delete dup;
    return -1;
  }
  *cert = dup;
  return 0;
}

ZV_EXPORT int CCA_final(CryptoApiContext *ctx) {
  if (!ctx) return 0;
  // Everything held by a raw pointer has to be released before the assignment below, which would
  // overwrite the last pointer to it. The two stores need no line here, as their unique_ptr
  // members free them on assignment.
  zdms::release_provider(ctx);
  std::free(ctx->ext_address);
  std::free(ctx->hash_oid_2001);
  std::free(ctx->hash_oid_2012);
  std::free(ctx->encrypt_oid);
  delete ctx->MyCert;
  zdms::destroy_key(ctx->CryptFileKey);
  const char *email = ctx->email;
  // Every field back to empty; the e-mail is the caller's and stays set.
  *ctx = CryptoApiContext();
  ctx->email = email;
  return 0;
}

ZV_EXPORT int CCA_close_context(CryptoApiContext *ctx) {
  if (ctx) {
    CCA_final(ctx);
    delete ctx;
  }
  return 0;
}

ZV_EXPORT int CCA_get_code_error(CryptoApiContext *ctx) { return ctx ? int(ctx->last_error) : -1; }

// The pointer leads into the context itself: the next recorded error rewrites the text, and
// closing the context ends its life.
ZV_EXPORT const char *CCA_get_text_error(CryptoApiContext *ctx) {
  return ctx ? ctx->user_error : "";
}

ZV_EXPORT const char *CCA_get_debug_error(CryptoApiContext *ctx) {
  return ctx ? ctx->debug_error : "";
}

ZV_EXPORT int CCA_free(CryptoApiContext *, void *memory) {
  std::free(memory);
  return 0;
}

// CCA_free cannot replace this: the certificate's destructor has to run, and the memory came from
// new.
ZV_EXPORT int CCA_cert_free(CryptoApiContext *, PCCA_CERT cert) {
  delete cert;
  return 0;
}

ZV_EXPORT int CCA_serial_free(CryptoApiContext *, CertIssuerSerial *serial) {
  if (serial) {
    free_blob(serial->SerialNumber);
    free_blob(serial->Issuer);
    std::free(serial);
  }
  return 0;
}

ZV_EXPORT int CCA_init_zcert_for_load_key_only(void *) { return 0; }
ZV_EXPORT int CCA_final_zcert_for_load_key_only(void *) { return 0; }
ZV_EXPORT int CCA_ctrl_session(CryptoApiContext *, void *) { return 0; }

}  // extern "C"
