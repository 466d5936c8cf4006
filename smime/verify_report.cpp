/*
 * Writes the text report of a decoded message: decryption, unpacking and signature blocks, and the
 * lines of the result objects. The text goes through put, which hands its pieces to write_report
 * in order and stops at the first failure, so a block can be left half written when -1 comes back.
 * print_result_objects walks the object list and print_details picks the lines by type. The
 * functions share only the context, and blocks follow the order of the calls.
 */
#include "verify_report.h"

#include <string_view>

#include "decode_result.h"
#include "part_hash.h"
#include "report_texts.h"
#include "smime_context.h"
#include "smime_errors.h"
#include "text_codings.h"

namespace smime {
namespace {

using namespace report_text;
constexpr std::string_view kEol = "\r\n";
// Ends the last line of a block and adds an empty line, which separates it from the next block.
constexpr std::string_view kEol2 = "\r\n\r\n";

// Writes every piece in order; -1 at the first failed write.
int put(MHA_CTX *context, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces)
    if (write_report(context, piece) != 0) return -1;
  return 0;
}

// A string_view must not be built from a null pointer, so optional fields pass through here and
// print as nothing.
std::string_view text_or_empty(const char *text) { return text != nullptr ? text : ""; }

const char *sign_status_text(int32_t status) {
  switch (status) {
    case 0:
      return kSignStatus0;
    case 1:
      return kSignStatus1;
    case 2:
      return kSignStatus2;
    case 3:
      return kSignStatus3;
    default:
      return kSignStatus4;
  }
}

// The outcome of the check comes before the status: for a record not found or broken, status is
// not looked at. Other values outside 0 to 3 share the last text.
const char *attach_status_text(const AttachSignLines &lines) {
  if (lines.check == AttachCheck::kNotFound) return kAsNotFound;
  if (lines.check == AttachCheck::kBroken) return kAsBroken;
  switch (lines.status) {
    case 0:
      return kAsStatus0;
    case 1:
      return kAsStatus1;
    case 2:
      return kAsStatus2;
    case 3:
      return kAsStatus3;
    default:
      return kAsStatus4;
  }
}

// "<label> <name> <<type>:<address>>"
int address_line(MHA_CTX *context, std::string_view label, const MHA_ADDRESS &a) {
  return put(context, {label, " ", text_or_empty(a.Name), " <", text_or_empty(a.TypeAddress), ":",
                       text_or_empty(a.Address), ">", kEol});
}

int attachment_lines(MHA_CTX *context, const MHA_OBJECT *object) {
  std::string hash_text;
  // The hash text is obtained before anything is written, so a failure here leaves no partial
  // attachment block.
  if (!attachment_hash_text(context, object, hash_text, "print_details")) return -1;
  std::string length = std::to_string(static_cast<int32_t>(object->LengthAttachment));
  return put(context, {kAttachName, text_or_empty(object->NameAttachment), kEol, kAttachLength,
                       length, kEol, kAttachHash, hash_text, kEol2});
}

}  // namespace

bool gmt_text(int64_t unix_seconds, std::string &out) {
  return convert_gmt_time(unix_to_filetime(unix_seconds), out);
}

int report_decryption(MHA_CTX *context, const char *encrypter, const char *recipient) {
  if (put(context, {kDecryptBegin, kEol}) != 0) return -1;
  // A null encrypter leaves out its whole line, while a null recipient keeps the label with
  // nothing after it.
  if (encrypter != nullptr && put(context, {kDecryptEncrypter, encrypter, kEol}) != 0) return -1;
  return put(context, {kDecryptRecipient, text_or_empty(recipient), kEol, kDecryptStatus, kEol,
                       kDecryptEnd, kEol2});
}

int report_decompression(MHA_CTX *context, size_t compressed, size_t decompressed) {
  // The compressed size as a share of the unpacked size, rounded down: 250 of 1000 gives 25, and
  // data that grew gives more than 100. Empty output counts as 0 to avoid dividing by zero, and
  // the cast widens the size before it is multiplied.
  unsigned long long percent =
      decompressed == 0 ? 0 : (unsigned long long)compressed * 100 / decompressed;
  std::string number = std::to_string(static_cast<int>(percent));
  return put(context, {kUnpackBegin, kEol, kUnpackStatus, kEol, kUnpackPercent, number, " %", kEol,
                       kUnpackEnd, kEol2});
}

int report_message_hash(MHA_CTX *context, const std::string &hash_text) {
  return put(context, {kMessageHash, " ", hash_text, kEol});
}

int report_message_signature(MHA_CTX *context, const char *signer, int64_t sign_time,
                             int32_t status) {
  if (put(context, {kSignBegin, kEol, kSignSigner, text_or_empty(signer), kEol}) != 0) return -1;
  std::string when;
  // Time 0 means no time is known. The line is also left out when the time cannot be converted;
  // only a failed write ends the report with -1.
  if (sign_time != 0 && gmt_text(sign_time, when) && put(context, {kSignTime, when, kEol}) != 0)
    return -1;
  return put(context, {sign_status_text(status), kEol, kSignEnd, kEol2});
}

int print_details(MHA_CTX *context, const MHA_OBJECT *object) {
  switch (object->Type) {
    case MHD_BEGIN_MAIN_MESSAGE:
      return put(context, {kMainBegin, kEol2});
    case MHD_END_MAIN_MESSAGE:
      return put(context, {kMainEnd, kEol2});
    case MHD_BEGIN_ATTACH_MESSAGE:
      return put(context, {kAttachMsgBegin, kEol2});
    case MHD_END_ATTACH_MESSAGE:
      return put(context, {kAttachMsgEnd, kEol2});
    case MHD_ATTACHMENT:
      return attachment_lines(context, object);
    case MHD_FROM:
      return address_line(context, kFromLabel, object->From);
    case MHD_TO:
      return address_line(context, kToLabel, object->To);
    case MHD_CC:
      return put(context, {kCcLabel, text_or_empty(object->Cc.Name), " <",
                           text_or_empty(object->Cc.TypeAddress), ":",
                           text_or_empty(object->Cc.Address), ">", kEol});
    case MHD_DATE: {
      std::string when;
      if (!convert_gmt_time(object->Date, when)) {
        // A date that cannot be converted is an error here, unlike the signing times, which are
        // just left out.
        push_error(kStackBoth, kErrDate);
        return -1;
      }
      return put(context, {kDateLabel, when, kEol});
    }
    case MHD_SUBJECT:
      return put(context, {kSubjectLabel, " ", text_or_empty(object->Subject), kEol});
    default:
      return 0;
  }
}

// Stops at the first object that fails and records the step; an empty list succeeds. The entries
// must not be null, as print_details reads their type at once.
int print_result_objects(MHA_CTX *context, const std::vector<MHA_OBJECT *> &objects) {
  for (const MHA_OBJECT *object : objects) {
    if (print_details(context, object) != 0) {
      push_step("print_details", "print_result_objects");
      return -1;
    }
  }
  return 0;
}

int report_attachment_signature(MHA_CTX *context, const AttachSignLines &lines) {
  if (put(context, {kAsBegin, kEol, kAsName, lines.attachment_name, kEol}) != 0) return -1;
  // The signing time depends on the signer: without a signer name, neither line is written.
  if (!lines.signer.empty()) {
    if (put(context, {kAsSigner, lines.signer, kEol}) != 0) return -1;
    std::string when;
    if (gmt_text(lines.sign_time, when) && put(context, {kSignTime, when, kEol}) != 0) return -1;
  }
  // A negative length marks the length and hash as unavailable and drops both lines; an empty
  // attachment with length 0 still gets them.
  if (lines.attachment_length >= 0) {
    std::string length = std::to_string(lines.attachment_length);
    if (put(context, {kAttachLength, length, kEol, kAttachHash, lines.hash_text, kEol}) != 0)
      return -1;
  }
  return put(context, {attach_status_text(lines), kEol, kAsEnd, kEol2});
}

}  // namespace smime
