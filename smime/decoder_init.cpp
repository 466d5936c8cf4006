// MHA_smime_info and MHA_decode_init: the steps of opening a received package.
#include <cstdlib>
#include <cstring>

#include "attach_sign_check.h"
#include "compress_block.h"
#include "decode_result.h"
#include "decoder_inner.h"
#include "decoder_open.h"
#include "decoder_outer.h"
#include "digests_ahead.h"
#include "smime_archive.h"
#include "smime_context.h"
#include "smime_errors.h"
#include "smime_settings.h"
#include "stores_held.h"
#include "text_codings.h"
#include "verify_report.h"
#include "zcom.h"

namespace smime {
namespace {

// The largest package body the decoder opens (decoded, decrypted or decompressed).
constexpr size_t kMaxMessage = 512u << 20;

int no_memory(const char *function) {
  push_step("malloc", function);
  push_error(kStackBoth, kErrNoMemory);
  return -1;
}

// Takes the library's own error before the step name, and returns -1 so that a caller can leave in
// a single statement.
int crypto_step(MHA_CTX *context, const char *step) {
  push_crypto_error(context);
  push_step(step, "MHA_decode_init");
  return -1;
}

// Step 9: the enveloped body at cursor into state.Opened.
int decrypt_body(MHA_CTX *context, DecoderState &state, Cursor &cursor, uint32_t declared) {
  SecureBuffer body;
  if (!decode_transfer(state.TransferCode, cursor.p, cursor.n, body))
    return no_memory("MHA_decode_init");
  // The envelope below is given the declared length, not the decoded size, so this check has to
  // pass before the blob is built.
  if (!length_fits(body.size(), declared)) {
    push_error(kStackBoth, 0xE0030017u, int(declared), int(body.size()));
    return -1;
  }
  CcaBlob enveloped{const_cast<BYTE *>(body.data()), declared};
  CertIssuerSerial *sender = nullptr;
  if (CCA_sender_encrypted_data(context->Cca, &enveloped, &sender) != 0)
    return crypto_step(context, "CCA_sender_encrypted_data");
  CCA_serial_free(context->Cca, sender);  // ZDMS names no sender of enveloped data
  // Asks whether our own serial is among the recipients before any decryption is tried. A failure
  // here leaves StatusDecrypt as create_result set it.
  if (CCA_is_recipient_encrypted_data(context->Cca, &enveloped, context->OwnSerial) != 0)
    return crypto_step(context, "CCA_is_recipient_encrypted_data");
  MHA_RESULT *result = held_result(context);
  CcaBlob plain{nullptr, 0};
  if (CCA_decrypt_mem(context->Cca, &enveloped, context->OwnCert, nullptr, &plain) != 0) {
    result->StatusDecrypt = 1;
    return crypto_step(context, "CCA_decrypt_mem");
  }
  result->StatusDecrypt = 0;
  body.clear();  // the envelope goes before the content is copied: one large block less at once
  state.Opened.clear();
  bool ok = state.Opened.append(plain.Data, plain.Length);
  // The library's plaintext is wiped and then freed before ok is tested, so a failed copy does not
  // leave it behind in memory.
  wipe(plain.Data, plain.Length);
  CCA_free(context->Cca, plain.Data);
  if (!ok) return no_memory("MHA_decode_init");
  if (report_decryption(context, nullptr, context->OwnerName) != 0) return -1;
  // From here the cursor points into state.Opened and is valid only while that buffer is left
  // unchanged.
  cursor = Cursor{state.Opened.data(), state.Opened.size()};
  return 0;
}

// Step 10: the decrypted bytes are a compression block.
int decompress_body(MHA_CTX *context, DecoderState &state, Cursor &cursor) {
  uint8_t *data = nullptr;
  size_t n = 0;
  uint32_t rc = tmr_decompress(cursor.p, &data, cursor.n, &n, kMaxMessage);
  if (rc != 0) {
    push_step("tmr_decompress", "MHA_decode_init");
    push_error(kStackBoth, 0xE003000Au, int32_t(rc));
    return -1;
  }
  // The size is saved now because cursor still refers to the old state.Opened, which the move
  // below replaces. Reading through the cursor after that move, before it is reset, would touch
  // released memory.
  size_t compressed = cursor.n;
  SecureBuffer out;
  bool ok = out.append(data, n);
  wipe(data, n);
  std::free(data);
  if (!ok) return no_memory("MHA_decode_init");
  state.Opened = std::move(out);
  if (report_decompression(context, compressed, state.Opened.size()) != 0) return -1;
  cursor = Cursor{state.Opened.data(), state.Opened.size()};
  return 0;
}

// Step 11: the decrypted layer must be a signed message.
int inner_signed_header(MHA_CTX *context, Cursor &cursor) {
  int32_t flags = 0;
  // A local flag word and a null state keep the inner header from overwriting the flags already
  // read from the outer one.
  int rc = read_smime_header(context, nullptr, cursor, flags);
  if (rc != 0) {
    push_step("read_smime_header", "MHA_decode_init");
    return rc;
  }
  if (!(flags & MHD_SIGNED_DATA))
    return format_error("flag & MHD_SIGNED_DATA", "multipart/signed or X-Signed");
  // Only one layer of encryption is accepted: an inner message that is encrypted again is refused.
  if (flags & MHD_ENCRYPTED_DATA)
    return format_error("flag & MHD_ENCRYPTED_DATA", "application/pkcs7-mime");
  return 0;
}

// Allocates one byte more than the content for a closing NUL, which Length does not count: 100
// bytes take 101 and give a Length of 100. Returns null when either allocation fails. The copy
// belongs to the caller, which releases it with MHA_smime_free.
MHA_SMIME *copy_inner(Cursor cursor) {
  auto *inner = static_cast<MHA_SMIME *>(std::calloc(1, sizeof(MHA_SMIME)));
  if (inner == nullptr) return nullptr;
  inner->Data = static_cast<BYTE *>(std::malloc(cursor.n + 1));
  if (inner->Data == nullptr) {
    std::free(inner);
    return nullptr;
  }
  std::memcpy(inner->Data, cursor.p, cursor.n);
  inner->Data[cursor.n] = 0;
  inner->Length = DWORD(cursor.n);
  return inner;
}

// A hash that does not fit together with its NUL is left out whole, not cut short. LengthHash then
// stays as it was, and MHA_decode_init reads a zero there as "no hash yet".
void set_hash(MHA_SMIME *message, const std::string &hash) {
  if (hash.empty() || hash.size() >= sizeof message->Hash) return;
  std::memcpy(message->Hash, hash.data(), hash.size());
  message->Hash[hash.size()] = 0;
  message->LengthHash = DWORD(hash.size());
}

// The pointers are borrowed: the chain still owns the objects.
std::vector<MHA_OBJECT *> chain_objects(const DecoderState &state) {
  std::vector<MHA_OBJECT *> objects;
  for (const ChainNode &node : state.Chain) objects.push_back(node.object);
  return objects;
}

int read_settings(MHA_CTX *context) {
  if (set_archive_mode(context) != 0) return push_step("set_archive_mode", "MHA_decode_init"), -1;
  if (set_result_detail_mode(context) != 0)
    return push_step("set_result_detail_mode", "MHA_decode_init"), -1;
  if (set_flag_auto_mode(context) != 0)
    return push_step("set_flag_auto_mode", "MHA_decode_init"), -1;
  return 0;
}

// Steps 5 to 17; the caller hands out or releases.
int open_package(MHA_CTX *context, DecoderState &state, const MHA_SMIME *message, int *flags,
                 MHA_SMIME **inner) {
  Cursor cursor{message->Data, message->Length};
  int rc = read_smime_header(context, &state, cursor, context->InSmimeFlag);
  if (rc != 0) {
    push_step("read_smime_header", "MHA_decode_init");
    return rc;
  }
  int32_t f = context->InSmimeFlag;
  // With this input flag set, a package that is encrypted but not signed is refused before a
  // result record is made.
  if ((context->InputMessageFlags & 0x80u) && (f & MHD_ENCRYPTED_DATA) && !(f & MHD_SIGNED_DATA)) {
    push_step("!(ctx->InSmimeFlag & MHD_SIGNED_DATA)", "MHA_decode_init");
    push_error(kStackBoth, 0xE003001Eu);
    return -1;
  }
  *flags = f;
  if (create_result(context) != 0) return push_step("create_result", "MHA_decode_init"), -1;
  if (f & MHD_ENCRYPTED_DATA) {
    std::string value;
    Cursor head{message->Data, message->Length};
    // The declared length was checked by the header reader; read it again for the check.
    Cursor scan = head;
    std::string line;
    // The scan stops at the first X-Crypt-Length line. Without one, declared stays 0 and
    // decrypt_body is called with that value.
    uint32_t declared = 0;
    while (get_next_string(line, scan))
      if (get_second_part(line, "X-Crypt-Length", value)) {
        declared = my_strtoul(value.c_str());
        break;
      }
    if ((rc = decrypt_body(context, state, cursor, declared)) != 0) return rc;
    // Decompression is reached only inside the encrypted branch, and it works on the decrypted
    // bytes that decrypt_body left under the cursor.
    if ((f & MHD_COMPRESSED_DATA) && (rc = decompress_body(context, state, cursor)) != 0) return rc;
    if (f & MHD_SIGNED_DATA) {
      // The copy is made before inner_signed_header moves the cursor, so it still holds the inner
      // headers. It is stored in *inner at once, and MHA_decode_init frees it if a later step
      // fails.
      if ((f & MHD_RETURN_INNER) && (*inner = copy_inner(cursor)) == nullptr)
        return no_memory("MHA_decode_init");
      if ((rc = inner_signed_header(context, cursor)) != 0) return rc;
    }
  }
  return open_layer(context, state, cursor, f, flags);
}

}  // namespace

// Works on the opened bytes in a fixed order: the signature is split off, the inner package is
// read into the chain, the gathered content is hashed, and the checks run last. A nonzero code
// from the signature check is returned unchanged, because MHA_decode_init treats 1 differently
// from other failures.
int open_layer(MHA_CTX *context, DecoderState &state, Cursor cursor, int32_t f, int *flags) {
  int rc = 0;
  if (f & MHD_SIGNED_DATA) {
    rc = delete_smime_sign(context, state, cursor);
    *flags = context->InSmimeFlag;
    if (rc != 0) return push_step("delete_smime_sign", "MHA_decode_init"), rc;
  }
  // Emptied first because reading the package appends the decoded bytes of each octet-stream part.
  // Two parts of 10 and 20 bytes leave 30 bytes to hash, in package order.
  state.SignedContent.clear();
  if ((rc = read_inner_package(context, state, cursor, flags)) != 0) return rc;
  state.AttachFailure = 0;
  // Built only once the chain is filled, and alive until the function returns, so it spans the
  // checks below.
  const DigestsAhead digests(state);
  CcaBlob content{const_cast<BYTE *>(state.SignedContent.data()),
                  DWORD(state.SignedContent.size())};
  CcaBlob hash{nullptr, 0};
  if (CCA_hash_mem(context->Cca, &content, &hash) != 0) return crypto_step(context, "CCA_hash_mem");
  // The text form is made before the library's hash buffer is freed. The hash is reported for
  // unsigned packages too.
  std::string hash_text = hash_to_text(hash.Data, hash.Length);
  CCA_free(context->Cca, hash.Data);
  if (report_message_hash(context, hash_text) != 0) return -1;
  if (f & MHD_SIGNED_DATA) {
    if (!(context->InSmimeFlag & MHD_SKIP_SIGN_CHECK)) {
      rc = check_smime_sign(context, state);
      if (rc != 0) return rc;
    }
    // Attachment checks are reached only if the message signature check gave 0 or was skipped.
    if (!(context->InSmimeFlag & MHD_SKIP_ATTACH_CHECK) &&
        check_objects_in_chain(context, state) != 0)
      return push_step("check_objects_in_chain", "MHA_decode_init"), -1;
  } else if (print_result_objects(context, chain_objects(state)) != 0) {
    return push_step("print_result_objects", "MHA_decode_init"), -1;
  }
  return 0;
}

}  // namespace smime

using namespace smime;

extern "C" {

// Reads the headers only and creates no result record. It does overwrite the context's
// InSmimeFlag, while *flags is written only on success. A null Data counts as an empty message.
ZV_EXPORT int MHA_smime_info(MHA_CTX *context, const MHA_SMIME *message, int *flags) {
  if (context == nullptr || message == nullptr || flags == nullptr) return -1;
  Cursor cursor{message->Data, message->Data != nullptr ? message->Length : 0};
  context->InSmimeFlag = 0;
  if (read_smime_header(context, nullptr, cursor, context->InSmimeFlag) != 0) {
    push_step("read_smime_header", "MHA_smime_info");
    return -1;
  }
  *flags = context->InSmimeFlag;
  return 0;
}

// Returns 0 with the objects left in the context for MHA_decode_extract, or 1 when a check failed
// but the result record is still handed over. With any other code *result is not set and the
// decode is reset.
ZV_EXPORT int MHA_decode_init(MHA_CTX *context, MHA_SMIME *message, int *flags, MHA_RESULT **result,
                              MHA_SMIME **inner) {
  if (inner != nullptr) *inner = nullptr;
  if (context == nullptr || message == nullptr || flags == nullptr || result == nullptr) return -1;
  StoresHeld held;
  DecoderState *state = decoder_state(context);
  if (state == nullptr) return no_memory("MHA_decode_init");
  reset_decode(context, *state);
  std::memset(message->Hash, 0, sizeof message->Hash);
  message->LengthHash = 0;
  if (message->Data == nullptr) message->Length = 0;
  set_hash(message, header_message_hash(message->Data, message->Length));
  int rc = read_settings(context);
  MHA_SMIME *inner_copy = nullptr;
  if (rc == 0) {
    // The four content bits passed in by the caller are dropped, so they cannot be mistaken for
    // what the package headers say. The remaining bits pass through as options.
    context->InSmimeFlag =
        *flags & ~(MHD_ENCRYPTED_DATA | MHD_SIGNED_DATA | MHD_COMPRESSED_DATA | MHD_CONFIRM_DATA);
    state->AddressCheck = 1;
    state->MismatchWarning = (*flags & MHD_ARCHIVE_RESULT) ? 1 : 0;
    state->SignaturePartHash.clear();
    rc = open_package(context, *state, message, flags, &inner_copy);
    // A signed-only package carries the hash in its signature part's header block.
    if (message->LengthHash == 0 && !(context->InSmimeFlag & MHD_ENCRYPTED_DATA))
      set_hash(message, state->SignaturePartHash);
  }
  if (rc == 0 || rc == 1) {
    // The report text has to be in the record before the record is saved, and both steps come
    // before take_result makes the context forget it.
    close_result(context);
    // The report of a checked message is kept whatever the check found.
    save_result_detail(context, held_result(context));
    *flags = context->InSmimeFlag;
    // Attachment failures do not stop the chain from being read; they are turned into a bad
    // signature status and code 1 here.
    if (rc == 0 && state->AttachFailure) {
      held_result(context)->StatusSign = CCD_BAD_SIGNATURE;
      state->AttachFailure = 0;
      rc = 1;
    }
    *result = take_result(context);
    // The caller that asked for the inner signed message gets it with either result.
    if (inner != nullptr && (context->InSmimeFlag & MHD_RETURN_INNER)) {
      *inner = inner_copy;
      // Cleared so that the MHA_smime_free calls below do not release a copy the caller now owns.
      inner_copy = nullptr;
    }
  }
  if (rc == 0) {
    // Rewinds the chain for MHA_decode_extract and drops the large buffers that only the checks
    // needed.
    state->Cursor = 0;
    state->Signature.clear();
    state->SignedContent.clear();
    MHA_smime_free(context, inner_copy);
    return 0;
  }
  flush_log();
  MHA_smime_free(context, inner_copy);
  // Code 1 ends here as well: the caller keeps the result record, but the decode state is reset.
  reset_decode(context, *state);
  return rc;
}

}  // extern "C"
