/*
 * Checks the signatures that a message carries for its attachments in separate record files.
 * check_objects_in_chain walks the decoded objects in order, has create_chain_of_sign parse each
 * record file, marks repeated records, and passes each record to check_record. That finds the
 * attachment by name and hash, verifies the signature, archives a correct one and adds to the
 * report. A bad signature or missing attachment sets state.AttachFailure and the walk goes on; -1
 * is kept for checks or parsing that could not be carried out.
 */
#include "attach_sign_check.h"

#include <strings.h>

#include <cstring>

#include "decode_result.h"
#include "decoder_lines.h"
#include "part_hash.h"
#include "smime_archive.h"
#include "smime_context.h"
#include "smime_errors.h"
#include "text_codings.h"
#include "verify_report.h"

namespace smime {
namespace {

constexpr char kRecordFileRussian[] = "\xDD\xD6\xCF.tms";  // "ЭЦП.tms"
constexpr const char *kCheck = "check_objects_in_chain";

void trim_colon_blank(std::string &s) { alltrim_colon(s); }

// "Name-Signer" value: TABs, blanks and ':' trimmed at both ends.
bool read_signer(const std::string &line, std::string &value) {
  std::string s = line;
  trim_colon_blank(s);
  if (my_strcmp(s, "Name-Signer") != 0) return false;
  // The value starts after the 11 characters of the field name: "Name-Signer: Alpha" leaves ":
  // Alpha", trimmed to "Alpha". An empty value fails the record.
  value = s.substr(11);
  trim_colon_blank(value);
  return !value.empty();
}

// Drops the records parsed so far as well, so a damaged file yields no records at all. field is
// null when the failure belongs to no single field or its step was pushed already. The result is
// always -1, which lets parse_record return it directly.
int record_error(const char *field, const char *reader, std::vector<RecordSign> &records) {
  if (field != nullptr) push_step(field, reader);
  records.clear();
  push_step("goto", "create_chain_of_sign");
  push_error(kStackBoth, 0xE0030013u, "TMRSIGN.TMS");
  return -1;
}

// Reads the fields in a fixed order: signer, hash, attachment name, the two optional address
// fields, signature length, then the signature bytes. Only a complete record is added to records.
int parse_record(Cursor &c, std::vector<RecordSign> &records) {
  std::string line, value;
  RecordSign r;
  if (!get_next_string(line, c)) return record_error("Name-Signer", "get_next_string", records);
  if (!read_signer(line, r.signer))
    return record_error("Name-Signer", "get_second_part_1", records);
  if (!get_next_string(line, c)) return record_error("Hash-Value", "get_next_string", records);
  if (!get_second_part(line, "Hash-Value", r.hash_text))
    return record_error("Hash-Value", "get_second_part", records);
  if (!get_next_string(line, c)) return record_error("Name-Attachment", "get_next_string", records);
  // 16 is the length of "Name-Attachment:", and at least one character must follow. The name is
  // kept untrimmed, since find_attachment_in_chain compares it exactly.
  if (my_strcmp(line, "Name-Attachment:") != 0 || line.size() <= 16)
    return record_error("Name-Attachment", "get_second_part_2", records);
  r.attachment = line.substr(16);
  if (!get_next_string(line, c))
    return record_error("Signer-Type-Address", "get_next_string", records);
  // The next line is read only if the current one was this optional field. Without either address
  // field, the same line fails both tests and is then tried as Length-Sign.
  if (get_second_part(line, "Signer-Type-Address", r.signer_type) && !get_next_string(line, c))
    return record_error("Signer-Address", "get_next_string", records);
  if (get_second_part(line, "Signer-Address", r.signer_address) && !get_next_string(line, c))
    return record_error("Length-Sign", "get_next_string", records);
  if (!get_second_part(line, "Length-Sign", value))
    return record_error("Length-Sign", "get_second_part", records);
  uint32_t n = my_strtoul(value.c_str());
  if (!get_next_string(line, c)) return record_error("Sign", "get_next_string", records);
  std::string sign = line;
  alltrim_header(sign);
  if (my_strcmp(sign, "Sign") != 0) return record_error("Sign", "my_strcmp", records);
  // n comes from the file's text, so it is compared with the bytes left before the copy, which
  // would otherwise read past the end of the data.
  if (n > c.n) return record_error(nullptr, nullptr, records);
  if (!r.signature.append(c.p, n)) {
    push_step("malloc", "create_data");
    push_error(kStackBoth, kErrNoMemory);
    return record_error(nullptr, nullptr, records);
  }
  // The signature is raw binary and is taken by count, not by line. This skip puts the cursor at
  // the start of the next record.
  c.skip(n);
  records.push_back(std::move(r));
  return 0;
}

// The attachment a record signs: level, name and hash must match, between the previous
// record file of the level (first) and this one (last), positions counted from 1.
int find_attachment_in_chain(MHA_CTX *context, DecoderState &state, const RecordSign &r, int level,
                             size_t first, size_t last, bool &found, MHA_OBJECT **out) {
  found = false;
  *out = nullptr;
  // With record files at positions 3 and 7 of a level, the second one searches 4 to 6.
  for (size_t p = first + 1; p < last && p <= state.Chain.size(); ++p) {
    const ChainNode &node = state.Chain[p - 1];
    MHA_OBJECT *o = node.object;
    if (!node.attachment || node.level != level || o == nullptr || o->NameAttachment == nullptr ||
        r.attachment != o->NameAttachment)
      continue;
    // Set on a name match alone. If no hash matches either, the caller gets found true with a null
    // *out and can report a changed attachment rather than a missing one. The search goes on, as
    // another attachment may have the same name.
    found = true;
    std::string text;
    if (!attachment_hash_text(context, o, text, "find_attachment_in_chain")) return -1;
    if (text == r.hash_text) {
      *out = o;
      return 0;
    }
  }
  return 0;
}

int crypto_fail(MHA_CTX *context, const char *call) {
  push_crypto_error(context);
  push_step(call, kCheck);
  return -1;
}

// The type is optional in a record; an absent or unknown one gives 0.
int signer_type_code(const std::string &type) {
  if (strcasecmp(type.c_str(), "SMTP") == 0) return 1;
  if (strcasecmp(type.c_str(), "NOTES") == 0) return 2;
  return 0;
}

// One record: lookup, report block, verification, signer list.
int check_record(MHA_CTX *context, DecoderState &state, const RecordSign &r, int level,
                 size_t first, size_t last) {
  bool found = false;
  MHA_OBJECT *attachment = nullptr;
  if (find_attachment_in_chain(context, state, r, level, first, last, found, &attachment) != 0)
    return -1;
  CcaBlob signature{const_cast<BYTE *>(r.signature.data()), DWORD(r.signature.size())};
  CertIssuerSerial *serial = nullptr;
  FILETIME when{};
  if (CCA_sender_signed_data(context->Cca, &signature, &serial, &when) != 0)
    return crypto_fail(context, "CCA_sender_signed_data");
  PCCA_CERT cert = nullptr;
  int mode = context->Offline ? 1 : 3;
  int rc = CCA_find_cert_by_serial(context->Cca, mode, serial, &cert,
                                   signer_type_code(r.signer_type), r.signer_address.c_str());
  // Freed before rc is looked at, so the serial is released whether or not a certificate was
  // found.
  CCA_serial_free(context->Cca, serial);
  if (rc != 0) return crypto_fail(context, "CCA_find_cert_by_serial");
  char *name = nullptr;
  if (CCA_get_name_cert(context->Cca, cert, &name) != 0) {
    CCA_cert_free(context->Cca, cert);
    return crypto_fail(context, "CCA_get_name_cert");
  }
  // The signer shown and listed is the verified certificate's subject, not the record text.
  std::string signer = name != nullptr ? name : "";
  CCA_free(context->Cca, name);
  AttachSignLines lines;
  lines.attachment_name = r.attachment;
  lines.signer = signer;
  lines.sign_time = filetime_to_unix(when);
  // Stays in force when no attachment matches, so the signer is still listed, but with a bad
  // signature.
  int32_t status = CCD_BAD_SIGNATURE;
  if (attachment != nullptr) {
    lines.attachment_length = attachment->LengthAttachment;
    lines.hash_text = r.hash_text;
    CcaBlob data{attachment->DataAttachment, attachment->LengthAttachment};
    CcaCheckResult check{};
    // Set beforehand so that a status the call leaves unfilled is not taken for a correct one.
    check.Status = CCD_CHECK_ERROR;
    // A check that cannot be made ends the decode: the message is not shown as checked.
    if (CCA_check_mem_sep(context->Cca, &data, &signature, cert, &check) != 0) {
      int failed = crypto_fail(context, "CCA_check_mem_sep");
      CCA_cert_free(context->Cca, check.SignerCert);
      CCA_cert_free(context->Cca, cert);
      return failed;
    }
    CCA_cert_free(context->Cca, check.SignerCert);
    status = check.Status;
    lines.status = status;
    // Only correct signatures are archived. A duplicate passes no data, so the attachment is not
    // stored a second time; its signature is named after the newest archived file of that name.
    if (status == CCD_CORRECT &&
        archive_data_and_sign(context, 1, r.duplicate ? nullptr : attachment->DataAttachment,
                              r.duplicate ? 0 : attachment->LengthAttachment, r.signature.data(),
                              r.signature.size(), r.attachment.c_str(), signer.c_str()) != 0) {
      // The archive copy is lost, the message still opens.
      push_step("archive_data_and_sign", kCheck);
      flush_log();
    }
  } else {
    lines.check = found ? AttachCheck::kBroken : AttachCheck::kNotFound;
  }
  // On success cert is not freed here any more; only a failed call leaves it to be released in
  // this function.
  if (add_cert_to_chain(context, status, signer.c_str(), &cert) != 0) {
    CCA_cert_free(context->Cca, cert);
    push_step("add_cert_to_chain", kCheck);
    return -1;
  }
  // A failed verification does not change the return value: the caller sees it only through
  // AttachFailure, while the report and the remaining records continue.
  if (status != CCD_CORRECT || attachment == nullptr) state.AttachFailure = 1;
  return report_attachment_signature(context, lines);
}

}  // namespace

// The first name matches in any letter case, the Russian one only byte for byte. A null name is
// not a record file.
bool is_record_file_name(const char *name) {
  return name != nullptr &&
         (strcasecmp(name, "TMRSIGN.TMS") == 0 || std::strcmp(name, kRecordFileRussian) == 0);
}

// There is no record count in the file, so parsing runs until the data is used up. Empty data
// gives an empty list and success.
int create_chain_of_sign(const uint8_t *data, size_t n, std::vector<RecordSign> &records) {
  records.clear();
  Cursor c{data, n};
  while (c.n != 0)
    if (parse_record(c, records) != 0) return -1;
  return 0;
}

// Several people may sign one attachment. The first record with a given name and hash stays
// unmarked and the later ones are marked, so three signatures of one file give false, true, true.
// It must run before check_record, which reads the flag to decide whether to archive the data.
void mark_duplicate_signs(std::vector<RecordSign> &records) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].duplicate) continue;
    for (size_t j = i + 1; j < records.size(); ++j)
      if (!records[j].duplicate && records[j].attachment == records[i].attachment &&
          records[j].hash_text == records[i].hash_text)
        records[j].duplicate = true;
  }
}

int check_objects_in_chain(MHA_CTX *context, DecoderState &state) {
  // For each level, the position of its last record file; 0 makes the first search begin at
  // position 1. Nested levels keep their own positions and do not disturb each other.
  std::array<size_t, kLevels> start{};
  for (size_t p = 1; p <= state.Chain.size(); ++p) {
    const ChainNode &node = state.Chain[p - 1];
    // Done for every object, before the filter below narrows the walk to record files.
    if (node.object != nullptr && print_details(context, node.object) != 0) {
      push_step("print_details", kCheck);
      return -1;
    }
    if (!node.attachment || node.object == nullptr ||
        !is_record_file_name(node.object->NameAttachment))
      continue;
    int level = node.level;
    // level indexes start, so a value outside the array skips the record file.
    if (level < 0 || level >= kLevels) continue;
    std::vector<RecordSign> records;
    if (create_chain_of_sign(node.object->DataAttachment, node.object->LengthAttachment, records) !=
        0) {
      push_step("create_chain_of_sign", kCheck);
      return -1;
    }
    mark_duplicate_signs(records);
    for (const RecordSign &r : records)
      if (check_record(context, state, r, level, start[level], p) != 0) return -1;
    // Moved only after all records of this file are checked, because they share one search range.
    // Later record files of the level then see only attachments that follow this one.
    start[level] = p;
  }
  return 0;
}

}  // namespace smime
