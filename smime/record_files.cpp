// Signature-record files outside a decode: an attachment handed out with its own signatures
// (MHA_decode_extract_tmrfile) and a record file signed over a list of files
// (MHA_make_tmrsign).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "attach_sign_check.h"
#include "decoder_lines.h"
#include "decoder_state.h"
#include "smime_archive.h"
#include "smime_context.h"
#include "smime_errors.h"
#include "smime_settings.h"
#include "text_codings.h"

namespace smime {
namespace {

// Stops at the first failed append, so false can leave half a line in out; the callers give up the
// whole buffer then. An empty value still writes the key and colon, as in "Sign:".
bool put_line(SecureBuffer &out, const char *key, std::string_view value) {
  return out.append(key) && out.append(":") && out.append(value) && out.append("\r\n");
}

// The records of one record file matching the attachment, in the wrapped form. A record that
// cannot be read ends this file quietly.
bool append_matching(const MHA_OBJECT &record_file, const char *name, const std::string &hash,
                     SecureBuffer &out) {
  Cursor c{record_file.DataAttachment, record_file.LengthAttachment};
  std::string line, signer, value, attachment, type, address, length;
  while (c.n != 0) {
    if (!get_next_string(line, c)) return true;
    signer = line;
    alltrim_colon(signer);
    if (my_strcmp(signer, "Name-Signer") != 0) return true;
    // "Name-Signer" has 11 characters, so "Name-Signer:Ann" leaves ":Ann" here and the second trim
    // deals with the colon.
    signer = signer.substr(11);
    alltrim_colon(signer);
    std::string hash_text;
    if (!get_next_string(line, c) || !get_second_part(line, "Hash-Value", hash_text)) return true;
    if (!get_next_string(line, c) || !get_second_part(line, "Name-Attachment", attachment))
      return true;
    if (!get_next_string(line, c)) return true;
    // The two address lines are optional. The next line is read only after a key matched, so a
    // line that is not the type is tried as the address and then as Length-Sign. Records written
    // by MHA_make_tmrsign have neither line and go straight to Length-Sign.
    type = address = "Empty";
    if (get_second_part(line, "Signer-Type-Address", type) && !get_next_string(line, c)) return true;
    if (get_second_part(line, "Signer-Address", address) && !get_next_string(line, c)) return true;
    if (!get_second_part(line, "Length-Sign", length)) return true;
    uint32_t n = my_strtoul(length.c_str());
    // n comes from the text of the record file, so it is checked against the bytes left before
    // anything is copied or skipped: a Length-Sign of 70 with 50 bytes remaining ends the file.
    if (!get_next_string(line, c) || my_strcmp(line, "Sign") != 0 || n > c.n) return true;
    // The name is compared without regard to case, the hash text exactly. A record for different
    // contents under the same name is therefore passed over.
    if (strcasecmp(attachment.c_str(), name) == 0 && hash_text == hash) {
      if (!put_line(out, "Name-Signer", signer) || !put_line(out, "Signer-Type-Address", type) ||
          !put_line(out, "Signer-Address", address) ||
          !put_line(out, "Length-Sign", std::to_string(n)) || !put_line(out, "Sign", "") ||
          !out.append(c.p, n))
        return false;
    }
    // Needed for matching and other records alike: the signature is raw bytes with no separator
    // after it, and the next "Name-Signer" line starts right behind it.
    c.skip(n);
  }
  return true;
}

// Replaces the attachment's data with a "Length-File" line, a "File-Data" line, the original bytes
// and then the matching records. The object is changed only after the new block is complete, so on
// -1 it still holds its old data and the caller still has to free it.
int wrap_attachment(MHA_CTX *context, DecoderState &state, MHA_OBJECT *o, int level) {
  CcaBlob blob{o->DataAttachment, o->LengthAttachment};
  CcaBlob hash{nullptr, 0};
  if (CCA_hash_mem(context->Cca, &blob, &hash) != 0) {
    push_crypto_error(context);
    push_step("CCA_hash_mem", "MHA_decode_extract_tmrfile");
    return -1;
  }
  std::string h = hash_to_text(hash.Data, hash.Length);
  CCA_free(context->Cca, hash.Data);
  SecureBuffer out;
  bool ok = put_line(out, "Length-File", std::to_string(o->LengthAttachment)) &&
            put_line(out, "File-Data", "") && out.append(o->DataAttachment, o->LengthAttachment);
  // Record files of the same level are searched over the whole chain, before and after the
  // attachment. They are still there because the extract loop steps over them without taking them;
  // nodes already handed out have a null object.
  for (const ChainNode &node : state.Chain) {
    if (!ok) break;
    if (node.attachment && node.level == level && node.object != nullptr &&
        is_record_file_name(node.object->NameAttachment))
      ok = append_matching(*node.object, o->NameAttachment, h, out);
  }
  if (!ok) {
    push_step("save_tempfile", "MHA_decode_extract_tmrfile");
    return -1;
  }
  // The size has to be read first, since release() sets it to 0.
  size_t n = out.size();
  uint8_t *bytes = out.release();
  if (bytes == nullptr) return -1;
  std::free(o->DataAttachment);
  o->DataAttachment = bytes;
  o->LengthAttachment = DWORD(n);
  return 0;
}

}  // namespace
}  // namespace smime

using namespace smime;

extern "C" {

// Each call hands out the next object of the chain, and the caller then owns it. The end of the
// chain is reported as 0 with *out null, so the return value alone does not tell whether an object
// came. The cursor moves before the work is done, so a call after a failure goes on with the
// following object.
ZV_EXPORT int MHA_decode_extract_tmrfile(MHA_CTX *context, MHA_OBJECT **out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (context == nullptr || context->Decoder == nullptr) return 0;
  auto &state = *static_cast<DecoderState *>(context->Decoder);
  while (state.Cursor < state.Chain.size()) {
    ChainNode &node = state.Chain[state.Cursor++];
    MHA_OBJECT *o = node.object;
    if (o == nullptr || (o->Type == MHD_ATTACHMENT && is_record_file_name(o->NameAttachment)))
      continue;
    // Taken out of the chain before wrapping, because from here the object is freed either below
    // on failure or by the caller.
    node.object = nullptr;
    if (o->Type == MHD_ATTACHMENT && wrap_attachment(context, state, o, node.level) != 0) {
      MHA_object_free(context, o);
      return -1;
    }
    *out = o;
    return 0;
  }
  return 0;
}

// Builds one record per file in the line order that append_matching reads: signer, hash, name,
// signature length, then the raw signature. The result is cleared first, so on failure a non-null
// out holds no data pointer.
ZV_EXPORT int MHA_make_tmrsign(MHA_CTX *context, const MHA_FILE *files, int count,
                               const MHA_SMIME *prefix, MHA_FILE *out) {
  const char *fn = "MHA_make_tmrsign";
  if (out == nullptr) return -1;
  std::memset(out, 0, sizeof *out);
  if (context == nullptr || count < 0 || (count > 0 && files == nullptr)) return -1;
  if (set_archive_mode(context) != 0) return push_step("set_archive_mode", fn), -1;
  SecureBuffer text;
  bool ok = true;
  // Bytes given as prefix go in front unchanged, so new records can be added behind existing ones.
  if (prefix != nullptr && prefix->Data != nullptr && prefix->Length != 0)
    ok = text.append(prefix->Data, prefix->Length);
  const char *owner = context->OwnerName != nullptr ? context->OwnerName : "";
  for (int i = 0; ok && i < count; ++i) {
    const MHA_FILE &f = files[i];
    CcaBlob data{f.Data, f.Length};
    CcaBlob hash{nullptr, 0}, signature{nullptr, 0};
    if (CCA_hash_mem(context->Cca, &data, &hash) != 0) {
      push_crypto_error(context);
      return push_step("CCA_hash_mem", fn), -1;
    }
    std::string hash_text = hash_to_text(hash.Data, hash.Length);
    CCA_free(context->Cca, hash.Data);
    if (CCA_sign_mem_sep(context->Cca, &data, context->OwnCert, &signature) != 0) {
      push_crypto_error(context);
      return push_step("CCA_sign_mem_sep", fn), -1;
    }
    // The name may fill its whole array without a closing NUL, so its length is bounded by the
    // array size.
    std::string name(f.Name, strnlen(f.Name, sizeof f.Name));
    // Files are archived one by one inside the loop; a failure at a later file does not undo the
    // archive entries of the earlier ones.
    if (archive_data_and_sign(context, 0, f.Data, f.Length, signature.Data, signature.Length,
                              name.c_str(), owner) != 0) {
      CCA_free(context->Cca, signature.Data);
      return push_step("archive_data_and_sign", fn), -1;
    }
    // Names go into one line of the record: a line break in them cannot start a new field.
    ok = put_line(text, "Name-Signer", one_line(owner)) &&
         put_line(text, "Hash-Value", hash_text) &&
         put_line(text, "Name-Attachment", one_line(name)) &&
         put_line(text, "Length-Sign", std::to_string(signature.Length)) &&
         put_line(text, "Sign", "") && text.append(signature.Data, signature.Length);
    CCA_free(context->Cca, signature.Data);
  }
  if (!ok) return push_step("save_tempfile", fn), -1;
  size_t n = text.size();
  uint8_t *bytes = text.release();
  // Null here means no memory, not an empty result: with count 0 and no prefix, release() still
  // allocates a block and Length is 0.
  if (bytes == nullptr) return push_step("save_tempfile", fn), -1;
  out->Data = bytes;
  out->Length = DWORD(n);
  std::snprintf(out->Name, sizeof out->Name, "%s", "TMRSIGN.TMS");
  return 0;
}

}  // extern "C"
