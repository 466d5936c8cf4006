// The certificate view (three tabs) for GOST certificates of the test PKI, and the
// certificate manager: importing a GOST certificate and its key, listing, viewing, removing.
// Screenshots go to <build>/ui_gui_shots/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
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
  // Leading spaces in an item are kept, so the indentation of the certification path is compared
  // too: a root and its issuing CA come out as "Test Root|Valid;    Test Mail CA|Valid;".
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
    // Turning the page and taking its picture are two separate UI calls. The pause between them
    // happens on the test thread, which leaves the UI thread free to handle the paint; a sleep
    // inside the call would hold the painting up.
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

// Turns the fixture's PEM text into the certificate's encoded bytes, the form in which the test
// hands it, with its length, to cert_viewer.
std::vector<uint8_t> der_of(const std::string &name) {
  const std::vector<uint8_t> pem = Pki::get().pem(name);
  return zv::capi::Certificate::decode(pem.data(), pem.size()).encoded();
}

// Shared ground for the window tests: the UI runs on its own thread, so a test starts the blocking
// call with std::async, drives the windows through run_on_ui, and then waits for the call to
// return.
class CertWindows : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. The display is checked before the UI is
  // asked for, so a run without one ends with the hint about xvfb-run.
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    Pki::get();
    ASSERT_TRUE(tmrui::ui_available());
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
  }
  // The view test switches LC_ALL to Russian for one case, and an ASSERT can leave it in the
  // middle of its loop. Resetting the variable here keeps that language out of the next test in
  // the same process.
  void TearDown() override { ::setenv("LC_ALL", "en_US.UTF-8", 1); }
};

// One certificate, the language it is viewed in, and the texts expected in the window, written in
// the joined form that label() and list_text() produce.
struct ViewCase {
  const char *cert;
  const char *language;
  const char *tabs;
  const char *status;
  const char *general;  // issued to | issued by | e-mail
  // Compared whole, so the number of levels, their order, their indentation and the status of each
  // one must match.
  const char *path;     // the path list
  // Looked for as a part of the whole list text. With the closing ';' the value must end there;
  // without it, as in the row for "rogue", more text may follow.
  const char *field;    // a row the Details list holds
};

// The cases cover a valid, an expired, a revoked and an untrusted certificate. Path rows are
// indented by four spaces a level: 0 for the root, 4 for the CA, 8 for the leaf. Each level has
// its own status, so for "exp" the root and the CA stay Valid and only the leaf is Expired, while
// for "rogue" both levels are Untrusted.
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
    // The lambda below uses these bytes by reference from another thread. They are declared before
    // the future, so they are destroyed after it, and the destructor of a std::async future waits
    // for its thread.
    const std::vector<uint8_t> der = der_of(c.cert);
    // The viewer is expected to return only once its window is closed, so it runs on a second
    // thread while this one finds the window, reads it and presses OK. LC_ALL is set before this
    // point because the window's texts are checked in that language.
    auto answer = std::async(std::launch::async, [&] {
      return tmrui::cert_viewer(CCA_VIEW_CERT, der.data(), static_cast<DWORD>(der.size()), nullptr);
    });
    ASSERT_TRUE(guitest::wait_for_window(tmrui::kCertViewDialog));
    std::string tabs, status, general, path, path_status, fields, key;
    int shots = 0;
    // The labels and lists are copied into local strings in a single UI call; the checks then run
    // on the test thread without touching the window.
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
    // Selecting the row and reading the box are separate calls with a pause between them, so that
    // the UI thread can handle the selection and fill the box before it is read.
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
    // Splits "name=value" at the first '=', so a value may hold further '=' signs, and rebuilds it
    // as "name|value;", the form list_text() gives a row. Finding it in the list means that the
    // box and the list item carry the same text, even if the column draws only part of it.
    EXPECT_NE(fields.find(whole.substr(0, whole.find('=')) + "|" +
                          whole.substr(whole.find('=') + 1) + ";"),
              std::string::npos)
        << whole;
    // The length includes the field name and the '='. It makes sure that the chosen row has a long
    // value, without which the comparison above would say little about cut text.
    EXPECT_GT(whole.size(), 30u) << whole;
    shots = shoot_tabs(std::string("cert_view_") + c.cert);
    EXPECT_EQ(tabs, c.tabs);
    EXPECT_EQ(status, c.status);
    // The path tab repeats the verdict of the General tab, so one expected sentence serves both.
    EXPECT_EQ(path_status, c.status);
    EXPECT_EQ(general, c.general);
    EXPECT_EQ(path, c.path);
    EXPECT_NE(fields.find(c.field), std::string::npos) << fields;
    // The expected sentence is English, so the Russian case skips it. The viewer was given a
    // certificate alone here; the manager test below covers one with a key.
    if (std::string(c.language) == "en_US.UTF-8") {
      EXPECT_EQ(key, "There is no private key for this certificate.");
    }
    EXPECT_EQ(shots, 3);
    EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(tmrui::kCertViewDialog, wxID_OK); }),
              1);
    // The bounded wait reports a viewer that has not returned after OK before get() would block on
    // it.
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 0);
  }
}

// The scripted answers of the manager's questions.
struct Script {
  // Used from the front, one for each time a file is asked for, so the order must follow the order
  // of the button presses in the test.
  std::deque<std::string> files;
  std::vector<std::string> questions;
};

// The scripted files, one per question, then none (cancelled).
std::string next_file(Script *script) {
  if (script->files.empty()) return std::string();
  // Copied before the pop, because pop_front destroys the element that front() refers to.
  std::string next = script->files.front();
  script->files.pop_front();
  return next;
}

// The prompts are replaced on the UI thread. Passing {} puts empty callbacks in place of the
// scripted ones, which the tests do at their end.
void set_prompts(const tmrui::ManagerPrompts &p) {
  tmrui::run_on_ui([&] {
    tmrui::set_manager_prompts(p);
    return 0;
  });
}

// The callbacks keep the raw pointer, so the script has to be alive whenever the manager asks a
// question.
void script_prompts(Script *script) {
  tmrui::ManagerPrompts p;
  p.choose_file = [script](const std::string &, const std::string &) { return next_file(script); };
  // Keeps the question so that the test can compare its wording, and answers yes at once, so a
  // removal goes ahead without a window.
  p.confirm = [script](const std::string &question) {
    script->questions.push_back(question);
    return true;
  };
  set_prompts(p);
}

// Presses a manager button, then waits for its work to be done on the UI thread.
void press_manager(int button) {
  EXPECT_EQ(tmrui::run_on_ui([&] { return guitest::press_in(tmrui::kManagerDialog, button); }), 1);
  // Gives the press time to reach its handler. The empty call after it can return only when the UI
  // thread is free to run it, so a handler that is still busy is waited out. Buttons that open a
  // further window are pressed through press_in and followed by wait_for_window instead.
  std::this_thread::sleep_for(300ms);
  tmrui::run_on_ui([] { return 0; });
}

// The lists have consecutive ids, one per tab, so a tab can be read without being in front. The
// tests use 0 for the personal store, 1 for other people's certificates and 3 for the trusted
// roots.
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

// Brings the tab forward before selecting the row, because the View or Remove press that follows
// is meant for the selected row of that tab.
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
  // The store and the script are declared before the future below. Locals are destroyed in reverse
  // order and a std::async future waits in its destructor, so both outlive the manager's thread.
  zdms_test::PrivateStore store;
  Script script;
  // Import takes the first file and Import Key the second. View and Remove need none.
  script.files = {Pki::get().pem_path("alice"), Pki::get().dir() + "/pki/alice.key"};
  script_prompts(&script);
  auto closed = std::async(std::launch::async, [] { return TMR_UIShowManager(); });
  ASSERT_TRUE(guitest::wait_for_window(tmrui::kManagerDialog));
  // The starting state: nothing in the personal store, while Alice is already listed under tab 1
  // and the test root under tab 3. Finding Alice in tab 0 later is therefore the work of the
  // import.
  EXPECT_EQ(manager_list(0), "");
  const std::string others = manager_list(1);
  EXPECT_NE(others.find("Alice|Test Mail CA|"), std::string::npos) << others;
  EXPECT_EQ(manager_list(3).rfind("Test Root|Test Root|", 0), 0u) << manager_list(3);

  press_manager(tmrui::kManagerImport);  // alice.pem into the personal store
  EXPECT_EQ(manager_status(), "Done.");
  const std::string imported = manager_list(0);
  EXPECT_EQ(imported.rfind("Alice|Test Mail CA|", 0), 0u) << imported;
  // The last column tells of the key. It is empty here, so the row ends in "|;", and it turns into
  // "|Yes;" once the key has been imported.
  EXPECT_NE(imported.find("|alice@test.local|;"), std::string::npos) << imported;  // no key yet

  press_manager(tmrui::kManagerImportKey);  // alice.key beside it
  EXPECT_EQ(manager_status(), "Done.");
  EXPECT_NE(manager_list(0).find("|alice@test.local|Yes;"), std::string::npos) << manager_list(0);
  EXPECT_EQ(shoot_manager("manager_personal"), 1);

  // View: the three-tab view over the manager, telling of the key.
  select_row(0, 0);
  // Pressed directly, because this button opens a window that stays up until the test closes it.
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

  // The PEM is fetched once for its address and once for its length, so both calls must give the
  // same bytes; a temporary would live until the end of the whole expression. The thumbprint is
  // the base name of the stored files.
  const std::string thumbprint =
      zv::capi::Certificate::decode(Pki::get().pem("alice").data(), Pki::get().pem("alice").size())
          .thumbprint();
  struct stat st {};
  // Proves that the path is right while the key is still stored. Without it, the same check after
  // the removal would also pass for a wrongly built name.
  ASSERT_EQ(::stat((store.dir() + "/CurrentUser/MY/" + thumbprint + ".key").c_str(), &st), 0);
  select_row(0, 0);
  press_manager(tmrui::kManagerRemove);
  // Must hold before questions[0] is read. A count of one also shows that neither import asked for
  // confirmation.
  ASSERT_EQ(script.questions.size(), 1u);
  EXPECT_EQ(script.questions[0], "Remove the certificate \"Alice\" from this store?");
  EXPECT_EQ(manager_list(0), "");
  // Removing the certificate takes its key file along, so neither the .key nor the .cer remains
  // under that thumbprint.
  EXPECT_NE(::stat((store.dir() + "/CurrentUser/MY/" + thumbprint + ".key").c_str(), &st), 0);
  EXPECT_NE(::stat((store.dir() + "/CurrentUser/MY/" + thumbprint + ".cer").c_str(), &st), 0);
  EXPECT_EQ(shoot_manager("manager_removed"), 1);

  EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(tmrui::kManagerDialog, wxID_CANCEL); }),
            1);
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(closed.get(), nullptr);
  // Done only after the manager has returned, so no question of this run can meet the emptied
  // prompts.
  set_prompts({});
}

// Only the file choice is scripted; every other question is the real window.
void script_files_only(Script *script) {
  tmrui::ManagerPrompts p;
  p.choose_file = [script](const std::string &, const std::string &) { return next_file(script); };
  set_prompts(p);
}

// The first text box inside a window (the passphrase field).
wxTextCtrl *first_text_box(wxWindow *w) {
  // Searches depth first: a child is tested itself, then its own children, before the next
  // sibling. A box nested in a panel is therefore found too, and the result is null when there is
  // none.
  for (wxWindow *child : w->GetChildren()) {
    if (auto *text = dynamic_cast<wxTextCtrl *>(child)) return text;
    if (wxTextCtrl *inner = first_text_box(child)) return inner;
  }
  return nullptr;
}

// Builds <store>/CurrentUser/<folder>/<thumbprint><suffix>. Key files also carry the thumbprint of
// their certificate, which is why the certificate's name is enough to find them.
std::string store_file(const zdms_test::PrivateStore &store, const std::string &folder,
                       const std::string &name, const char *suffix) {
  return store.dir() + "/CurrentUser/" + folder + "/" +
         zv::capi::Certificate::decode(Pki::get().pem(name).data(), Pki::get().pem(name).size())
             .thumbprint() +
         suffix;
}

// False for whatever makes stat fail, not only for a missing file.
bool exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Adding to Trusted Root is a trust decision: the window shows the subject and the thumbprint,
// No (the default) adds nothing, Yes adds it. A file name that the system's path text cannot
// hold is named as such in the status line.
TEST_F(CertWindows, TrustedRootIsAddedOnlyAfterTheUserSaysYes) {
  zdms_test::PrivateStore store;
  Script script;
  const std::string rogue_root = Pki::get().pem_path("rogueroot");
  // The same root is chosen twice, once for the No round and once for the Yes round. The third
  // name is left for the last import, where only the message about the name and not a certificate
  // is expected.
  script.files = {rogue_root, rogue_root, Pki::get().dir() + "/pki/\xE8\xAF\x81\xE4\xB9\xA6.pem"};
  script_files_only(&script);  // the trust question is the real window
  auto closed = std::async(std::launch::async, [] { return TMR_UIShowManager(); });
  ASSERT_TRUE(guitest::wait_for_window(tmrui::kManagerDialog));
  constexpr int kRootTab = 3;
  // The root tab is brought forward before Import is pressed, because the certificate is expected
  // to go to the store of the tab in front.
  tmrui::run_on_ui([] {
    dynamic_cast<wxNotebook *>(find_window(tmrui::kManagerDialog)->FindWindow(tmrui::kManagerTabs))
        ->SetSelection(kRootTab);
    return 0;
  });
  const std::string thumbprint = zv::capi::Certificate::decode(Pki::get().pem("rogueroot").data(),
                                                               Pki::get().pem("rogueroot").size())
                                     .thumbprint();
  // The window shows the thumbprint in pairs, so "AB12CD" is expected as "AB 12 CD". The file name
  // below uses it without spaces.
  std::string spaced;
  for (size_t i = 0; i < thumbprint.size(); i += 2)
    spaced += (i ? " " : "") + thumbprint.substr(i, 2);
  const std::string added = store_file(store, "Root", "rogueroot", ".cer");
  // No has to come first: after a Yes the root would be in the store, and the checks that it is
  // absent would fail.
  for (const int answer : {wxID_NO, wxID_YES}) {
    SCOPED_TRACE(answer == wxID_YES ? "yes" : "no");
    EXPECT_EQ(tmrui::run_on_ui(
                  [] { return guitest::press_in(tmrui::kManagerDialog, tmrui::kManagerImport); }),
              1);
    ASSERT_TRUE(guitest::wait_for_window(tmrui::kManagerTrustDialog));
    std::string subject, shown_thumbprint;
    int default_no = 0;
    tmrui::run_on_ui([&] {
      wxDialog *d = find_window(tmrui::kManagerTrustDialog);
      subject = label(d, tmrui::kManagerTrustSubject);
      shown_thumbprint = label(d, tmrui::kManagerTrustThumbprint);
      auto *no = dynamic_cast<wxButton *>(d->FindWindow(wxID_NO));
      // The null test matters: with no such button and no default item, comparing the two pointers
      // alone would count as a match.
      default_no = no != nullptr && d->GetDefaultItem() == no ? 1 : 0;
      return screenshot(d, answer == wxID_YES ? "manager_trust_yes" : "manager_trust_no");
    });
    EXPECT_EQ(subject, "CN = Rogue Root, O = Elsewhere");
    EXPECT_EQ(shown_thumbprint, spaced);
    EXPECT_EQ(default_no, 1);
    EXPECT_FALSE(exists(added));  // nothing written before the answer
    EXPECT_EQ(
        tmrui::run_on_ui([&] { return guitest::press_in(tmrui::kManagerTrustDialog, answer); }), 1);
    // Leaves time for the window to close and the import to finish, then waits with an empty call
    // until the UI thread is free, as press_manager does.
    std::this_thread::sleep_for(500ms);
    tmrui::run_on_ui([] { return 0; });
    const std::string roots = manager_list(kRootTab);
    if (answer == wxID_NO) {
      EXPECT_EQ(manager_status(), "Not added.");
      EXPECT_EQ(roots.find("Rogue Root|"), std::string::npos) << roots;
      EXPECT_FALSE(exists(added));
    } else {
      EXPECT_EQ(manager_status(), "Done.");
      EXPECT_NE(roots.find("Rogue Root|Rogue Root|"), std::string::npos) << roots;
      EXPECT_TRUE(exists(added));
    }
  }

  // A name with Chinese letters: said so, nothing imported.
  press_manager(tmrui::kManagerImport);
  // Only the beginning of the status is compared, so more text may follow the sentence.
  EXPECT_EQ(manager_status().rfind("The file name has characters that file names here cannot "
                                   "hold (windows-1251 only).",
                                   0),
            0u)
      << manager_status();

  EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(tmrui::kManagerDialog, wxID_CANCEL); }),
            1);
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  set_prompts({});
}

// An encrypted key file (PKCS#8 PEM, and PKCS#12) asks for its passphrase in a window: a
// wrong one is said so and stores nothing; the right one stores the file beside the
// certificate.
TEST_F(CertWindows, KeyPassphraseIsAskedInAWindow) {
  // A writable array is needed, because mkdtemp replaces the X characters in place. The name is
  // copied only after that.
  char tmpl[] = "/tmp/zv_keys_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string key = Pki::get().dir() + "/pki/alice.key";
  // The same private key is locked in two kinds of file with one passphrase. A failed openssl
  // command ends the test here, before a window is asked to open a file that was not made.
  ASSERT_EQ(Pki::get().shell("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:s3cret -in " +
                             key + " -out " + dir + "/alice_locked.key"),
            0);
  ASSERT_EQ(Pki::get().shell("openssl pkcs12 -export -in " + Pki::get().pem_path("alice") +
                             " -inkey " + key +
                             " -passout pass:s3cret -keypbe aes-256-cbc -certpbe aes-256-cbc "
                             "-macalg sha256 -out " +
                             dir + "/alice.p12 >/dev/null 2>&1"),
            0);
  struct Case {
    // The suffix is that of the stored copy, which is named after the thumbprint and not after the
    // chosen file: alice_locked.key ends up as <thumbprint>.key.
    const char *file, *suffix;
    bool certificate_first;  // a PKCS#12 file brings its certificate itself
  } cases[] = {{"alice_locked.key", ".key", true}, {"alice.p12", ".p12", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // A new store for each case. Otherwise the PKCS#12 case would find the certificate left by the
    // first one and could not show that the file brings its own.
    zdms_test::PrivateStore store;
    Script script;
    if (c.certificate_first) script.files.push_back(Pki::get().pem_path("alice"));
    // Queued twice because each press of Import Key asks for the file again, once per passphrase.
    // The first case thus has three files in its queue and the second two.
    script.files.push_back(dir + "/" + c.file);
    script.files.push_back(dir + "/" + c.file);
    script_files_only(&script);  // the passphrase is asked by the real window
    auto closed = std::async(std::launch::async, [] { return TMR_UIShowManager(); });
    ASSERT_TRUE(guitest::wait_for_window(tmrui::kManagerDialog));
    if (c.certificate_first) press_manager(tmrui::kManagerImport);
    const std::string kept = store_file(store, "MY", "alice", c.suffix);
    // The wrong passphrase goes first, while the store holds no key file, so its absence
    // afterwards means something. The second round also shows that the import can be repeated
    // after a refusal.
    for (const char *passphrase : {"wrong", "s3cret"}) {
      SCOPED_TRACE(passphrase);
      EXPECT_EQ(tmrui::run_on_ui([] {
                  return guitest::press_in(tmrui::kManagerDialog, tmrui::kManagerImportKey);
                }),
                1);
      ASSERT_TRUE(guitest::wait_for_window(tmrui::kManagerPassphraseDialog));
      std::string prompt;
      tmrui::run_on_ui([&] {
        wxDialog *d = find_window(tmrui::kManagerPassphraseDialog);
        wxTextCtrl *box = first_text_box(d);
        // Leaves prompt empty, so the check for "hidden" below fails instead of a null pointer
        // being used.
        if (box == nullptr) return 0;
        prompt = box->HasFlag(wxTE_PASSWORD) ? "hidden" : "shown";
        box->SetValue(passphrase);
        screenshot(d, std::string("manager_passphrase") + c.suffix);
        return guitest::press_in(tmrui::kManagerPassphraseDialog, wxID_OK);
      });
      EXPECT_EQ(prompt, "hidden");  // the typed passphrase is not shown
      std::this_thread::sleep_for(500ms);
      tmrui::run_on_ui([] { return 0; });
      if (std::string(passphrase) == "wrong") {
        EXPECT_EQ(manager_status(), "The passphrase does not open the key.");
        EXPECT_FALSE(exists(kept));
      } else {
        EXPECT_EQ(manager_status(), "Done.");
        // For the PKCS#12 case this row also proves that the certificate came out of the file, as
        // none was imported before it.
        EXPECT_NE(manager_list(0).find("|alice@test.local|Yes;"), std::string::npos)
            << manager_list(0);
        EXPECT_TRUE(exists(kept));
      }
    }
    EXPECT_EQ(
        tmrui::run_on_ui([] { return guitest::press_in(tmrui::kManagerDialog, wxID_CANCEL); }), 1);
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  }
  set_prompts({});
  std::system(("rm -rf " + dir).c_str());
}

// Button 1000 of the start report opens the manager over the report.
TEST_F(CertWindows, StartReportButtonOpensTheManager) {
  // The report runs on its own thread until its OK is pressed; 1001 is the id under which its
  // window is found.
  auto report =
      std::async(std::launch::async, [] { return TMR_UIShowInit(nullptr, nullptr, nullptr, 4); });
  ASSERT_TRUE(guitest::wait_for_window(1001));
  EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(1001, tmrui::kInitManagerButton); }), 1);
  ASSERT_TRUE(guitest::wait_for_window(tmrui::kManagerDialog));
  EXPECT_EQ(shoot_manager("init_manager"), 1);
  EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(tmrui::kManagerDialog, wxID_CANCEL); }),
            1);
  // The manager lies over the report, so it is closed first and given time to go before the
  // report's own OK is pressed.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tmrui::run_on_ui([] { return guitest::press_in(1001, wxID_OK); }), 1);
  ASSERT_EQ(report.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(report.get(), TMRUI_IDOK);
}

}  // namespace
