/*
 * Takes the outer layer off a received package and judges its message signature. read_smime_header
 * finds the protecting Content-Type, sets the flag bits and moves the cursor; for a signed message
 * delete_smime_sign then narrows the cursor to the inner package and keeps the decoded signature
 * in DecoderState. check_smime_sign works from that state: Signature and SignedContent must be
 * filled before it runs, and it uses the sender type and address held there. Both readers scan
 * with a copy of the cursor and write it back on success alone.
 */
#include "decoder_outer.h"

#include <cstring>

#include "decode_result.h"
#include "decoder_inner.h"
#include "smime_context.h"
#include "smime_errors.h"
#include "text_codings.h"
#include "verify_report.h"

namespace smime {
namespace {

// The value of a header that must be "1" or "0" (prefix tests).
bool read_flag(Cursor c, const char *name, bool &one) {
  std::string value;
  if (!get_varable_upto_empty(c, name, value)) return false;
  // An empty value reads as the terminating NUL here and is refused like any other character; "10"
  // counts as 1.
  if (value[0] == '1') one = true;
  else if (value[0] == '0') one = false;
  else return false;
  return true;
}

int header_error(const char *detail, const char *item) {
  return format_error(detail, item, "read_smime_header");
}

int read_enveloped_header(DecoderState *state, Cursor &cursor, int32_t &flags) {
  std::string value;
  // Every lookup starts from the same cursor, so the header lines may come in any order after
  // Content-Type.
  if (!get_varable_upto_empty(cursor, "smime-type", value) ||
      my_strcmp(value, "enveloped-data") != 0)
    return header_error("my_strcmp(enveloped-data)", "enveloped-data");
  char code = 'N';
  if (get_varable_upto_empty(cursor, "Content-Transfer-Encoding", value))
    code = transfer_encoding_code(value);
  if (code == 'N')
    return header_error("get_varable_upto_empty(Content-Transfer-Encoding)",
                        "Content-Transfer-Encoding");
  bool one = false;
  if (!read_flag(cursor, "X-Signed", one))
    return header_error("get_varable_upto_empty(X-Signed)", "X-Signed");
  // A 0 for X-Signed or X-Compressed leaves the bit as it came in, while X-Confirm-Msg below sets
  // or clears its bit.
  if (one) flags |= MHD_SIGNED_DATA;
  if (!read_flag(cursor, "X-Compressed", one))
    return header_error("get_varable_upto_empty(X-Compressed)", "X-Compressed");
  if (one) flags |= MHD_COMPRESSED_DATA;
  if (!read_flag(cursor, "X-Confirm-Msg", one))
    return header_error("get_varable_upto_empty(X-Confirm-Msg)", "X-Confirm-Msg");
  flags = one ? (flags | MHD_CONFIRM_DATA) : (flags & ~MHD_CONFIRM_DATA);
  if (state != nullptr && get_varable_upto_empty(cursor, "X-From-Type-Address", value)) {
    int type = my_strcmp(value, "SMTP") == 0    ? 1
               : my_strcmp(value, "EX") == 0    ? 0
               : my_strcmp(value, "NOTES") == 0 ? 2
                                                : -1;
    // An unknown type leaves the sender already held untouched. A known one clears the address
    // first, so a missing X-From-Address cannot pair the new type with an old address.
    if (type >= 0) {
      state->SenderAddress.clear();
      state->SenderType = type;
      if (get_varable_upto_empty(cursor, "X-From-Address", value)) state->SenderAddress = value;
    }
  }
  // The length must be present and non-zero, but its value is not kept.
  if (!get_varable_upto_empty(cursor, "X-Crypt-Length", value) ||
      my_strtoul(value.c_str()) == 0)
    return header_error("get_varable_upto_empty(X-Crypt-Length)", "X-Crypt-Length");
  if (state != nullptr) state->TransferCode = code;
  if (!skip_to_empty_line(cursor)) return header_error("empty", "empty string");
  return 0;
}

// A signed message's X-Confirmation, searched from the line after its Content-Type.
void read_confirmation(Cursor cursor, int32_t &flags) {
  std::string line, value;
  // The scan runs on past empty lines, because level_header of the encoder writes X-Confirmation
  // into the header of the inner package, behind the outer header block. The first such line ends
  // it, whatever its value.
  while (get_next_string(line, cursor)) {
    if (!get_second_part(line, "X-Confirmation:", value)) continue;
    if (value[0] == '1') flags |= MHD_CONFIRM_DATA;
    else if (value[0] == '0') flags &= ~MHD_CONFIRM_DATA;
    return;
  }
}

int crypto_step(MHA_CTX *context, const char *step, const char *function) {
  push_crypto_error(context);
  push_step(step, function);
  return -1;
}

}  // namespace

int read_smime_header(MHA_CTX *context, DecoderState *state, Cursor &cursor, int32_t &flags) {
  (void)context;
  Cursor c = cursor;
  std::string line, value;
  bool found = false;
  // A Content-Type of another kind is passed over and the scan goes on to the next line.
  while (!found && get_next_string(line, c)) {
    if (!get_second_part(line, "Content-Type", value)) continue;
    if (my_strcmp(value, "application/pkcs7-mime") == 0) {
      flags |= MHD_ENCRYPTED_DATA;
      found = true;
    } else if (my_strcmp(value, "multipart/signed") == 0) {
      flags |= MHD_SIGNED_DATA;
      found = true;
    }
  }
  if (!found) {
    push_step("!(Flag & MHD_SIGNED_DATA)) && (!(Flag & MHD_ENCRYPTED_DATA)", "read_smime_header");
    push_error(kStackBoth, kErrFormat, "MHD_SIGNED_DATA or MHD_ENCRYPTED_DATA");
    return kFormatResult;
  }
  // The flags are changed in place, so bits set before a failure stay set although the cursor does
  // not move.
  if (flags & MHD_ENCRYPTED_DATA) {
    int rc = read_enveloped_header(state, c, flags);
    if (rc != 0) return rc;
  } else {
    read_confirmation(c, flags);
  }
  cursor = c;
  return 0;
}

std::string header_message_hash(const uint8_t *data, size_t n) {
  // Only a header block counts: a body line cannot set the receipt key.
  std::string_view all(reinterpret_cast<const char *>(data), n);
  size_t end = all.find("\r\n\r\n");
  size_t end_lf = all.find("\n\n");
  // The earlier of the two kinds of empty line ends the block; with neither, both are npos and the
  // whole data is searched.
  if (end_lf < end) end = end_lf;
  std::string_view head = all.substr(0, end);
  size_t at = head.find("X-Message-Hash:");
  if (at == std::string_view::npos) return {};
  size_t start = at + 15;
  // The line end is looked up in all, since head stops before the CR LF of its last line.
  size_t lf = all.find('\n', start);
  if (lf == std::string_view::npos) return {};
  // e counts from after the colon through the LF: " ABCDEF\r\n" gives 9 and just passes.
  size_t e = lf + 1 - start;
  if (e < 9 || e > 127) return {};
  std::string text(all.substr(start, lf - start));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  alltrim(text);
  return text;
}

int delete_smime_sign(MHA_CTX *context, DecoderState &state, Cursor &cursor) {
  (void)context;
  const char *fn = "delete_smime_sign";
  std::string line, boundary;
  Cursor c = cursor;
  bool have = false;
  while (!have && get_next_string(line, c)) {
    alltrim_header(line);
    if (my_strcmp(line, "boundary") != 0) continue;
    std::string rest = line.substr(8);
    alltrim_header(rest);
    // A boundary that is empty or has 128 or more characters is passed over and the search
    // continues.
    if (!rest.empty() && rest.size() < 128) {
      boundary = rest;
      have = true;
    }
  }
  // The comma operator pushes the format entries and returns -1 in place of format_error's
  // kFormatResult.
  if (!have) return format_error("get_second_part(boundary)", "boundary", fn), -1;
  bool previous_empty = false, delimiter = false;
  while (!delimiter && get_next_string(line, c)) {
    // The opening delimiter must follow an empty line. A "--" line with another boundary leaves
    // previous_empty set, so the line after it is tested too.
    if (previous_empty && line.compare(0, 2, "--") == 0) {
      if (my_strcmp(std::string_view(line).substr(2), boundary) == 0) delimiter = true;
      continue;
    }
    std::string t = line;
    alltrim(t);
    previous_empty = t.empty();
  }
  if (!delimiter) return format_error("my_strcmp(--)", "--", fn), -1;
  size_t first_n = 0, after = 0;
  if (!find_part_end(c, boundary, &first_n, &after))
    return format_error("ismask_buf", "boundary", fn), -1;
  Cursor first{c.p, first_n};
  Cursor second = c;
  second.skip(after);
  if (second.n >= 2 && second.p[0] == '\r' && second.p[1] == '\n') second.skip(2);
  else if (second.n >= 1 && second.p[0] == '\n') second.skip(1);
  size_t second_n = 0;
  if (!find_part_end(second, boundary, &second_n, &after))
    return format_error("ismask_buf", "boundary_2", fn), -1;
  second.n = second_n;
  std::string value;
  bool typed = false;
  while (!typed && get_next_string(line, second)) typed = get_second_part(line, "Content-Type", value);
  // The hash text sits in the header lines after Content-Type and has to be read before
  // skip_to_empty_line moves past them.
  state.SignaturePartHash = header_message_hash(second.p, second.n);
  if (!typed || my_strcmp(value, "application/x-pkcs7-signature") != 0)
    return format_error("my_strcmp(application/x-pkcs7-signature)",
                        "application/x-pkcs7-signature", "chack_smime_sign"), -1;
  char code = 'N';
  if (get_varable_upto_empty(second, "Content-Transfer-Encoding", value))
    code = transfer_encoding_code(value);
  if (code == 'N')
    return format_error("get_varable_upto_empty(Content-Transfer-Encoding)",
                        "Content-Transfer-Encoding", "chack_smime_sign"), -1;
  uint32_t declared = 0;
  if (get_varable_upto_empty(second, "X-Signature-Length", value))
    declared = my_strtoul(value.c_str());
  if (declared == 0)
    return format_error("get_varable_upto_empty(X-Signature-Length)", "X-Signature-Length",
                        "chack_smime_sign"), -1;
  if (!skip_to_empty_line(second))
    return format_error("get_next_string", "empty string 4", fn), -1;
  SecureBuffer signature;
  if (!decode_transfer(code, second.p, second.n, signature)) {
    push_step("malloc", fn);
    push_error(kStackBoth, kErrNoMemory);
    return -1;
  }
  if (!length_fits(signature.size(), declared)) {
    push_error(kStackBoth, 0xE0030016u, int(declared), int(signature.size()));
    return -1;
  }
  state.Signature.clear();
  // length_fits has shown that declared bytes are there; with 100 declared and 102 decoded the
  // last 2 are dropped.
  if (!state.Signature.append(signature.data(), declared)) {
    push_step("malloc", fn);
    push_error(kStackBoth, kErrNoMemory);
    return -1;
  }
  cursor = first;
  return 0;
}

int check_smime_sign(MHA_CTX *context, DecoderState &state) {
  const char *fn = "check_smime_sign";
  MHA_RESULT *result = held_result(context);
  // The blob points into the state's buffer, so that must not change until the check is done.
  CcaBlob signature{const_cast<BYTE *>(state.Signature.data()), DWORD(state.Signature.size())};
  CertIssuerSerial *serial = nullptr;
  FILETIME when{};
  if (CCA_sender_signed_data(context->Cca, &signature, &serial, &when) != 0)
    return crypto_step(context, "CCA_sender_signed_data", fn);
  PCCA_CERT cert = nullptr;
  int mode = context->Offline ? 1 : 3;
  if (CCA_find_cert_by_serial(context->Cca, mode, serial, &cert, state.SenderType,
                              state.SenderAddress.c_str()) != 0) {
    state.SenderAddress.clear();
    CCA_serial_free(context->Cca, serial);
    return crypto_step(context, "CCA_find_cert_by_serial", fn);
  }
  if (cert != nullptr && state.AddressCheck) {
    int found = 0;
    // A message without a sender address on level 0 is still checked; the address test
    // then reports that the (empty) address is not in the certificate.
    if (!state.SenderAddress.empty() &&
        CCA_is_address_in_cert(context->Cca, state.SenderAddress.c_str(), cert, &found) != 0) {
      CCA_cert_free(context->Cca, cert);
      CCA_serial_free(context->Cca, serial);
      return crypto_step(context, "CCA_is_address_in_cert", fn);
    }
    if (!found) {
      // Always shown to the user (stack 2) as well as logged; it never changes the
      // signature status. As a warning the log is written at once.
      if (!state.MismatchWarning) push_step("(!IsAddrInCert)", fn);
      push_error(kStackBoth, 0xE003001Fu, state.SenderAddress.c_str());
      if (state.MismatchWarning) flush_log();
    }
  }
  // The address serves one check; a later one must not compare against it.
  state.SenderAddress.clear();
  // The held result takes over cert here, so the error paths below free the serial but not cert.
  result->CertSigner = cert;
  char *name = nullptr;
  if (CCA_get_name_cert(context->Cca, cert, &name) != 0) {
    CCA_serial_free(context->Cca, serial);
    return crypto_step(context, "CCA_get_name_cert", fn);
  }
  // The name has to go back through CCA_free, so the result gets a copy of its own.
  result->NameSigner = strdup(name);
  CCA_free(context->Cca, name);
  CcaBlob content{const_cast<BYTE *>(state.SignedContent.data()),
                  DWORD(state.SignedContent.size())};
  CcaCheckResult check{};
  // Preset to an error so that a check that sets no status is not taken for a correct signature.
  check.Status = CCD_CHECK_ERROR;
  int rc = CCA_check_mem_sep(context->Cca, &content, &signature, cert, &check);
  // Released before rc is tested, so both outcomes free them.
  CCA_cert_free(context->Cca, check.SignerCert);
  CCA_serial_free(context->Cca, serial);
  if (rc != 0) return crypto_step(context, "CCA_check_mem_sep", fn);
  result->StatusSign = check.Status;
  if (check.Status == CCD_CORRECT) result->SignTime = check.SignTime;
  int64_t shown = filetime_to_unix(when);
  // The report line is written for incorrect signatures as well, before the result splits into 0
  // and 1.
  if (report_message_signature(context, result->NameSigner, shown, check.Status) != 0) return -1;
  if (check.Status == CCD_CORRECT) return 0;
  push_step("(Check.Status != CCD_CORRECT)", fn);
  push_error(kStackBoth, 0xE0030026u, "", int(check.Status));
  return 1;
}

}  // namespace smime
