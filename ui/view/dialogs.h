// The module's windows. Each runs modally on the UI thread and returns the export's answer.
#ifndef TMRUI_VIEW_DIALOGS_H
#define TMRUI_VIEW_DIALOGS_H

#include "model/cert_manager.h"
#include "model/cert_text.h"
#include "model/cert_view_model.h"
#include "model/init_model.h"
#include "model/receipts_model.h"
#include "model/result_model.h"
#include "model/send_options_model.h"
#include "tmrsmime.h"

class wxDialog;

namespace tmrui {

// 1 OK, 2 Cancel.
int show_result_sheet(const ResultSheetModel &model, MHA_CTX *context, bool russian);
// 1 OK, 2 Cancel.
int show_receipts_dialog(const ReceiptsModel &model, bool russian);
// 0 and *choice on OK, 1 on Cancel.
int show_send_options(DWORD flags, bool russian, int *choice);
// 1 OK, 2 Cancel.
int show_notify_box(const NotifyBoxModel &model);
// The revocation-list viewer's window: 0 when closed.
int show_cert_view(const CertView &view);
// The certificate view: General, Details and Certification Path tabs; 0 when closed.
int show_cert_details(const CertViewModel &model);
// Its window and controls.
constexpr int kCertViewDialog = 1400;
constexpr int kCertViewTabs = 1401;
constexpr int kCertViewHeading = 1402;
constexpr int kCertViewStatus = 1403;        // the certificate's status sentence
constexpr int kCertViewPurposes = 1404;      // one purpose per line
constexpr int kCertViewKey = 1405;           // whether a private key is present
constexpr int kCertViewGeneralValue = 1410;  // + row: issued to, issued by, e-mail, from, to
constexpr int kCertViewFields = 1420;        // the Details list (field, value)
constexpr int kCertViewFieldValue = 1421;    // the selected field's whole value
constexpr int kCertViewPath = 1430;          // the path list (certificate, status), root first
constexpr int kCertViewPathStatus = 1431;
// The message-box hook's window: ZCOM_MB_* style, answers ZCOM_IDOK.
int show_message_box(const char *text, const char *caption, unsigned type);

// The certificate manager: 0 when closed.
int show_cert_manager(const CertManagerModel &model);
constexpr int kManagerDialog = 1500;
constexpr int kManagerTabs = 1501;
constexpr int kManagerStatus = 1502;  // the last action's result
constexpr int kManagerList = 1510;    // + ManagerTab
constexpr int kManagerImport = 1520;
constexpr int kManagerImportKey = 1521;
constexpr int kManagerRemove = 1522;
constexpr int kManagerView = 1523;
// The question before a certificate becomes a trusted root: Yes adds it, No (the default)
// does not.
constexpr int kManagerTrustDialog = 1530;
constexpr int kManagerTrustQuestion = 1531;
constexpr int kManagerTrustSubject = 1532;
constexpr int kManagerTrustThumbprint = 1533;
// The passphrase of an encrypted key file.
constexpr int kManagerPassphraseDialog = 1540;

// The start report: 1 OK, 2 Cancel (Escape or the close box).
int show_init_dialog(const InitModel &model);
// The button of the start report that starts the certificate manager.
constexpr int kInitManagerButton = 1000;
// The modeless "insert the key" window, shown and painted; closed by close_unmodal_init.
wxDialog *open_unmodal_init(const UnmodalInitModel &model);
void close_unmodal_init(wxDialog *window);

}  // namespace tmrui

#endif
