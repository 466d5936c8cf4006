// The module's texts in English and Russian (windows-1251), looked up by name or by the
// resource number the dialogs know them by.
#ifndef TMRUI_MODEL_TEXTS_H
#define TMRUI_MODEL_TEXTS_H

#include <string>

namespace tmrui {

enum class Text {
  kStatusOk,
  kStatusBadSignature,
  kStatusNoCert,
  kStatusBadCert,
  kStatusError,
  kSheetCaption,
  kColVerifyResult,
  kColSignerName,
  kNotSigned,
  kNotEncrypted,
  kSaveFailed,
  kNoSignedAttachments,
  kGeneralTitle,
  kSecuredInfo,
  kDecryptResult,
  kEncryptedBy,
  kShowCert,
  kSignResult,
  kSignDate,
  kSignedBy,
  kFrom,
  kTo,
  kCc,
  kSubject,
  kSent,
  kDetailsTitle,
  kAttachSigners,
  kShowCertAmp,
  kDetailedResults,
  kSave,
  kSaveTitle,
  kSaveFilter,
  kAppName,
  kReceiptsTitle,
  kTotalRecipients,
  kReceiptsReceived,
  kSuccessReceipts,
  kErrorReceipts,
  kRecipientsList,
  kPressOk,
  kColRecipient,
  kColSignTime,
  kColAddrType,
  kColAddress,
  kColRecipType,
  kColResult,
  kSharedFolder,
  kUser,
  kResultNone,
  kResultError,
  kResultOk,
  kSendTitle,
  kSendPrompt,
  kSigned,
  kEncrypted,
  kSendPlain,
  kSendEncrypted,
  kSendSigned,
  kSendSignedEncrypted,
  kSavePlain,
  kSaveEncrypted,
  kSaveSigned,
  kSaveSignedEncrypted,
  kSecureSystem,
  kCount
};

// The text in the given language; never null.
const char *text(Text id, bool russian);
// The text of a numbered string resource; null when the module has no such string.
const char *resource_text(int id, bool russian);
// The status text of a check status 0..4; empty for any other status.
std::string status_text(int status, bool russian);
// The Russian name of a month 1..12 in the genitive ("декабря"); empty otherwise.
const char *month_genitive_ru(int month);

}  // namespace tmrui

#endif
