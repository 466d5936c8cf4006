// NSG_*: detached signatures of memory blocks for other hosts, made and checked with the
// context's certificates through ZDMS. Failures go onto the error stacks under facility 0xB
// (0xE00B0003 per failing step, 0xE00B0001 without memory) after the crypto texts.
#include <cstdlib>
#include <cstring>

#include "note_signer.h"
#include "smime_context.h"
#include "smime_errors.h"
#include "smime_settings.h"

namespace smime {
namespace {

// The exports with an output clear it before this test, so a refused call still leaves the caller
// an empty result.
bool usable(MHA_CTX *context) { return context != nullptr && context->Cca != nullptr; }

// Pushes the crypto texts first and the failing step after them; the fixed -1 lets callers return
// the call directly.
int crypto_failure(MHA_CTX *context, const char *step, const char *function) {
  push_crypto_error(context);
  push_note_step(step, function);
  return -1;
}

int read_settings(MHA_CTX *context, const char *function) {
  if (set_flag_auto_mode(context) == 0) return 0;
  push_note_step("set_flag_auto_mode", function);
  return -1;
}

// Wraps the caller's memory without copying it, so the block must outlive the blob. The const_cast
// is there only because CcaBlob holds a non-const pointer.
CcaBlob blob_of(DWORD length, const void *data) {
  return CcaBlob{static_cast<BYTE *>(const_cast<void *>(data)), length};
}

// The signer of a detached signature and its signing time.
int signer_of(MHA_CTX *context, const CcaBlob *signature, NSG_SIGNER &record,
              const char *function) {
  CertIssuerSerial *serial = nullptr;
  FILETIME when{};
  if (CCA_sender_signed_data(context->Cca, signature, &serial, &when) != 0)
    return crypto_failure(context, "CCA_sender_signed_data", function);
  int rc = get_signer_record(context, serial, record);
  // Freed before rc is tested, so both outcomes release the serial.
  CCA_serial_free(context->Cca, serial);
  if (rc != 0) {
    push_note_step("get_signer_record", function);
    return -1;
  }
  // Has to come after get_signer_record, which clears the whole record first.
  record.SignTime = when;
  return 0;
}

// The check status of a signature over the block by the record's certificate.
int check_status(MHA_CTX *context, const CcaBlob &data, const CcaBlob *signature, PCCA_CERT cert) {
  // An unknown signer arrives here as a null certificate, because get_signer_record still returns
  // 0 for it.
  if (cert == nullptr) return CCD_SIGNER_NOT_FOUND;
  CcaCheckResult check{};
  // Preset so that a call which leaves Status untouched reads as a check error.
  check.Status = CCD_CHECK_ERROR;
  int rc = CCA_check_mem_sep(context->Cca, &data, signature, cert, &check);
  // This certificate comes from the check result and is separate from cert, which stays with the
  // signer record.
  CCA_cert_free(context->Cca, check.SignerCert);
  // A failed call ends as a status, not as -1: NSG_check_note still hands out a record, and the
  // cause is on the stacks.
  if (rc != 0) {
    crypto_failure(context, "CCA_check_mem_sep", "NSG_check_note");
    return CCD_BAD_SIGNATURE;
  }
  return check.Status;
}

// Moves ownership by copying pointers: afterwards the verification releases the certificate and
// names, and the source must not be released too.
void copy_signer(const NSG_SIGNER &from, NSG_VERIFICATION &to) {
  to.Cert = from.Cert;
  to.NotesName = from.NotesName;
  to.Name = from.Name;
  to.Alias = from.Alias;
  to.SignTime = from.SignTime;
  to.IsOwn = from.IsOwn;
}

// The way back from copy_signer, for releasing. The values must stand in the declaration order of
// NSG_SIGNER, and a field added to one function belongs in the other.
NSG_SIGNER signer_part(const NSG_VERIFICATION &v) {
  return NSG_SIGNER{v.Cert, v.NotesName, v.Name, v.Alias, v.SignTime, v.IsOwn};
}

}  // namespace
}  // namespace smime

using namespace smime;

extern "C" {

// The signature is copied from ZDMS memory into a malloc block, so that NSG_free_signature can
// free it without a context. Null data is accepted only with length 0.
ZV_EXPORT int NSG_sign_note(MHA_CTX *context, DWORD length, const void *data,
                            NSG_SIGNATURE *signature) {
  constexpr const char *fn = "NSG_sign_note";
  if (signature != nullptr) *signature = NSG_SIGNATURE{};
  if (!usable(context) || signature == nullptr || (data == nullptr && length != 0)) return -1;
  if (read_settings(context, fn) != 0) return -1;
  CcaBlob in = blob_of(length, data), out{};
  if (CCA_sign_mem_sep(context->Cca, &in, context->OwnCert, &out) != 0)
    return crypto_failure(context, "CCA_sign_mem_sep", fn);
  // At least one byte is asked for, since malloc(0) may return null and would then look like a
  // lack of memory.
  signature->Data = static_cast<BYTE *>(std::malloc(out.Length != 0 ? out.Length : 1));
  if (signature->Data == nullptr) {
    CCA_free(context->Cca, out.Data);
    return note_no_memory(fn);
  }
  std::memcpy(signature->Data, out.Data, out.Length);
  signature->Length = out.Length;
  CCA_free(context->Cca, out.Data);
  return 0;
}

// Returns 0 for a correct signature, 1 with a filled record for any other status, and -1 without a
// record. A signer that cannot be found gives 1, with the name "Unknown" and its own status text.
ZV_EXPORT int NSG_check_note(MHA_CTX *context, DWORD length, const void *data,
                             const CcaBlob *signature, NSG_VERIFICATION **verification) {
  constexpr const char *fn = "NSG_check_note";
  if (verification != nullptr) *verification = nullptr;
  if (!usable(context) || signature == nullptr || verification == nullptr ||
      (data == nullptr && length != 0))
    return -1;
  if (read_settings(context, fn) != 0) return -1;
  auto *record = static_cast<NSG_VERIFICATION *>(std::calloc(1, sizeof(NSG_VERIFICATION)));
  if (record == nullptr) return note_no_memory(fn);
  NSG_SIGNER signer{};
  // Nothing has been moved into the record yet, so freeing the bare block is enough.
  if (signer_of(context, signature, signer, fn) != 0) {
    std::free(record);
    return -1;
  }
  copy_signer(signer, *record);
  // note_status folds values outside 0..3 into 4, so a check value of 7 is stored as 4 and gets
  // the text for 4.
  record->Status =
      note_status(check_status(context, blob_of(length, data), signature, record->Cert));
  record->StatusText = strdup(note_status_text(record->Status));
  // From copy_signer on the record owns the certificate and names, so the full release is needed
  // here instead of a plain free.
  if (record->StatusText == nullptr) {
    NSG_free_verification(context, record);
    return note_no_memory(fn);
  }
  *verification = record;
  return record->Status == CCD_CORRECT ? 0 : 1;
}

// Reads who signed and when without checking the signature against any data. The caller releases
// the filled record with NSG_free_signer.
ZV_EXPORT int NSG_get_signer(MHA_CTX *context, const CcaBlob *signature, NSG_SIGNER *signer) {
  constexpr const char *fn = "NSG_get_signer";
  if (signer != nullptr) *signer = NSG_SIGNER{};
  if (!usable(context) || signature == nullptr || signer == nullptr) return -1;
  if (read_settings(context, fn) != 0) return -1;
  return signer_of(context, signature, *signer, fn);
}

ZV_EXPORT int NSG_get_current_user(MHA_CTX *context, NSG_SIGNER *signer) {
  constexpr const char *fn = "NSG_get_current_user";
  if (signer != nullptr) *signer = NSG_SIGNER{};
  if (!usable(context) || signer == nullptr) return -1;
  if (read_settings(context, fn) != 0) return -1;
  // Looked at only after read_settings has succeeded.
  if (context->OwnSerial == nullptr) {
    push_note_step("(!ctx->OwnSerial)", fn);
    return -1;
  }
  // No signature is involved, so SignTime stays zero; IsOwn becomes 1 because the own serial is
  // compared with itself.
  if (get_signer_record(context, context->OwnSerial, *signer) == 0) return 0;
  push_note_step("get_signer_record", fn);
  return -1;
}

// Tests only that a signer can be read from the blob: 0 says nothing about the signature being
// correct. The serial and time are dropped, and the settings are not read.
ZV_EXPORT int NSG_test_sign_format(MHA_CTX *context, const CcaBlob *blob) {
  constexpr const char *fn = "NSG_test_sign_format";
  if (!usable(context) || blob == nullptr) return -1;
  CertIssuerSerial *serial = nullptr;
  FILETIME when{};
  if (CCA_sender_signed_data(context->Cca, blob, &serial, &when) != 0)
    return crypto_failure(context, "CCA_sender_signed_data", fn);
  CCA_serial_free(context->Cca, serial);
  return 0;
}

// Releases what the record holds but not the record itself, which is the caller's. The fields are
// cleared, so a second call finds nothing to free.
ZV_EXPORT int NSG_free_signer(MHA_CTX *context, NSG_SIGNER *signer) {
  if (signer != nullptr) release_signer(context, *signer);
  return 0;
}

// Unlike NSG_free_signer, this frees the structure as well, because NSG_check_note allocated it;
// the pointer is dead afterwards.
ZV_EXPORT int NSG_free_verification(MHA_CTX *context, NSG_VERIFICATION *verification) {
  if (verification == nullptr) return 0;
  NSG_SIGNER signer = signer_part(*verification);
  release_signer(context, signer);
  std::free(verification->StatusText);
  std::memset(verification, 0, sizeof *verification);
  std::free(verification);
  return 0;
}

// The context is not used. Clearing the structure leaves a null Data, so calling this twice does
// no harm.
ZV_EXPORT int NSG_free_signature(MHA_CTX *, NSG_SIGNATURE *signature) {
  if (signature == nullptr) return 0;
  std::free(signature->Data);
  *signature = NSG_SIGNATURE{};
  return 0;
}

}  // extern "C"
