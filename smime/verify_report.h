// The lines of the verification report, written into the open report of the decode
// (decode_result.h). Each function writes one block, in the order the decoder runs its steps,
// and gives 0 or -1 (a failed write).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tmrsmime.h"

namespace smime {

// Decryption block; encrypter may be null (its line is then left out).
int report_decryption(MHA_CTX *context, const char *encrypter, const char *recipient);
// Decompression block with the percentage compressed * 100 / decompressed (0 for empty data).
int report_decompression(MHA_CTX *context, size_t compressed, size_t decompressed);
// "Хэш-функция сообщения: <hash text>".
int report_message_hash(MHA_CTX *context, const std::string &hash_text);
// Message signature block; the time line only when sign_time is not 0.
int report_message_signature(MHA_CTX *context, const char *signer, int64_t sign_time,
                             int32_t status);
// The GMT form of a Unix time ("Sun, 5 Jan 2020 10:11:12 GMT"); false when it cannot be made.
bool gmt_text(int64_t unix_seconds, std::string &out);

// Detail lines of one object (nothing for the kinds that have none).
int print_details(MHA_CTX *context, const MHA_OBJECT *object);
// print_details for every object in order.
int print_result_objects(MHA_CTX *context, const std::vector<MHA_OBJECT *> &objects);

// Outcome of one attachment signature check.
enum class AttachCheck { kChecked, kNotFound, kBroken };

// One attachment signature block. signer empty: the certificate was not found (no signer and
// time lines); attachment_length < 0: the signed attachment was not found (no length and hash
// lines).
struct AttachSignLines {
  std::string attachment_name;
  std::string signer;
  int64_t sign_time = 0;
  long long attachment_length = -1;
  std::string hash_text;
  AttachCheck check = AttachCheck::kChecked;
  int32_t status = 0;
};
int report_attachment_signature(MHA_CTX *context, const AttachSignLines &lines);

}  // namespace smime
