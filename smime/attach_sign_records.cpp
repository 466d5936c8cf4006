// Attachment signature records ("TMRSIGN.TMS"): one record per signed attachment of a level,
// followed by the bytes of signature-record files the user attached (carried unchanged).
//
// Record lines are "Key:value" CR LF; every value is forced onto one line (one_line), so an
// attachment name holding CR or LF cannot start a line of its own. The "Sign:" line is
// followed by exactly Length-Sign bytes of DER signature.
#include <strings.h>

#include <cstdio>

#include "smime_archive.h"
#include "smime_encoder.h"
#include "smime_errors.h"
#include "text_codings.h"

namespace smime {
namespace {

// "ЭЦП.tms" in windows-1251, compared case-sensitively.
const char kRecordFileRussian[] = "\xDD\xD6\xCF.tms";

bool is_record_file(const char *name) {
  return name != nullptr &&
         (strcasecmp(name, "TMRSIGN.TMS") == 0 || std::strcmp(name, kRecordFileRussian) == 0);
}

struct CryptoBlobs {
  MHA_CTX *ctx;
  CcaBlob hash{};
  CcaBlob sign{};
  ~CryptoBlobs() {
    CCA_free(ctx->Cca, hash.Data);
    CCA_free(ctx->Cca, sign.Data);
  }
};

bool append_line(SecureBuffer &out, const char *key, const std::string &value) {
  return out.append(key) && out.append(":") && out.append(one_line(value)) && out.append("\r\n");
}

bool write_record(MHA_CTX *ctx, const SignNode &node, SecureBuffer &out) {
  bool ok = append_line(out, "Name-Signer", node.signer) &&
            append_line(out, "Hash-Value", node.hash_text) &&
            append_line(out, "Name-Attachment", node.name);
  if (ok && ctx->Sender && !ctx->Sender->type.empty() && !ctx->Sender->address.empty())
    ok = append_line(out, "Signer-Type-Address", upper(ctx->Sender->type.c_str())) &&
         append_line(out, "Signer-Address", ctx->Sender->address);
  return ok && append_line(out, "Length-Sign", std::to_string(node.signature.size())) &&
         out.append("Sign:\r\n") && out.append(node.signature.data(), node.signature.size());
}

}  // namespace

int add_sign_to_attachment(MHA_CTX *ctx, const MHA_OBJECT *object, bool &consumed) {
  const char *fn = "add_sign_to_attachment";
  consumed = false;
  int last = 0;
  for (const SignNode &n : ctx->Signs)
    if (n.level == ctx->Level && n.number != 0) last = n.number;
  SignNode node;
  node.level = ctx->Level;
  node.name = object->NameAttachment != nullptr ? object->NameAttachment : "";
  node.signer = ctx->OwnerName != nullptr ? ctx->OwnerName : "";
  if (is_record_file(object->NameAttachment)) {
    if (!node.signature.append(object->DataAttachment, object->LengthAttachment)) {
      push_step("malloc", fn);
      push_error(kStackBoth, kErrNoMemory);
      return -1;
    }
    node.number = 0;
    ctx->Signs.push_back(std::move(node));
    consumed = true;
    return 0;
  }
  node.number = last + 1;
  CryptoBlobs blobs{ctx};
  CcaBlob data{object->DataAttachment, object->LengthAttachment};
  if (CCA_hash_mem(ctx->Cca, &data, &blobs.hash) != 0) {
    push_crypto_error(ctx);
    push_step("CCA_hash_mem", fn);
    return -1;
  }
  node.hash_text = hash_to_text(blobs.hash.Data, blobs.hash.Length);
  if (CCA_sign_mem_sep(ctx->Cca, &data, ctx->OwnCert, &blobs.sign) != 0) {
    push_crypto_error(ctx);
    push_step("CCA_sign_mem_sep", fn);
    return -1;
  }
  if (archive_data_and_sign(ctx, 0, object->DataAttachment, object->LengthAttachment,
                            blobs.sign.Data, blobs.sign.Length, node.name.c_str(),
                            node.signer.c_str()) != 0)
    return -1;
  if (!node.signature.append(blobs.sign.Data, blobs.sign.Length)) {
    push_step("malloc", fn);
    push_error(kStackBoth, kErrNoMemory);
    return -1;
  }
  ctx->Signs.push_back(std::move(node));
  return 0;
}

int create_attached_sign(MHA_CTX *ctx) {
  ctx->Records.clear();
  ctx->RecordPresent = 0;
  size_t first = ctx->Signs.size();
  for (size_t i = 0; i < ctx->Signs.size(); ++i)
    if (ctx->Signs[i].level == ctx->Level) {
      first = i;
      break;
    }
  if (first == ctx->Signs.size()) return 0;
  SecureBuffer out;
  bool ok = true;
  for (size_t i = first; i < ctx->Signs.size() && ok; ++i)
    if (ctx->Signs[i].number != 0) ok = write_record(ctx, ctx->Signs[i], out);
  // Carried record files follow the records, in the order they arrived.
  for (size_t i = first; i < ctx->Signs.size() && ok; ++i)
    if (ctx->Signs[i].number == 0)
      ok = out.append(ctx->Signs[i].signature.data(), ctx->Signs[i].signature.size());
  ctx->Signs.erase(ctx->Signs.begin() + long(first), ctx->Signs.end());
  if (!ok) {
    push_step("save_tempfile", "create_attached_sign");
    push_error(kStackBoth, kErrNoMemory);
    return -1;
  }
  ctx->Records = std::move(out);
  ctx->RecordPresent = 1;
  return 0;
}

}  // namespace smime
