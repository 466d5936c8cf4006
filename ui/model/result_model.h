// What the result sheet shows for one decode result: the texts, icons and visible or enabled
// controls of its General and Details pages. Plain data; the view only copies it to controls.
#ifndef TMRUI_MODEL_RESULT_MODEL_H
#define TMRUI_MODEL_RESULT_MODEL_H

#include <string>
#include <vector>

#include "tmrsmime.h"

namespace tmrui {

// Icon numbers of the module.
enum Icon : int {
  kIconCorrect = 1007,
  kIconFailed = 1008,
  kIconDecrypt = 1010,
  kIconSignature = 1011,
  kIconSignatureFailed = 1012,
  kIconDecryptFailed = 1013,
  kIconHeader = 1015,
  kIconEncrypted = 1016,
  kIconSigned = 1017,
  kIconSignedEncrypted = 1018,
  kIconReceipts = 1022,
  kIconNoReceipt = 1023,
};

struct GeneralPageModel {
  // Decryption block: label 1025, icon 1021, edit 1005; 1026/1006/1003 encrypter.
  bool decrypt_visible = true;     // 1025 and 1021
  int decrypt_icon = kIconDecrypt;
  std::string decrypt_text;        // 1005
  bool encrypter_edit_visible = false;  // 1006, never filled
  bool encrypter_label_visible = false;  // 1026
  bool encrypter_button_visible = false;  // 1003
  // Signature block: 1027, 1022, 1007, 1028/1008, 1029/1009/1004.
  bool sign_visible = true;  // 1027, 1028, 1008, 1022, 1029, 1009, 1004
  int sign_icon = kIconSignature;
  std::string sign_text;     // 1007
  std::string sign_time;     // 1008
  std::string signer_name;   // 1009
  bool signer_button_enabled = false;  // 1004: a certificate is there to show
  PCCA_CERT signer_cert = nullptr;
  // Header texts 1010..1014.
  std::string from, to, cc, subject, sent;
};

struct AttachmentRow {
  std::string status_text;
  int icon = kIconFailed;
  std::string name;
  PCCA_CERT cert = nullptr;
};

struct DetailsPageModel {
  std::string list_label;  // 1033
  bool list_visible = true;  // 1017 and 1018
  std::vector<AttachmentRow> rows;
  std::string report;  // 1001
};

struct ResultSheetModel {
  std::string caption;
  GeneralPageModel general;
  DetailsPageModel details;
};

ResultSheetModel build_result_model(const MHA_RESULT &result, bool russian);

// Button 1018 of the Details page: enabled when the selected row holds a certificate.
bool attachment_button_enabled(const DetailsPageModel &details, long selected_row);

// A text that tells what the sheet would have shown, for the event log when no display is
// there (one line per field, windows-1251).
std::string describe_result(const ResultSheetModel &model, bool russian);

}  // namespace tmrui

#endif
