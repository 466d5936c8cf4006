// The certificate view (three tabs) for GOST certificates of the test PKI, and the
// certificate manager: importing a GOST certificate and its key, listing, viewing, removing.
// Screenshots go to <build>/ui_gui_shots/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/bookctrl.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "capi/certificate.h"
#include "cert_viewer_hook.h"
#include "gui_helpers.h"
#include "tmrui.h"
#include "ui_thread.h"
#include "view/dialogs.h"
#include "view/manager_prompts.h"
#include "zdms/pki_fixture.h"

namespace {

using namespace std::chrono_literals;
using guitest::find_window;
using guitest::screenshot;
using zdms_test::Pki;

std::string label(wxDialog *d, int id) {
  auto *text = d != nullptr ? dynamic_cast<wxStaticText *>(d->FindWindow(id)) : nullptr;
  if (text == nullptr) return "<none>";
  std::string out = text->GetLabel().utf8_string();
  for (char &c : out) c = c == '\n' ? ' ' : c;  // undo the wrapping
  return out;
}

// The rows of a report list, columns joined by '|', rows ended by ';'.
std::string list_text(wxDialog *d, int id) {
  auto *list = d != nullptr ? dynamic_cast<wxListCtrl *>(d->FindWindow(id)) : nullptr;
  if (list == nullptr) return "<none>";
  std::string out;
  for (long row = 0; row < list->GetItemCount(); ++row) {
    for (int col = 0; col < list->GetColumnCount(); ++col)
      out += (col ? "|" : "") + list->GetItemText(row, col).utf8_string();
    out += ";";
  }
  return out;
}

// Shows each of the three tabs of the view and writes its screenshot; the count written.
int shoot_tabs(const std::string &name) {
  int written = 0;
  for (int page = 0; page < 3; ++page) {
    tmrui::run_on_ui([page] {
      wxDialog *d = find_window(tmrui::kCertViewDialog);
      dynamic_cast<wxNotebook *>(d->FindWindow(tmrui::kCertViewTabs))->SetSelection(page);
      return 0;
    });
    std::this_thread::sleep_for(400ms);  // let the page paint
    written += tmrui::run_on_ui([&] {
      return screenshot(find_window(tmrui::kCertViewDialog), name + "_tab" + std::to_string(page));
    });
  }
  return written;
}

std::vector<uint8_t> der_of(const std::string &name) {
  const std::vector<uint8_t> pem = Pki::get().pem(name);
  return zv::capi::Certificate::decode(pem.data(), pem.size()).encoded();
}

class CertWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    Pki::get();
    ASSERT_TRUE(tmrui::ui_available());
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
  }
  void TearDown() override { ::setenv("LC_ALL", "en_US.UTF-8", 1); }
};

struct ViewCase {
  const char *cert;
  const char *language;
  const char *tabs;
  const char *status;
  const char *general;  // issued to | issued by | e-mail
  const char *path;     // the path list
  const char *field;    // a row the Details list holds
};

const ViewCase kViews[] = {
    {"alice", "en_US.UTF-8", "General|Details|Certification Path", "This certificate is valid.",
     "Alice|Test Mail CA|alice@test.local",
     "Test Root|Valid;    Test Mail CA|Valid;        Alice|Valid;",
     "Signature algorithm|GOST R 34.11-2012 with GOST R 34.10-2012 (256 bits);"},
    {"exp", "en_US.UTF-8", "General|Details|Certification Path", "This certificate has expired.",
     "Expired|Test Mail CA|exp@test.local",
     "Test Root|Valid;    Test Mail CA|Valid;        Expired|Expired;",
     "Valid to|1/1/2021 12:00:00 AM GMT;"},
    {"rev", "ru_RU.UTF-8", "Общие|Состав|Путь сертификации",
     "Этот сертификат отозван выпустившим его центром сертификации.",
     "Revoked|Test Mail CA|rev@test.local",
     "Test Root|Действителен;    Test Mail CA|Действителен;        Revoked|Отозван;",
     "Открытый ключ|ГОСТ Р 34.10-2012 (256 бит);"},
    {"rogue", "en_US.UTF-8", "General|Details|Certification Path",
     "This certificate cannot be traced to a trusted root certification authority.",
     "Rogue|Rogue Root|rogue@test.local", "Rogue Root|Untrusted;    Rogue|Untrusted;",
     "Public key parameters|CryptoPro parameter set A"},
};

TEST_F(CertWindows, CertificateViewTabsForFourGostCertificates) {
  for (const ViewCase &c : kViews) {
    SCOPED_TRACE(c.cert);
    ::setenv("LC_ALL", c.language, 1);
    const std::vector<uint8_t> der = der_of(c.cert);
    auto answer = std::async(std::launch::async, [&] {
      return tmrui::cert_viewer(CCA_VIEW_CERT, der.data(), static_cast<DWORD>(der.size()), nullptr);
    });
    ASSERT_TRUE(guitest::wait_for_window(tmrui::kCertViewDialog));
    std::string tabs, status, general, path, path_status, fields, key;
    int shots = 0;
    tmrui::run_on_ui([&] {
      wxDialog *d = find_window(tmrui::kCertViewDialog);
      auto *book = dynamic_cast<wxNotebook *>(d->FindWindow(tmrui::kCertViewTabs));
      for (size_t p = 0; p < book->GetPageCount(); ++p)
        tabs += (p ? "|" : "") + book->GetPageText(p).utf8_string();
      status = label(d, tmrui::kCertViewStatus);
      for (int i = 0; i < 3; ++i)
        general += (i ? "|" : "") + label(d, tmrui::kCertViewGeneralValue + i);
      key = label(d, tmrui::kCertViewKey);
      path = list_text(d, tmrui::kCertViewPath);
      path_status = label(d, tmrui::kCertViewPathStatus);
      fields = list_text(d, tmrui::kCertViewFields);
      return 0;
    });
    // The Details list cuts long values; the box below it shows the selected one whole.
    std::string whole;
    tmrui::run_on_ui([&] {
      wxDialog *d = find_window(tmrui::kCertViewDialog);
      auto *list = dynamic_cast<wxListCtrl *>(d->FindWindow(tmrui::kCertViewFields));
      constexpr long kKeyParameters = 8;  // the ninth field
      list->SetItemState(kKeyParameters, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      return 0;
    });
    std::this_thread::sleep_for(200ms);
    tmrui::run_on_ui([&] {
      wxDialog *d = find_window(tmrui::kCertViewDialog);
      auto *list = dynamic_cast<wxListCtrl *>(d->FindWindow(tmrui::kCertViewFields));
      whole = list->GetItemText(8).utf8_string() + "=" +
              dynamic_cast<wxTextCtrl *>(d->FindWindow(tmrui::kCertViewFieldValue))
                  ->GetValue()
                  .utf8_string();
      return 0;
    });
    EXPECT_NE(fields.find(whole.substr(0, whole.find('=')) + "|" +
                          whole.substr(whole.find('=') + 1) + ";"),
              std::string::npos)
        << whole;
    EXPECT_GT(whole.size(), 30u) << whole;
    shots = shoot_tabs(std::string("cert_view_") + c.cert);
    EXPECT_EQ(tabs, c.tabs);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(path_status, c.status);
    EXPECT_EQ(general, c.general);
    EXPECT_EQ(path, c.path);
    EXPECT_NE(fields.find(c.field), std::string::npos) << fields;
    if (std::string(c.language) == "en_US.UTF-8") {
      EXPECT_EQ(key, "There is no private key for this certificate.");
    }
    EXPECT_EQ(shots, 3);
    EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(tmrui::kCertViewDialog, wxID_OK); }),
              1);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 0);
  }
}

// The scripted answers of the manager's questions.
struct Script {
  std::deque<std::string> files;
  std::vector<std::string> questions;
};

void script_prompts(Script *script) {
  tmrui::ManagerPrompts p;
  p.choose_file = [script](const std::string &, const std::string &) {
    if (script->files.empty()) return std::string();
    std::string next = script->files.front();
    script->files.pop_front();
    return next;
  };
  p.confirm = [script](const std::string &question) {
    script->questions.push_back(question);
    return true;
  };
  tmrui::run_on_ui([&] {
    tmrui::set_manager_prompts(p);
    return 0;
  });
}

// Presses a manager button, then waits for its work to be done on the UI thread.
void press_manager(int button) {
  EXPECT_EQ(tmrui::run_on_ui([&] { return guitest::press_in(tmrui::kManagerDialog, button); }), 1);
  std::this_thread::sleep_for(300ms);
  tmrui::run_on_ui([] { return 0; });
}

std::string manager_list(int tab) {
  std::string out;
  tmrui::run_on_ui([&] {
    out = list_text(find_window(tmrui::kManagerDialog), tmrui::kManagerList + tab);
    return 0;
  });
  return out;
}

std::string manager_status() {
  std::string out;
  tmrui::run_on_ui([&] {
    out = label(find_window(tmrui::kManagerDialog), tmrui::kManagerStatus);
    return 0;
  });
  return out;
}

void select_row(int tab, long row) {
  tmrui::run_on_ui([&] {
    wxDialog *d = find_window(tmrui::kManagerDialog);
    dynamic_cast<wxNotebook *>(d->FindWindow(tmrui::kManagerTabs))->SetSelection(tab);
    auto *list = dynamic_cast<wxListCtrl *>(d->FindWindow(tmrui::kManagerList + tab));
    list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    return 0;
  });
}

int shoot_manager(const std::string &name) {
  return tmrui::run_on_ui([&] { return screenshot(find_window(tmrui::kManagerDialog), name); });
}

TEST_F(CertWindows, ManagerImportsListsViewsAndRemovesAGostCertificate) {
  zdms_test::PrivateStore store;
  Script script;
  script.files = {Pki::get().pem_path("alice"), Pki::get().dir() + "/pki/alice.key"};
  script_prompts(&script);
  auto closed = std::async(std::launch::async, [] { return TMR_UIShowManager(); });
  ASSERT_TRUE(guitest::wait_for_window(tmrui::kManagerDialog));
  EXPECT_EQ(manager_list(0), "");
  const std::string others = manager_list(1);
  EXPECT_NE(others.find("Alice|Test Mail CA|"), std::string::npos) << others;
  EXPECT_EQ(manager_list(3).rfind("Test Root|Test Root|", 0), 0u) << manager_list(3);

  press_manager(tmrui::kManagerImport);  // alice.pem into the personal store
  EXPECT_EQ(manager_status(), "Done.");
  const std::string imported = manager_list(0);
  EXPECT_EQ(imported.rfind("Alice|Test Mail CA|", 0), 0u) << imported;
  EXPECT_NE(imported.find("|alice@test.local|;"), std::string::npos) << imported;  // no key yet

  press_manager(tmrui::kManagerImportKey);  // alice.key beside it
  EXPECT_EQ(manager_status(), "Done.");
  EXPECT_NE(manager_list(0).find("|alice@test.local|Yes;"), std::string::npos) << manager_list(0);
  EXPECT_EQ(shoot_manager("manager_personal"), 1);

  // View: the three-tab view over the manager, telling of the key.
  select_row(0, 0);
  EXPECT_EQ(tmrui::run_on_ui(
                [] { return guitest::press_in(tmrui::kManagerDialog, tmrui::kManagerView); }),
            1);
  ASSERT_TRUE(guitest::wait_for_window(tmrui::kCertViewDialog));
  std::string key;
  tmrui::run_on_ui([&] {
    wxDialog *view = find_window(tmrui::kCertViewDialog);
    key = label(view, tmrui::kCertViewKey);
    return screenshot(view, "manager_view");
  });
  EXPECT_EQ(key, "You have a private key that corresponds to this certificate.");
  EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(tmrui::kCertViewDialog, wxID_OK); }), 1);
  std::this_thread::sleep_for(300ms);

  const std::string thumbprint =
      zv::capi::Certificate::decode(Pki::get().pem("alice").data(), Pki::get().pem("alice").size())
          .thumbprint();
  struct stat st {};
  ASSERT_EQ(::stat((store.dir() + "/CurrentUser/MY/" + thumbprint + ".key").c_str(), &st), 0);
  select_row(0, 0);
  press_manager(tmrui::kManagerRemove);
  ASSERT_EQ(script.questions.size(), 1u);
  EXPECT_EQ(script.questions[0], "Remove the certificate \"Alice\" from this store?");
  EXPECT_EQ(manager_list(0), "");
  EXPECT_NE(::stat((store.dir() + "/CurrentUser/MY/" + thumbprint + ".key").c_str(), &st), 0);
  EXPECT_NE(::stat((store.dir() + "/CurrentUser/MY/" + thumbprint + ".cer").c_str(), &st), 0);
  EXPECT_EQ(shoot_manager("manager_removed"), 1);

  EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(tmrui::kManagerDialog, wxID_CANCEL); }),
            1);
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(closed.get(), nullptr);
  tmrui::run_on_ui([] {
    tmrui::set_manager_prompts({});
    return 0;
  });
}

// Button 1000 of the start report opens the manager over the report.
TEST_F(CertWindows, StartReportButtonOpensTheManager) {
  auto report =
      std::async(std::launch::async, [] { return TMR_UIShowInit(nullptr, nullptr, nullptr, 4); });
  ASSERT_TRUE(guitest::wait_for_window(1001));
  EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(1001, tmrui::kInitManagerButton); }), 1);
  ASSERT_TRUE(guitest::wait_for_window(tmrui::kManagerDialog));
  EXPECT_EQ(shoot_manager("init_manager"), 1);
  EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(tmrui::kManagerDialog, wxID_CANCEL); }),
            1);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(1001, wxID_OK); }), 1);
  ASSERT_EQ(report.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(report.get(), TMRUI_IDOK);
}

}  // namespace
