// Real windows of the module under X: opened by the exports from a worker thread, inspected
// and closed on the UI thread, with a screenshot of each under <build>/ui_gui_shots/.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/bookctrl.h>
#include <wx/listctrl.h>
#include <wx/propdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "cert_viewer_hook.h"
#include "gui_helpers.h"
#include "message_box_hook.h"
#include "tmrui.h"
#include "zcom_base.h"
#include "zdms.h"
#include "ui_thread.h"

namespace {

using namespace std::chrono_literals;

const std::string &kShots = guitest::shots_folder();

void set_language(const char *lang) { ::setenv("LC_ALL", lang, 1); }

// The shown modal dialog, looked up on the UI thread; null while there is none.
wxDialog *find_modal() {
  for (wxWindow *w : wxTopLevelWindows) {
    auto *d = dynamic_cast<wxDialog *>(w);
    if (d != nullptr && d->IsModal() && d->IsShown()) return d;
  }
  return nullptr;
}

// Waits until the export's dialog is up and painted; false after 10 seconds.
bool wait_for_dialog() {
  for (int i = 0; i < 100; ++i) {
    if (tmrui::run_on_ui([] { return find_modal() != nullptr ? 1 : 0; }) == 1) {
      std::this_thread::sleep_for(700ms);  // let the window map and paint
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

using guitest::screenshot;

// Presses a button of the open dialog by posting its command event.
int press(int button_id) {
  wxDialog *d = find_modal();
  if (d == nullptr) return 0;
  wxWindow *button = d->FindWindow(button_id);
  if (button == nullptr) return 0;
  wxCommandEvent click(wxEVT_BUTTON, button_id);
  click.SetEventObject(button);
  wxPostEvent(button, click);
  return 1;
}

std::string control_text(int id) {
  std::string out;
  tmrui::run_on_ui([&] {
    wxDialog *d = find_modal();
    auto *edit = d != nullptr ? dynamic_cast<wxTextCtrl *>(d->FindWindow(id)) : nullptr;
    if (edit != nullptr) out = edit->GetValue().utf8_string();
    return 0;
  });
  return out;
}

bool shown(int id) {
  return tmrui::run_on_ui([&] {
    wxDialog *d = find_modal();
    wxWindow *w = d != nullptr ? d->FindWindow(id) : nullptr;
    return w != nullptr && w->IsShown() ? 1 : 0;
  }) == 1;
}

// Screenshot, then the button; the export's answer.
template <typename Answer>
int shoot_and_press(std::future<Answer> &answer, const std::string &name, int button_id) {
  EXPECT_TRUE(wait_for_dialog()) << name;
  int written = 0;
  tmrui::run_on_ui([&] {
    written = find_modal() != nullptr ? screenshot(find_modal(), name) : 0;
    return 0;
  });
  EXPECT_EQ(written, 1) << name;
  EXPECT_EQ(tmrui::run_on_ui([&] { return press(button_id); }), 1) << name;
  EXPECT_EQ(answer.wait_for(10s), std::future_status::ready) << name;
  return answer.get();
}

class Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    ASSERT_TRUE(tmrui::ui_available());
    set_language("en_US.UTF-8");
  }
};

MHA_CTX *fake_context() { return reinterpret_cast<MHA_CTX *>(0x10); }

TEST_F(Gui, ResultSheetOkAndCancel) {
  MHA_ATTACH_SIGNER second{1, const_cast<char *>("Petrov P.P."), nullptr, nullptr};
  MHA_ATTACH_SIGNER first{0, const_cast<char *>("Ivanov I.I."), nullptr, &second};
  MHA_RESULT r{};
  r.StatusDecrypt = 0;
  r.StatusSign = 0;
  r.NameSigner = const_cast<char *>("Ivanov I.I.");
  r.SignTime = 2240611200;
  r.From = const_cast<char *>("alice@example.org");
  r.To = const_cast<char *>("bob@example.org");
  r.Subject = const_cast<char *>("Quarterly report");
  r.Date = const_cast<char *>("Thu, 17 Dec 2026 10:00:00 +0000");
  r.AttachmentSigners = &first;
  r.Report = const_cast<char *>("Signature: OK\r\n");
  auto ok = std::async(std::launch::async,
                       [&] { return TMR_UIShowResult(nullptr, fake_context(), &r, 0); });
  ASSERT_TRUE(wait_for_dialog());
  EXPECT_EQ(control_text(1007), "OK");
  EXPECT_EQ(control_text(1008), "Tuesday, January 1, 2041 12:00:00 AM GMT");
  EXPECT_EQ(control_text(1009), "Ivanov I.I.");
  EXPECT_TRUE(shown(1006));
  EXPECT_FALSE(shown(1003));  // the encrypter is never offered
  int written = 0;
  tmrui::run_on_ui([&] {
    written = screenshot(find_modal(), "result_sheet_general");
    dynamic_cast<wxPropertySheetDialog *>(find_modal())->GetBookCtrl()->SetSelection(1);
    return 0;
  });
  EXPECT_EQ(written, 1);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shown(1017));
  EXPECT_EQ(control_text(1001), "Signature: OK\r\n");
  // The signers list shows each result and name whole ("Signature is..." was cut).
  std::string cut;
  tmrui::run_on_ui([&] {
    cut = guitest::cut_columns(dynamic_cast<wxListCtrl *>(find_modal()->FindWindow(1017)));
    return 0;
  });
  EXPECT_EQ(cut, "");
  EXPECT_EQ(shoot_and_press(ok, "result_sheet_details", wxID_OK), TMRUI_IDOK);

  MHA_RESULT plain{};
  plain.StatusDecrypt = plain.StatusSign = -1;
  auto cancel = std::async(std::launch::async,
                           [&] { return TMR_UIShowResult(nullptr, fake_context(), &plain, 0); });
  ASSERT_TRUE(wait_for_dialog());
  EXPECT_EQ(control_text(1005), "Message isn't encrypted");
  EXPECT_EQ(control_text(1007), "Message isn't signed");
  EXPECT_FALSE(shown(1008));
  EXPECT_FALSE(shown(1004));
  EXPECT_EQ(shoot_and_press(cancel, "result_sheet_plain", wxID_CANCEL), TMRUI_IDCANCEL);
}

std::vector<unsigned char> receipts_buffer() {
  struct E {
    const char *name, *address, *type;
    DWORD rtype, result;
    int64_t time;
  } entries[] = {{"\xC8\xE2\xE0\xED\xEE\xE2 \xC8.\xC8.", "ivanov@example.org", "SMTP", 0, 2,
                  1797505200},  // Иванов И.И.
                 {"Shared", "shared@example.org", "EX", 1, 2, 0},
                 {"Petrov", "petrov@example.org", "SMTP", 0, 1, 4102444800},
                 {"Sidorov", "sidorov@example.org", "SMTP", 0, 0, 0}};
  std::vector<unsigned char> out;
  for (const E &e : entries) {
    RecipTableEntry head{};
    head.len1 = static_cast<DWORD>(std::strlen(e.name) + 1);
    head.len2 = static_cast<DWORD>(std::strlen(e.address) + 1);
    head.len3 = static_cast<DWORD>(std::strlen(e.type) + 1);
    head.rtype = e.rtype;
    head.result = e.result;
    head.SignTime = e.time;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&head);
    out.insert(out.end(), bytes, bytes + RECIP_TABLE_ENTRY_HEAD);
    for (const char *s : {e.name, e.address, e.type}) out.insert(out.end(), s, s + std::strlen(s) + 1);
  }
  return out;
}

TEST_F(Gui, ReceiptsDialogInRussian) {
  set_language("ru_RU.UTF-8");
  const std::vector<unsigned char> buffer = receipts_buffer();
  RecipTableCounts counts{4, 1, 2};
  const auto *first = reinterpret_cast<const RecipTableEntry *>(buffer.data());
  auto ok = std::async(std::launch::async, [&] {
    return TMR_UIShowNotificationStatus(nullptr, &counts, static_cast<DWORD>(buffer.size()),
                                        first);
  });
  ASSERT_TRUE(wait_for_dialog());
  EXPECT_EQ(control_text(1036), "4");
  EXPECT_EQ(control_text(1037), "3");
  EXPECT_EQ(control_text(1038), "2");
  EXPECT_EQ(control_text(1039), "1");
  std::string first_name, shared_type;
  tmrui::run_on_ui([&] {
    auto *list = dynamic_cast<wxListCtrl *>(find_modal()->FindWindow(1035));
    first_name = list->GetItemText(0, 0).utf8_string();
    shared_type = list->GetItemText(1, 4).utf8_string();
    return list->GetItemCount();
  });
  EXPECT_EQ(first_name, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 \xD0\x98.\xD0\x98.");  // Иванов И.И. in UTF-8
  EXPECT_EQ(shared_type, "\xD0\x9E\xD0\xB1\xD1\x89\xD0\xB0\xD1\x8F \xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0");  // Общая папка
  // Every column shows its whole header ("Время подписи", "Тип адреса", "Результат" were cut)
  // and its widest cell, inside the list's visible width (the last two were out of sight).
  std::string cut;
  tmrui::run_on_ui([&] {
    cut = guitest::cut_columns(dynamic_cast<wxListCtrl *>(find_modal()->FindWindow(1035)));
    return 0;
  });
  EXPECT_EQ(cut, "");
  EXPECT_EQ(shoot_and_press(ok, "receipts", wxID_OK), TMRUI_IDOK);

  auto cancel = std::async(std::launch::async, [&] {
    return TMR_UIShowNotificationStatus(nullptr, &counts, static_cast<DWORD>(buffer.size()),
                                        first);
  });
  EXPECT_EQ(shoot_and_press(cancel, "receipts_cancel", wxID_CANCEL), TMRUI_IDCANCEL);
}

TEST_F(Gui, SendOptionsLockedBoxesAndCancel) {
  int choice = -1;
  auto ok = std::async(std::launch::async, [&] { return GetUserInput(nullptr, 0x12, &choice); });
  ASSERT_TRUE(wait_for_dialog());
  const int states = tmrui::run_on_ui([] {
    auto *s = dynamic_cast<wxCheckBox *>(find_modal()->FindWindow(1052));
    auto *e = dynamic_cast<wxCheckBox *>(find_modal()->FindWindow(1053));
    return (s->GetValue() ? 1 : 0) | (s->IsEnabled() ? 2 : 0) | (e->GetValue() ? 4 : 0) |
           (e->IsEnabled() ? 8 : 0);
  });
  EXPECT_EQ(states, 1 | 4);  // both ticked, both locked
  EXPECT_EQ(shoot_and_press(ok, "send_options", wxID_OK), 0);
  EXPECT_EQ(choice, 0x3);

  // The user ticks "Encrypted" only.
  choice = -1;
  auto picked = std::async(std::launch::async, [&] { return GetUserInput(nullptr, 0x8, &choice); });
  ASSERT_TRUE(wait_for_dialog());
  tmrui::run_on_ui([] {
    dynamic_cast<wxCheckBox *>(find_modal()->FindWindow(1052))->SetValue(false);
    dynamic_cast<wxCheckBox *>(find_modal()->FindWindow(1053))->SetValue(true);
    return 0;
  });
  EXPECT_EQ(tmrui::run_on_ui([] { return press(wxID_OK); }), 1);
  ASSERT_EQ(picked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(picked.get(), 0);
  EXPECT_EQ(choice, 0x1);

  choice = -1;
  auto cancel = std::async(std::launch::async, [&] { return GetUserInput(nullptr, 0, &choice); });
  EXPECT_EQ(shoot_and_press(cancel, "send_options_cancel", wxID_CANCEL), 1);
  EXPECT_EQ(choice, -1);
}

std::string dialog_label_texts() {
  std::string out;
  tmrui::run_on_ui([&] {
    for (wxWindow *child : find_modal()->GetChildren()) {
      if (auto *label = dynamic_cast<wxStaticText *>(child)) out += label->GetLabel().utf8_string() + "|";
    }
    return 0;
  });
  return out;
}

TEST_F(Gui, NotifyBoxOkAndCancel) {
  auto ok = std::async(std::launch::async, [] { return TMR_UISendNotifyBox(nullptr, 0x13); });
  ASSERT_TRUE(wait_for_dialog());
  EXPECT_NE(dialog_label_texts().find("Save signed and encrypted message."), std::string::npos);
  EXPECT_EQ(shoot_and_press(ok, "notify_box", wxID_OK), TMRUI_IDOK);
  auto cancel = std::async(std::launch::async, [] { return TMR_UISendNotifyBox(nullptr, 0x1); });
  ASSERT_TRUE(wait_for_dialog());
  EXPECT_NE(dialog_label_texts().find("Send encrypted message."), std::string::npos);
  EXPECT_EQ(shoot_and_press(cancel, "notify_box_cancel", wxID_CANCEL), TMRUI_IDCANCEL);
}

// A self-signed EC certificate, DER.
std::vector<unsigned char> test_certificate() {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 77);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>("Test Signer"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  std::vector<unsigned char> out(static_cast<size_t>(i2d_X509(x, nullptr)));
  unsigned char *p = out.data();
  i2d_X509(x, &p);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

TEST_F(Gui, CertificateViewerWindow) {
  const std::vector<unsigned char> der = test_certificate();
  auto shown_answer = std::async(std::launch::async, [&] {
    return tmrui::cert_viewer(CCA_VIEW_CERT, der.data(), static_cast<DWORD>(der.size()), nullptr);
  });
  ASSERT_TRUE(wait_for_dialog());
  std::string title;
  tmrui::run_on_ui([&] {
    title = find_modal()->GetTitle().utf8_string();
    return 0;
  });
  EXPECT_EQ(title, "Test Signer");
  EXPECT_EQ(shoot_and_press(shown_answer, "cert_viewer", wxID_OK), 0);
  // Bytes that are no certificate open nothing.
  EXPECT_EQ(tmrui::cert_viewer(CCA_VIEW_CERT, der.data(), 10, nullptr), -1);
}

using guitest::find_window;

bool shot_exists(const std::string &name) {
  struct stat st {};
  return ::stat((kShots + "/" + name + ".png").c_str(), &st) == 0 && st.st_size > 0;
}

TEST_F(Gui, InitReportOffersTheCertificateManager) {
  auto ok = std::async(std::launch::async,
                       [] { return TMR_UIShowInit(nullptr, "Mail protection", nullptr, 4); });
  ASSERT_TRUE(wait_for_dialog());
  std::string status;
  const int manager = tmrui::run_on_ui([&] {
    wxDialog *d = find_modal();
    status = dynamic_cast<wxStaticText *>(d->FindWindow(1005))->GetLabel().utf8_string();
    for (char &c : status) c = c == '\n' ? ' ' : c;  // undo the line wrapping
    wxWindow *button = d->FindWindow(1000);
    return (button != nullptr && button->IsShown() ? 1 : 0) |
           (button != nullptr && d->GetDefaultItem() == button ? 2 : 0);
  });
  EXPECT_EQ(manager, 1 | 2);  // shown, and Enter presses it
  EXPECT_EQ(status, "Personal certificate is absent. Launch certificate manager to add your "
                    "certificate to storage.");
  EXPECT_EQ(shoot_and_press(ok, "init", wxID_OK), TMRUI_IDOK);
  EXPECT_TRUE(shot_exists("init"));

  auto cancel = std::async(std::launch::async,
                           [] { return TMR_UIShowInit(nullptr, nullptr, nullptr, -1); });
  EXPECT_EQ(shoot_and_press(cancel, "init_cancel", wxID_CANCEL), TMRUI_IDCANCEL);
  EXPECT_EQ(TMR_UIShowInit(nullptr, nullptr, nullptr, 0), TMRUI_IDOK);  // no window
}

TEST_F(Gui, UnmodalInitWindowShownAndClosed) {
  void *handle = std::async(std::launch::async, [] {
                   return TMR_UIShowUnmodalInit(nullptr, nullptr, nullptr, "Insert the key");
                 }).get();
  ASSERT_NE(handle, nullptr);
  std::this_thread::sleep_for(700ms);
  std::string prompt;
  int written = 0;
  tmrui::run_on_ui([&] {
    wxDialog *d = find_window(1038);
    if (d == nullptr) return 0;
    prompt = dynamic_cast<wxStaticText *>(d->FindWindow(1005))->GetLabel().utf8_string();
    written = screenshot(d, "unmodal_init");
    return 0;
  });
  EXPECT_EQ(prompt, "Insert the key");
  EXPECT_EQ(written, 1);
  EXPECT_TRUE(shot_exists("unmodal_init"));
  TMR_UIDeleteUnmodalInit(handle);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tmrui::run_on_ui([] { return find_window(1038) != nullptr ? 1 : 0; }), 0);
  TMR_UIDeleteUnmodalInit(handle);  // a second time: no longer a window, ignored
}

TEST_F(Gui, MessageBoxHookShowsAWindow) {
  tmrui::install_message_box_hook();
  // "Ошибка" in windows-1251 as caption, English text.
  auto box = std::async(std::launch::async, [] {
    return ZCOM_MessageBox(nullptr, "Key medium not found", "\xCE\xF8\xE8\xE1\xEA\xE0",
                           ZCOM_MB_ICONERROR);
  });
  ASSERT_TRUE(wait_for_dialog());
  EXPECT_NE(dialog_label_texts().find("Key medium not found"), std::string::npos);
  std::string title;
  tmrui::run_on_ui([&] {
    title = find_modal()->GetTitle().utf8_string();
    return 0;
  });
  EXPECT_EQ(title, "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0");  // UTF-8
  EXPECT_EQ(shoot_and_press(box, "message_box", wxID_OK), ZCOM_IDOK);
  ZCOM_SetMessageBoxHook(nullptr);
}

}  // namespace
