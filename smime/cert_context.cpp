// Certificate side of the context: start and end of the ZDMS session with the personal
// certificate, revocation refresh, certificate look-ups by address.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "smime_certs.h"
#include "smime_clock.h"
#include "smime_context.h"
#include "smime_errors.h"
#include "smime_settings.h"

namespace smime {
namespace {

// Sets rc to -1 on a failed free but never back to 0, so the caller keeps an earlier failure. Each
// pointer is cleared even when its free fails, so a second MHA_zcert_final does not free the same
// handle twice.
void release_own(MHA_CTX *ctx, int &rc) {
  if (ctx->OwnCert != nullptr && CCA_cert_free(ctx->Cca, ctx->OwnCert) != 0) {
    push_crypto_error(ctx);
    push_step("CCA_cert_free", "MHA_zcert_final");
    rc = -1;
  }
  ctx->OwnCert = nullptr;
  if (ctx->OwnSerial != nullptr && CCA_serial_free(ctx->Cca, ctx->OwnSerial) != 0) {
    push_crypto_error(ctx);
    push_step("CCA_serial_free", "MHA_zcert_final");
    rc = -1;
  }
  ctx->OwnSerial = nullptr;
  CCA_free(ctx->Cca, ctx->OwnerName);
  ctx->OwnerName = nullptr;
  CCA_free(ctx->Cca, ctx->CommonName);
  ctx->CommonName = nullptr;
}

// The personal certificate's set-up after CCA_init (or CCA_init_like) gave rc.
int zcert_init_after(MHA_CTX *ctx, int rc) {
  // Both ways of starting a session end up here. On rc 0 the own certificate, its serial and its
  // two names are fetched; any other rc is reported, and the context is taken down again through
  // MHA_zcert_final.
  if (rc == 0) {
    // Stays null only when all the look-ups succeed; otherwise it holds the step name for the
    // error stack. The two name look-ups share one step name.
    const char *step = nullptr;
    int found = 0;
    if (CCA_get_my_cert(ctx->Cca, &ctx->OwnCert, &ctx->OwnSerial) != 0)
      step = "CCA_get_my_cert";
    else if (CCA_get_name_cert(ctx->Cca, ctx->OwnCert, &ctx->OwnerName) != 0 ||
             CCA_get_auten_name(ctx->Cca, ctx->OwnCert, &ctx->CommonName, &found) != 0)
      step = "CCA_get_name_cert";
    if (step == nullptr) {
      // Seeds from now_seconds, not time(), so a pinned test clock also makes the rand sequence
      // repeatable.
      std::srand(unsigned(now_seconds()));
      return 0;
    }
    push_crypto_error(ctx);
    push_step(step, "zcert_init_ext");
    // The fetch may have stopped half-way. The final call releases whatever was already stored in
    // the context, and its own result is dropped in favour of -1.
    MHA_zcert_final(ctx);
    return -1;
  }
  push_crypto_error(ctx);
  if (rc != -1) clear_errors(kStack2);  // the gateway reports results 1 and 4 itself
  push_step("CCA_init", "zcert_init_ext");
  MHA_zcert_final(ctx);
  // Unlike the branch above, the original code is handed back, so a caller can tell results such
  // as 1 and 4 from a plain -1.
  return rc;
}

int zcert_init_ext(MHA_CTX *ctx, void *a, void *b, void *c) {
  if (ctx == nullptr) return -1;
  return zcert_init_after(ctx, CCA_init(ctx->Cca, a, b, c));
}

}  // namespace

// Upper-cases the caller's string in place, then matches it whole: "smtp" becomes "SMTP" and gives
// CCA_ADDRESS_SMTP, while an unlisted type gives -1 and stays upper-cased. The cast to unsigned
// char is needed because toupper is undefined for negative char values.
int address_type_code(std::string &type) {
  for (char &ch : type) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  if (type == "SMTP") return CCA_ADDRESS_SMTP;
  if (type == "EX") return CCA_ADDRESS_EX;
  if (type == "NOTES") return CCA_ADDRESS_NOTES;
  return -1;
}

// Certificates of one address appended to out; 0 or -1.
static int certs_of(MHA_CTX *ctx, const AddressNode &node, std::vector<PCCA_CERT> *out,
                    const char *function) {
  // Works on a copy because address_type_code changes its argument; the error message below can
  // then show the type as it was given.
  std::string type = node.type;
  int code = address_type_code(type);
  if (code < 0) {
    push_step("!strcmp(_strupr(adr->TypeAddress))", function);
    push_error(kStackBoth, kErrAddressType, node.type.c_str());
    return -1;
  }
  PCCA_CERT found[CCA_MAX_FOUND_CERTS] = {};
  int count = 0;
  if (CCA_find_cert_by_address(ctx->Cca, ctx->Offline ? 1 : 3, code, node.address.c_str(), found,
                               &count) != 0) {
    push_step("CCA_find_cert_by_address", function);
    push_crypto_error(ctx);
    return -1;
  }
  // Bounded by the array as well as by count, so a count above CCA_MAX_FOUND_CERTS cannot read
  // past found.
  for (int i = 0; i < count && i < CCA_MAX_FOUND_CERTS; ++i) {
    // With a vector, ownership of each certificate passes to it. Without one the caller only wants
    // the look-up's outcome, so the handles are freed at once.
    if (out != nullptr)
      out->push_back(found[i]);
    else
      CCA_cert_free(ctx->Cca, found[i]);
  }
  return 0;
}

// The null vector selects the look-up without keeping certificates.
int is_cert_by_address(MHA_CTX *ctx, const AddressNode &node) {
  return certs_of(ctx, node, nullptr, "is_cert_by_address");
}

// RecipientCerts owns its handles. Clearing the list after the frees makes a repeated call
// harmless.
void release_recipient_certs(MHA_CTX *ctx) {
  for (PCCA_CERT cert : ctx->RecipientCerts) CCA_cert_free(ctx->Cca, cert);
  ctx->RecipientCerts.clear();
}

// Rebuilds the list from scratch: the own certificate first, then those of each recipient in
// order. A failure at any point leaves the list empty, so no partial set of recipients remains for
// later use.
int find_cert_by_address(MHA_CTX *ctx) {
  release_recipient_certs(ctx);
  if (ctx->Recipients.empty()) {
    push_step("NumberRecip == 0", "find_cert_by_address");
    push_error(kStackBoth, kErrNoRecipient);
    return -1;
  }
  PCCA_CERT own = nullptr;
  CertIssuerSerial *serial = nullptr;
  // The certificate is fetched anew instead of reusing ctx->OwnCert: release_recipient_certs frees
  // every entry of the list, and release_own frees OwnCert separately.
  if (CCA_get_my_cert(ctx->Cca, &own, &serial) != 0) {
    push_step("CCA_get_my_cert", "find_cert_by_address");
    push_crypto_error(ctx);
    return -1;
  }
  // Only the certificate is wanted here; the serial that comes with it is given back at once.
  CCA_serial_free(ctx->Cca, serial);
  ctx->RecipientCerts.push_back(own);
  for (const AddressNode &node : ctx->Recipients) {
    if (certs_of(ctx, node, &ctx->RecipientCerts, "find_cert_by_address") != 0) {
      release_recipient_certs(ctx);
      return -1;
    }
  }
  return 0;
}

}  // namespace smime

using namespace smime;

extern "C" {

ZV_EXPORT int MHA_zcert_init_ext(MHA_CTX *context, void *a, void *b, void *c) {
  return zcert_init_ext(context, a, b, c);
}

// The string argument is ignored; null goes to CCA_init in its place, as in the profile variant
// below.
ZV_EXPORT int MHA_zcert_init(MHA_CTX *context, const char *, void *b, void *c) {
  return zcert_init_ext(context, nullptr, b, c);
}

ZV_EXPORT int MHA_zcert_init_profile(MHA_CTX *context, const char *, void *b, void *c) {
  return zcert_init_ext(context, nullptr, b, c);
}

// Starts the session from one already held by another context. Using a context as its own source
// is refused, and the personal certificate is still fetched separately for the new context.
ZV_EXPORT int MHA_zcert_init_like(MHA_CTX *context, const MHA_CTX *from) {
  if (context == nullptr || from == nullptr || from->Cca == nullptr || context == from) return -1;
  return zcert_init_after(context, CCA_init_like(context->Cca, from->Cca));
}

// The fields move down by one on the way to the gateway: Pointer2, 3 and 4 arrive as Pointer1, 2
// and 3, and the record's Pointer1 is not passed. A null record sends all-null pointers.
ZV_EXPORT int MHA_zcert_init_load_key(MHA_LOAD_KEY *record) {
  MHA_LOAD_KEY passed = {};
  if (record != nullptr) {
    passed.Pointer1 = record->Pointer2;
    passed.Pointer2 = record->Pointer3;
    passed.Pointer3 = record->Pointer4;
  }
  return CCA_init_zcert_for_load_key_only(&passed);
}

ZV_EXPORT int MHA_zcert_final_load_key(void *pointer) {
  return CCA_final_zcert_for_load_key_only(pointer);
}

// Everything that is freed through ctx->Cca goes before CCA_final ends the session. A failing step
// does not stop the rest; it only turns the result into -1. The context itself survives until
// MHA_close_context.
ZV_EXPORT int MHA_zcert_final(MHA_CTX *context) {
  if (context == nullptr) return -1;
  int rc = 0;
  release_own(context, rc);
  release_encoder(context);
  context->ArchivePathIn.clear();
  // The hook is set only while a decoder state exists and clears itself when run, so closing the
  // context later does not release that state twice.
  if (context->ReleaseDecoder != nullptr) context->ReleaseDecoder(context);
  context->Notify.reset();
  int fin = CCA_final(context->Cca);
  if (fin != 0) {
    // The text takes at most 20 bytes: 10 for "CCA_final(", 8 hex digits, the bracket and the NUL.
    char step[32];
    std::snprintf(step, sizeof step, "CCA_final(%08X)", unsigned(fin));
    push_crypto_error(context);
    push_step(step, "MHA_zcert_final");
    rc = -1;
  }
  flush_log();
  return rc;
}

ZV_EXPORT int MHA_zcert_crl_refresh(MHA_CTX *context, void *) {
  if (context == nullptr || context->NotUseSkzi != 0) return -1;
  const char *step = nullptr;
  if (set_flag_auto_mode(context) != 0) {
    step = "set_flag_auto_mode";
  } else if (CCA_update_crl(context->Cca) != 0) {
    // Only a failed update adds the gateway's error; for set_flag_auto_mode just the step name is
    // pushed here.
    push_crypto_error(context);
    step = "CCA_update_crl";
  }
  if (step == nullptr) return 0;
  push_step(step, "MHA_zcert_crl_refresh");
  flush_log();
  return -1;
}

ZV_EXPORT int MHA_zcert_view_cert(MHA_CTX *context, PCCA_CERT cert) {
  CCA_view_cert(context != nullptr ? context->Cca : nullptr, cert);
  return 0;
}

// The pointer still belongs to the context and dangles once MHA_zcert_final has run; the caller
// must not free it.
ZV_EXPORT const char *MHA_get_owner(MHA_CTX *context) {
  return context != nullptr ? context->OwnerName : nullptr;
}

ZV_EXPORT int MHA_is_cert_by_address(MHA_CTX *context, MHA_ADDRESS *address) {
  if (context == nullptr || address == nullptr || address->TypeAddress == nullptr ||
      address->Address == nullptr)
    return -1;
  // A missing Name becomes an empty string, since building a std::string from null is undefined;
  // type and address are required.
  AddressNode node{address->TypeAddress, address->Name != nullptr ? address->Name : "",
                   address->Address};
  return is_cert_by_address(context, node) == 0 ? 0 : -1;
}

}  // extern "C"
