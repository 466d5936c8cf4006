// Encoder, outer layer: MHA_encode_final hashes and signs the hash stream (a detached CMS
// signature carried in a multipart/signed envelope around the inner package) and encrypts the
// result for the sender and every recipient (application/pkcs7-mime with the system's X-
// headers). All crypto goes through ZDMS.
#include <cstdlib>
#include <cstring>

#include "smime_certs.h"
#include "smime_clock.h"
#include "smime_encoder.h"
#include "smime_errors.h"
#include "stores_held.h"
#include "text_codings.h"

namespace smime {
namespace {

const char *kFinal = "MHA_encode_final";

// Owns one result block of a ZDMS call and gives it back through CCA_free on scope exit, so the
// error returns below need no cleanup of their own. Keep it local and uncopied: a copy would free
// the same Data twice.
struct ZdmsBlob {
  MHA_CTX *ctx;
  CcaBlob blob{};
  ~ZdmsBlob() { CCA_free(ctx->Cca, blob.Data); }
};

// Must follow the same BinaryTransfer flag as transfer_line, since the header written there tells
// the reader how to decode the body appended here.
bool append_body(MHA_CTX *ctx, SecureBuffer &out, const uint8_t *data, size_t n) {
  return ctx->BinaryTransfer ? out.append(data, n) : base64_append(out, data, n);
}

const char *transfer_line(const MHA_CTX *ctx) {
  return ctx->BinaryTransfer ? "Content-Transfer-Encoding: binary\r\n"
                             : "Content-Transfer-Encoding: base64\r\n";
}

// Writes the package straight after the first boundary line with no blank line between, so the
// package has to bring its own part headers. X-Signature-Length counts the raw signature bytes,
// not their base64 form. On false, out may hold a partial message and the caller drops it.
bool write_signed_layer(MHA_CTX *ctx, const SecureBuffer &package, const CcaBlob &sig,
                        const std::string &hash_text, SecureBuffer &out) {
  const std::string &b = ctx->SignedBoundary;
  std::string head = "MIME-Version: 1.0\r\nContent-Type: multipart/signed;\r\n boundary=\"" + b +
                     "\"\r\n\r\n--" + b + "\r\n";
  std::string mid = "\r\n--" + b + "\r\nContent-Type: application/x-pkcs7-signature;\r\n" +
                    " name=\"smime.p7s\"\r\n" + transfer_line(ctx) +
                    "X-Message-Hash: " + hash_text +
                    "\r\nX-Signature-Length: " + std::to_string(sig.Length) + "\r\n\r\n";
  std::string tail = "\r\n--" + b + "--\r\n";
  // Twice the signature length leaves room for base64, which turns 3000 bytes into 4000
  // characters, plus line breaks; the 64 is for the closing boundary line.
  return out.reserve(package.size() + sig.Length * 2 + head.size() + mid.size() + 64) &&
         out.append(head) && out.append(package.data(), package.size()) && out.append(mid) &&
         append_body(ctx, out, sig.Data, sig.Length) && out.append(tail);
}

bool write_enveloped_layer(MHA_CTX *ctx, const CcaBlob &env, const std::string &hash_text,
                           SecureBuffer &out) {
  int32_t f = ctx->EncodeFlags;
  std::string head =
      "Content-Type: application/pkcs7-mime;\r\n smime-type=enveloped-data;\r\n"
      " name=\"smime.p7m\"\r\n";
  head += transfer_line(ctx);
  // A ready MIME message counts as signed too, although sign_package is skipped for it.
  head += (f & (MHD_SIGNED_DATA | MHD_READY_MIME)) ? "X-Signed: 1\r\n" : "X-Signed: 0\r\n";
  head += "X-Compressed: 0\r\n";
  head += (f & MHD_CONFIRM_DATA) ? "X-Confirm-Msg: 1\r\n" : "X-Confirm-Msg: 0\r\n";
  head += "X-Message-Hash: " + hash_text + "\r\n";
  // Both address lines are written or neither. A line break inside a value would start a new
  // header line, hence one_line.
  if (ctx->Sender && !ctx->Sender->type.empty() && !ctx->Sender->address.empty())
    head += "X-From-Type-Address: " + one_line(ctx->Sender->type) +
            "\r\nX-From-Address: " + one_line(ctx->Sender->address) + "\r\n";
  // The length of the encrypted block before any base64; the blank line after it ends the headers.
  head += "X-Crypt-Length: " + std::to_string(env.Length) + "\r\n\r\n";
  return out.reserve(head.size() + env.Length * 2 + 16) && out.append(head) &&
         append_body(ctx, out, env.Data, env.Length);
}

// Hash of the hash stream (or of a ready message's hash text) into raw and text.
int make_hash(MHA_CTX *ctx, std::vector<uint8_t> &raw, std::string &text) {
  // A ready message brings its hash as text. It is used once: HashStr is emptied after reading, so
  // the next ready message must set it again or fail here.
  if (ctx->EncodeFlags & MHD_READY_MIME) {
    if (ctx->HashStr[0] == '\0') {
      push_step("strlen(ctx->HashStr)", kFinal);
      push_error(kStackBoth, kErrFormat, "X-Message-Hash:");
      return -1;
    }
    text = ctx->HashStr;
    raw = text_to_hash(text);
    ctx->HashStr[0] = '\0';
    return 0;
  }
  ZdmsBlob hash{ctx};
  CcaBlob stream{const_cast<uint8_t *>(ctx->HashStream.data.data()),
                 DWORD(ctx->HashStream.data.size())};
  if (CCA_hash_mem(ctx->Cca, &stream, &hash.blob) != 0) {
    push_crypto_error(ctx);
    push_step("CCA_hash_mem", kFinal);
    return -1;
  }
  // Copied out because the ZDMS block is freed when hash leaves scope.
  raw.assign(hash.blob.Data, hash.blob.Data + hash.blob.Length);
  text = hash_to_text(raw.data(), raw.size());
  return 0;
}

// Signs the hash stream, not the package bytes, so HashStream must still be filled here. The
// package is replaced by the multipart/signed text only once that is complete; on failure it stays
// as it was.
int sign_package(MHA_CTX *ctx, SecureBuffer &package, const std::string &hash_text) {
  ZdmsBlob sig{ctx};
  CcaBlob stream{const_cast<uint8_t *>(ctx->HashStream.data.data()),
                 DWORD(ctx->HashStream.data.size())};
  if (CCA_sign_mem_sep(ctx->Cca, &stream, ctx->OwnCert, &sig.blob) != 0) {
    push_crypto_error(ctx);
    push_step("CCA_sign_mem_sep", kFinal);
    return -1;
  }
  // Set before write_signed_layer, which reads the boundary from the context for the header and
  // all three boundary lines.
  ctx->SignedBoundary = make_signed_boundary(now_seconds());
  SecureBuffer out;
  if (!write_signed_layer(ctx, package, sig.blob, hash_text, out)) {
    push_step("save_tempfile", kFinal);
    push_error(kStackBoth, kErrNoMemory);
    return -1;
  }
  package = std::move(out);
  return 0;
}

// Swaps the package for its encrypted envelope. RecipientCerts is read only after
// find_cert_by_address has succeeded, and OwnCert is passed along with it.
int encrypt_package(MHA_CTX *ctx, SecureBuffer &package, const std::string &hash_text) {
  if (find_cert_by_address(ctx) != 0) {
    push_step("find_cert_by_address", kFinal);
    return -1;
  }
  ZdmsBlob env{ctx};
  CcaBlob plain{const_cast<uint8_t *>(package.data()), DWORD(package.size())};
  int rc = CCA_encrypt_mem(ctx->Cca, &plain, ctx->OwnCert, ctx->RecipientCerts.data(),
                           int(ctx->RecipientCerts.size()), &env.blob);
  // Released before rc is looked at, so success and failure both let the certificates go.
  release_recipient_certs(ctx);
  if (rc != 0) {
    push_crypto_error(ctx);
    push_step("CCA_encrypt_mem", kFinal);
    return -1;
  }
  SecureBuffer out;
  if (!write_enveloped_layer(ctx, env.blob, hash_text, out)) {
    push_step("save_tempfile", kFinal);
    push_error(kStackBoth, kErrNoMemory);
    return -1;
  }
  package = std::move(out);
  return 0;
}

// Runs the layers from the inside out: read the package back, hash, sign, then encrypt, each step
// replacing package with its wrapped form. With neither signing nor encryption asked for, the
// package goes out unchanged. *out is written only on success.
int finish(MHA_CTX *ctx, MHA_SMIME **out) {
  SecureBuffer package;
  if (!ctx->Package.read_back(package)) {
    push_step("save_tempfile", kFinal);
    push_error(kStackBoth, kErrNoMemory);
    return -1;
  }
  std::vector<uint8_t> raw;
  std::string hash_text;
  if (make_hash(ctx, raw, hash_text) != 0) return -1;
  // A ready message is not signed a second time, even when MHD_SIGNED_DATA is set as well.
  if (!(ctx->EncodeFlags & MHD_READY_MIME) && (ctx->EncodeFlags & MHD_SIGNED_DATA) &&
      sign_package(ctx, package, hash_text) != 0)
    return -1;
  // Not earlier: both make_hash and sign_package read this stream.
  ctx->HashStream.reset();
  ctx->EncodeFlags &= ~MHD_COMPRESSED_DATA;  // packages are never compressed
  if ((ctx->EncodeFlags & MHD_ENCRYPTED_DATA) && encrypt_package(ctx, package, hash_text) != 0)
    return -1;
  MHA_SMIME *result = static_cast<MHA_SMIME *>(std::calloc(1, sizeof(MHA_SMIME)));
  // Length is a 32-bit DWORD, so a larger package is refused rather than cut. When calloc itself
  // failed, freeing the null result does nothing.
  if (result == nullptr || package.size() > 0xFFFFFFFFu) {
    std::free(result);
    push_step("malloc", kFinal);
    push_error(kStackBoth, kErrNoMemory);
    return -1;
  }
  // The size is taken before release hands the bytes over to the result.
  result->Length = DWORD(package.size());
  result->Data = package.release();
  if (result->Data == nullptr) {
    std::free(result);
    push_step("malloc", kFinal);
    push_error(kStackBoth, kErrNoMemory);
    return -1;
  }
  // Encryption decides first: a message both signed and encrypted gets application/octet-stream, a
  // signed one multipart/signed, and a plain one an empty string.
  const char *type = (ctx->EncodeFlags & MHD_ENCRYPTED_DATA) ? "application/octet-stream"
                     : (ctx->EncodeFlags & (MHD_SIGNED_DATA | MHD_READY_MIME)) ? "multipart/signed"
                                                                               : "";
  std::snprintf(result->ContentType, sizeof result->ContentType, "%s", type);
  // At most sizeof Hash bytes are kept, and LengthHash gives the number copied, not the full hash
  // length.
  result->LengthHash = DWORD(raw.size() < sizeof result->Hash ? raw.size() : sizeof result->Hash);
  std::memcpy(result->Hash, raw.data(), result->LengthHash);
  *out = result;
  return 0;
}

}  // namespace
}  // namespace smime

using namespace smime;

extern "C" {

// Calls refused before finish leave the encoder state alone. Once finish has run, the state is
// released whether it succeeded or not, so a failed message has to be built again from the start.
ZV_EXPORT int MHA_encode_final(MHA_CTX *ctx, MHA_SMIME **out) {
  if (ctx == nullptr || out == nullptr) return -1;
  StoresHeld held;
  if (ctx->IsErrorEncode) {
    push_step("ctx->IsErrorEncode", kFinal);
    flush_log();
    return -1;
  }
  if (!ctx->Package.open) {
    push_step("MHA_encode_init", kFinal);
    flush_log();
    return -1;
  }
  int rc = finish(ctx, out);
  if (rc != 0) flush_log();
  release_encoder(ctx);
  return rc;
}

// Drops an encoding without finishing it; a null context is accepted and the result is 0 in each
// case.
ZV_EXPORT int MHA_encode_free(MHA_CTX *ctx) {
  if (ctx != nullptr) release_encoder(ctx);
  return 0;
}

}  // extern "C"
