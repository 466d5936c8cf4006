// The settings dialogs in real windows: opened through the library's entry points on the
// main thread, looked at and driven from a second thread through the toolkit's event queue.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "tmrconf.h"

// The password of TypedPasswordLeavesNoCopyInMemory, masked so that it is never whole in
// memory outside the prompt, and a watch on every block freed while the prompt runs.
constexpr char kPasswordMask = 0x5A;
// Each byte is a password character XORed with kPasswordMask. The array has no terminator and a
// zero entry is ordinary data, so its length comes from sizeof (24), never from strlen.
const char kMaskedPassword[] = {0x11, 0x22, 0x63, 0x2c, 0x0b, 0x68, 0x37, 0x00,
                                0x2a, 0x6d, 0x16, 0x2d, 0x6e, 0x08, 0x2e, 0x62,
                                0x18, 0x34, 0x69, 0x03, 0x32, 0x10, 0x6c, 0x3e};
// Both searches look for the last 16 of the 24 characters, so a block whose beginning was
// overwritten still matches. It must not exceed the size of kMaskedPassword, or the index in
// password_tail would wrap below zero.
constexpr size_t kTail = 16;  // freed blocks lose their first bytes to the allocator
// Constant-initialised, so free() can read it even when called before the constructors of static
// objects have run. It is atomic because blocks are freed on several threads.
std::atomic<bool> g_watch_frees{false};
// Counts blocks, not copies: a block holding both the byte and the wide form adds one.
std::atomic<int> g_freed_with_password{0};

// The password's last characters as bytes and as the toolkit's wide characters.
void password_tail(char bytes[kTail], wchar_t wide[kTail]) {
  // With 24 characters and a tail of 16, i = 0 reads index 8 and i = 15 reads index 23, the last
  // one.
  for (size_t i = 0; i < kTail; ++i) {
    bytes[i] = char(kMaskedPassword[sizeof kMaskedPassword - kTail + i] ^ kPasswordMask);
    // wchar_t is four bytes on Linux, so the wide pattern is 64 bytes long and the byte pattern
    // does not occur in it. Both forms need a search of their own.
    wide[i] = wchar_t(bytes[i]);
  }
}

// The C library's own release function, declared by hand so that the replacement below can forward
// to it directly. Looking it up with dlsym could allocate and free, and so re-enter the
// replacement.
extern "C" void __libc_free(void *);

// Every free of the process passes here: while watched, a block that still holds the
// password is counted.
extern "C" void free(void *block) {
  // Relaxed order is enough because the flag only switches the search on and publishes no other
  // data. Null has nothing to search and goes straight on to the real release, which accepts it.
  if (block != nullptr && g_watch_frees.load(std::memory_order_relaxed)) {
    // The pattern is rebuilt on the stack for every watched block and not kept in a static, which
    // would itself be a lasting unmasked copy. Nothing here may use the heap: a temporary freed
    // inside free() would call it again.
    char bytes[kTail];
    wchar_t wide[kTail];
    password_tail(bytes, wide);
    // The usable size can be larger than what was asked for, so leftovers in the slack at the end
    // of the block are searched too.
    const size_t n = malloc_usable_size(block);
    if (memmem(block, n, bytes, sizeof bytes) != nullptr ||
        memmem(block, n, wide, sizeof wide) != nullptr)
      ++g_freed_with_password;
    // A plain memset on arrays about to go out of scope may be optimised away; explicit_bzero may
    // not.
    explicit_bzero(bytes, sizeof bytes);
    explicit_bzero(wide, sizeof wide);
  }
  // The search has to come first: after this call the block belongs to the allocator and may be
  // reused by another thread.
  __libc_free(block);
}

namespace {

using namespace std::chrono_literals;

// Below the build directory, which the build passes in as a macro. screenshot() creates the folder
// when it is first needed.
const std::string kShots = std::string(ZV_BINARY_DIR) + "/config_gui_shots";
// Window ids, the only handle the tests have on the dialogs: 102 and 169 are the dialogs
// themselves, the others are controls inside them.
constexpr int kMainDialog = 102, kPassDialog = 169, kPassEdit = 1160, kTree = 1000, kApply = 1001;
// The two dialogs opened from the accounts page, by its buttons 1201 and 1246.
constexpr int kAddProfile = 174, kAddSmtp = 171;
// OK and Cancel of the main dialog and of the password prompt.
constexpr int kOk = 1, kCancel = 2;

// Loads the library at run time and reaches it by exported names alone, as a host program would.
// The handle is never closed, so the function pointers stay valid until the process ends. A failed
// load leaves them null, which SetUp turns into a test failure.
struct Library {
  Library() {
    // RTLD_NOW resolves every function symbol here, so a missing one fails the load instead of
    // stopping a dialog halfway. RTLD_LOCAL keeps the library's symbols from serving other
    // libraries' lookups.
    handle = dlopen(TMRCONF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    full = reinterpret_cast<TMRCONF_TamrelConfigFn>(dlsym(handle, "TamrelConfig"));
    menu = reinterpret_cast<TMRCONF_TamrelConfigFn>(dlsym(handle, "TamrelConfigMenu"));
    log = reinterpret_cast<TMRCONF_LogConfigFn>(dlsym(handle, "LogConfig"));
  }
  void *handle = nullptr;
  TMRCONF_TamrelConfigFn full = nullptr, menu = nullptr;
  TMRCONF_LogConfigFn log = nullptr;
};

// Loaded on the first call, which SetUp makes, and shared by all tests after that.
Library &lib() {
  static Library l;
  return l;
}

// Runs work on the dialog's thread and returns its answer.
int on_ui(const std::function<int()> &work) {
  // Shared ownership lets the queued call still set the promise after a time-out has made this
  // function return; a promise on this stack frame would be gone by then.
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> result = answer->get_future();
  // The call is queued and also runs inside the nested event loop of a modal dialog. This function
  // must not be used on the dialog's own thread: it would block the very loop that has to deliver
  // the answer.
  wxTheApp->CallAfter([answer, work] { answer->set_value(work()); });
  // A stuck event loop gives a value that no caller expects as an answer, so the waiting driver
  // goes on instead of hanging.
  if (result.wait_for(10s) != std::future_status::ready) return -999;
  return result.get();
}

// Gives the first shown dialog with this id, or any shown dialog when id is negative. The
// toolkit's window list has no lock, so this and the other find functions belong on the dialog's
// thread, inside on_ui.
wxDialog *find_dialog(int id) {
  for (wxWindow *w : wxTopLevelWindows) {
    auto *d = dynamic_cast<wxDialog *>(w);
    // A closed dialog can stay on the list until the toolkit destroys it. Without the two state
    // checks a test could find one that has already ended.
    if (d != nullptr && d->IsShown() && !d->IsBeingDeleted() && (id < 0 || d->GetId() == id))
      return d;
  }
  return nullptr;
}

// The modal box shown over the main dialog (a message box), or null.
wxDialog *find_box() {
  // Recognised by elimination: any modal dialog that is neither the main one nor the password
  // prompt. One of the accounts page's own dialogs would match as well, so messages over those are
  // looked up by their parent in find_message_over.
  for (wxWindow *w : wxTopLevelWindows) {
    auto *d = dynamic_cast<wxDialog *>(w);
    if (d != nullptr && d->IsShown() && d->IsModal() && d->GetId() != kMainDialog &&
        d->GetId() != kPassDialog)
      return d;
  }
  return nullptr;
}

// Evaluates the condition on the dialog's thread up to 100 times, 100 ms apart, so about ten
// seconds while that thread answers promptly. False means it never held.
bool wait_for(const std::function<bool()> &shown) {
  for (int i = 0; i < 100; ++i) {
    // The driver may start before the entry has created the application object, and on_ui
    // dereferences it, so the null test must stay in front.
    if (wxTheApp != nullptr && on_ui([&] { return shown() ? 1 : 0; }) == 1) {
      std::this_thread::sleep_for(600ms);  // mapped and painted
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool wait_for_dialog(int id) {
  return wait_for([id] { return find_dialog(id) != nullptr; });
}

// Sends only the notification and leaves the control's state alone, so callers set the new value
// first. The toolkit's SetValue on a box or radio button sends no such event itself.
void click(wxWindow *w, wxEventType type) {
  wxCommandEvent e(type, w->GetId());
  e.SetEventObject(w);
  // Handlers read a box's new state from the event, so it must agree with the control: 1 for
  // checked, 0 for cleared.
  if (auto *box = dynamic_cast<wxCheckBox *>(w)) e.SetInt(box->GetValue() ? 1 : 0);
  // Queued, not handled here: the handler runs after the current on_ui call has returned. A
  // handler that opens a modal dialog therefore does not hold up the driver.
  wxPostEvent(w, e);
}

// Accepts null, so the result of a find function can be passed straight in. A return of 1 means
// the click was queued, not that it has been handled; callers wait before looking at the effect.
int press(wxDialog *d, int id) {
  wxWindow *b = d != nullptr ? d->FindWindow(id) : nullptr;
  if (b == nullptr) return 0;
  click(b, wxEVT_BUTTON);
  return 1;
}

// Pages are told apart by window name, "page0" to "page8", and looked up below the main dialog
// only. Null means that the dialog is not showing or has no such page.
wxWindow *page(int index) {
  wxDialog *d = find_dialog(kMainDialog);
  return d != nullptr ? wxWindow::FindWindowByName(wxString::Format("page%d", index), d) : nullptr;
}

// Null when the page or the id is missing, and also when the control is of another class than T.
// With T = wxWindow any control qualifies, which suits checks of shown or enabled state.
template <typename T>
T *control(int page_index, int id) {
  wxWindow *p = page(page_index);
  return p != nullptr ? dynamic_cast<T *>(p->FindWindow(id)) : nullptr;
}

// The main dialog must be open: the lookup is dereferenced directly.
bool apply_enabled() {
  return on_ui([] { return find_dialog(kMainDialog)->FindWindow(kApply)->IsEnabled() ? 1 : 0; }) ==
         1;
}

// Types text into a control one key at a time, as the keyboard does.
void type(wxWindow *edit, const wxString &text) {
  // Iterates over whole characters, not UTF-8 bytes, so a Cyrillic letter makes one key event.
  for (wxUniChar c : text) {
    wxKeyEvent key(wxEVT_CHAR);
    key.m_uniChar = wchar_t(c.GetValue());
    // Only ASCII has a key code equal to its character: "p" gives 112, while "✓" (0x2713) gives
    // WXK_NONE and travels in m_uniChar alone.
    key.m_keyCode = c.GetValue() < 128 ? int(c.GetValue()) : WXK_NONE;
    key.SetEventObject(edit);
    key.SetId(edit->GetId());
    // Handled before the call returns. If a key makes the control open a message box, typing
    // stands still until that box is closed.
    edit->GetEventHandler()->ProcessEvent(key);
  }
}

int screenshot(wxDialog *d, const std::string &name) {
  // Registered once per process; wxImage takes ownership of the handler. Saving as PNG fails
  // without it.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  ::mkdir(kShots.c_str(), 0755);
  const wxSize size = d->GetSize();
  wxBitmap shot(size.x, size.y);
  {
    // The inner block ends the memory DC before the bitmap is saved, since a bitmap should not be
    // read while it is still selected into a DC.
    wxWindowDC window(d);
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, size.x, size.y, &window, 0, 0);
  }
  return shot.SaveFile(kShots + "/" + name + ".png", wxBITMAP_TYPE_PNG) ? 1 : 0;
}

// Selects the tree item with this text; 1 when there was one.
int select_page(const wxString &title) {
  auto *tree = dynamic_cast<wxTreeCtrl *>(find_dialog(kMainDialog)->FindWindow(kTree));
  // Depth-first, so an item at any level is found. Each level of the recursion needs its own
  // cookie, because the cookie holds the position among one parent's children.
  std::function<wxTreeItemId(wxTreeItemId)> find = [&](wxTreeItemId item) -> wxTreeItemId {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk();
         c = tree->GetNextChild(item, cookie)) {
      if (tree->GetItemText(c) == title) return c;
      if (wxTreeItemId deeper = find(c); deeper.IsOk()) return deeper;
    }
    return wxTreeItemId();
  };
  const wxTreeItemId item = find(tree->GetRootItem());
  if (!item.IsOk()) return 0;
  // Selecting from code sends the tree's selection event, so the dialog changes page as it does
  // for a mouse click.
  tree->SelectItem(item);
  return 1;
}

// The list is filled on the dialog's thread and read here only after on_ui has waited for that to
// finish.
std::vector<std::string> tree_titles() {
  std::vector<std::string> out;
  on_ui([&] {
    auto *tree = dynamic_cast<wxTreeCtrl *>(find_dialog(kMainDialog)->FindWindow(kTree));
    std::function<void(wxTreeItemId)> walk = [&](wxTreeItemId item) {
      wxTreeItemIdValue cookie;
      for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk();
           c = tree->GetNextChild(item, cookie)) {
        // A parent is added before its children, so the result is in the order seen on the screen,
        // the order of kTitles.
        out.push_back(tree->GetItemText(c).utf8_string());
        walk(c);
      }
    };
    walk(tree->GetRootItem());
    return 0;
  });
  return out;
}

// The position is also the page number: entry 6, "Протокол", belongs to "page6". The page loops
// rely on this, so a new title must go in at its page's index.
const std::vector<std::string> kTitles = {
    "Тамрел-DRQ",     "Учетные записи",           "Входящие сообщения", "Исходящие сообщения",
    "Архив вложений", "Подтверждения о проверке", "Протокол",           "Сертификаты",
    "Дополнительно"};

// Gives each test a settings directory of its own and runs a blocking library call beside the
// thread that drives its dialog. Settings are checked through the file on disk, not through the
// library.
class ConfigGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialogs are real windows and need an X display; without one the test stops here with a
    // hint instead of failing inside the toolkit.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    ASSERT_NE(lib().full, nullptr) << dlerror();
    char tmpl[] = "/tmp/zv_confgui_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Set before any entry point is called and before the driver thread exists, because changing
    // the environment while another thread reads it is a race. The second variable keeps data
    // files out of the user's own home.
    setenv("TMRDRQ_CONF", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  }
  // Also runs when SetUp failed. With dir_ still empty the command has no operand and removes
  // nothing.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // Reads the file anew on each call, so it can be used while the dialog is open to see what has
  // been saved so far. A missing file gives an empty string.
  std::string text() const {
    std::ifstream in(dir_ + "/tmrdrq.cfg");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
  // content is on disk before an entry point reads it.
  void write(const std::string &t) const { std::ofstream(dir_ + "/tmrdrq.cfg") << t; }
  bool has(const std::string &line) const {
    // Newlines on both sides make this a match of whole lines, the first and last included:
    // "DeleteFilePeriod|U=7" is not found in "DeleteFilePeriod|U=70".
    return ("\n" + text() + "\n").find("\n" + line + "\n") != std::string::npos;
  }

  // Runs the entry on this thread while driver runs on another.
  void run(const std::function<void()> &entry, const std::function<void()> &driver) {
    // The entry stays on the test's own thread because the toolkit wants its windows on the main
    // one. It returns only when its dialogs have ended, so each driver has to finish by closing
    // whatever it opened.
    auto driving = std::async(std::launch::async, driver);
    entry();
    ASSERT_EQ(driving.wait_for(30s), std::future_status::ready);
    // Passes on an exception thrown in the driver, which would otherwise be lost with the future.
    driving.get();
  }

  std::string dir_;
};

TEST_F(ConfigGui, FullDialogPagesApplyAndOk) {
  write(
      "[TmrSmime]\nSetup=0\nOutputMessageFlags|U=262144\n[Init]\nprofile=default\n"
      "root_dir=/home/user/.local/share/zoltaven/Root/\n[Profiles]\nnum=2\nprofile0=default\n"
      "profile_type0=SMTP\nprofile1=exchange\nprofile_type1=EX\n");
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        EXPECT_EQ(tree_titles(), kTitles);
        // One item at the top, "Тамрел-DRQ", expanded, with the other eight under it.
        auto tree = [] {
          // Looked up afresh on each use, and only from within on_ui.
          return dynamic_cast<wxTreeCtrl *>(find_dialog(kMainDialog)->FindWindow(kTree));
        };
        auto top = [tree] {
          wxTreeItemIdValue cookie;
          return tree()->GetFirstChild(tree()->GetRootItem(), cookie);
        };
        // The false argument counts direct children only; a recursive count would give 9 here, the
        // top item and its eight.
        EXPECT_EQ(
            on_ui([tree] { return int(tree()->GetChildrenCount(tree()->GetRootItem(), false)); }),
            1);
        EXPECT_EQ(on_ui([tree, top] { return int(tree()->GetChildrenCount(top(), false)); }), 8);
        EXPECT_EQ(on_ui([tree, top] { return tree()->IsExpanded(top()) ? 1 : 0; }), 1);
        EXPECT_FALSE(apply_enabled());
        for (int i = 0; i < 9; ++i) {
          EXPECT_EQ(on_ui([&] { return select_page(wxString::FromUTF8(kTitles[size_t(i)])); }), 1);
          std::this_thread::sleep_for(150ms);
          EXPECT_EQ(on_ui([&] { return page(i) != nullptr && page(i)->IsShown() ? 1 : 0; }), 1)
              << i;
        }
        on_ui([] { return select_page(wxString::FromUTF8("Входящие сообщения")); });
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(on_ui([] { return screenshot(find_dialog(kMainDialog), "settings_incoming"); }),
                  1);
        on_ui([] { return select_page(wxString::FromUTF8("Тамрел-DRQ")); });
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(on_ui([] { return screenshot(find_dialog(kMainDialog), "settings_dialog"); }), 1);

        // A box of the outgoing page: Apply enables, saving disables it again.
        on_ui([] {
          auto *box = control<wxCheckBox>(3, 1022);
          // SetValue changes the box silently; the click after it is what tells the dialog.
          box->SetValue(true);
          click(box, wxEVT_CHECKBOX);
          return 0;
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(apply_enabled());
        // Apply saves and leaves the dialog open, so both the button and the file can be checked
        // before going on.
        on_ui([] { return press(find_dialog(kMainDialog), kApply); });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(apply_enabled());
        // 262144 is 1 << 18 and the box stands for bit 0, so the saved value is 262144 + 1.
        // Rebuilding the flags from the boxes alone would have written 1.
        EXPECT_TRUE(has("OutputMessageFlags|U=262145")) << text();  // the bit of no box kept

        // OK with a change asks, Yes saves and ends.
        on_ui([] {
          // Unlike a check box, a text control sends its change event from SetValue, so no click
          // is needed.
          control<wxTextCtrl>(7, 1060)->SetValue("48");
          return 0;
        });
        on_ui([] { return press(find_dialog(kMainDialog), kOk); });
        ASSERT_TRUE(wait_for([] { return find_box() != nullptr; }));
        on_ui([] { return press(find_box(), wxID_YES); });
      });
  EXPECT_TRUE(has("TimeCheckCrl|U=48")) << text();
}

TEST_F(ConfigGui, CancelSavesNothing) {
  // Cancel and Esc end the dialog without a question; the close box asks, and No saves
  // nothing either.
  struct Way {
    const char *name;
    std::function<void(wxDialog *)> end;
    // Whether this way out is expected to bring up the save question.
    bool asks;
  };
  const Way ways[] = {
      {"Cancel button", [](wxDialog *d) { press(d, kCancel); }, false},
      {"Esc",
       [](wxDialog *d) {
         // The toolkit offers a key to the dialog as a char hook event before any control sees it,
         // and this is where Esc is handled.
         wxKeyEvent esc(wxEVT_CHAR_HOOK);
         esc.m_keyCode = WXK_ESCAPE;
         esc.SetEventObject(d);
         // The queue keeps a copy of the event, so the local object may go out of scope at once.
         d->GetEventHandler()->AddPendingEvent(esc);
       },
       false},
      {"close box", [](wxDialog *d) { d->Close(); }, true},
  };
  for (const Way &way : ways) {
    write("[TmrSmime]\nSetup=0\n");
    // Compared as a whole at the end, so even a rewrite that only changed the layout would count
    // as saving.
    const std::string before = text();
    // Set on the main thread and polled by the driver, which must stop querying windows once the
    // call has returned.
    std::atomic<bool> ended{false};
    run(
        [&ended] {
          lib().menu(nullptr, nullptr, nullptr, 0);
          ended = true;
        },
        [&] {
          ASSERT_TRUE(wait_for_dialog(kMainDialog));
          on_ui([] {
            // A pending change is needed: without one there would be nothing to ask about and
            // nothing to save by mistake.
            control<wxTextCtrl>(0, 1210)->SetValue("/elsewhere/");
            return 0;
          });
          std::this_thread::sleep_for(200ms);
          EXPECT_TRUE(apply_enabled());
          on_ui([&] {
            way.end(find_dialog(kMainDialog));
            return 0;
          });
          bool asked = false;
          // Polls for up to 50 rounds and stops early on either outcome. wait_for would not do,
          // since for two of the three ways the expected result is that no box appears.
          for (int i = 0; i < 50 && !ended && !asked; ++i) {
            asked = on_ui([] { return find_box() != nullptr ? 1 : 0; }) == 1;
            if (asked) on_ui([] { return press(find_box(), wxID_NO); });
            std::this_thread::sleep_for(100ms);
          }
          // Gives the call up to five more seconds to return after the answer, so a slow close is
          // not taken for a dialog that stayed open.
          for (int i = 0; i < 50 && !ended; ++i) std::this_thread::sleep_for(100ms);
          EXPECT_TRUE(ended) << way.name;
          EXPECT_EQ(asked, way.asks) << way.name;
        });
    EXPECT_EQ(text(), before) << way.name;
  }
}

TEST_F(ConfigGui, LogPageAloneWithoutPassword) {
  // A password is set: the full dialog would ask, the log page does not.
  write(
      "[TmrSmime]\nSetup=0\nHash|B="
      "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n");
  run([] { lib().log(nullptr); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        EXPECT_EQ(tree_titles(), std::vector<std::string>{"Протокол"});
        // The page keeps its number 6 although it is the only one, so control() works with the
        // same page numbers as in the full dialog.
        EXPECT_EQ(on_ui([] { return page(6) != nullptr && page(6)->IsShown() ? 1 : 0; }), 1);
        // The other pages are not merely hidden: their windows do not exist.
        EXPECT_EQ(on_ui([] { return page(0) == nullptr && page(2) == nullptr ? 1 : 0; }), 1);
        EXPECT_EQ(on_ui([] { return screenshot(find_dialog(kMainDialog), "settings_log_alone"); }),
                  1);
        on_ui([] {
          control<wxTextCtrl>(6, 1032)->SetValue("7");
          return 0;
        });
        on_ui([] { return press(find_dialog(kMainDialog), kOk); });
        ASSERT_TRUE(wait_for([] { return find_box() != nullptr; }));
        on_ui([] { return press(find_box(), wxID_YES); });
      });
  EXPECT_TRUE(has("DeleteFilePeriod|U=7")) << text();
}

TEST_F(ConfigGui, PasswordPromptOpensTheDialogUnlocked) {
  // No Hash entry, so the first call opens the dialog without asking.
  write("[TmrSmime]\nSetup=0\n");
  // Set the password through the root page's lock box.
  auto type_password = [](const char *password) {
    ASSERT_TRUE(wait_for_dialog(kPassDialog));
    on_ui([password] {
      wxDialog *d = find_dialog(kPassDialog);
      type(d->FindWindow(kPassEdit), wxString::FromUTF8(password));
      return press(d, kOk);
    });
    std::this_thread::sleep_for(700ms);  // this prompt ends; the next one may be the same id
  };
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        on_ui([] {
          auto *lock = control<wxCheckBox>(0, 1158);
          lock->SetValue(true);
          // The queued click opens the password prompt once this on_ui call is over, so the driver
          // is free to fill it in.
          click(lock, wxEVT_CHECKBOX);
          return 0;
        });
        // The prompt comes up twice before the box stays checked, and both entries have to agree.
        type_password("пароль");
        type_password("пароль");
        EXPECT_EQ(on_ui([] { return control<wxCheckBox>(0, 1158)->GetValue() ? 1 : 0; }), 1);
        // Cancel is used on purpose. The Hash line expected afterwards shows that the password is
        // stored when it is set and does not wait for Apply or OK.
        on_ui([] { return press(find_dialog(kMainDialog), kCancel); });
      });
  EXPECT_NE(text().find("Hash|B="), std::string::npos) << text();

  // The next call asks once; the right password opens the dialog with the box checked.
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        type_password("пароль");
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        EXPECT_EQ(on_ui([] { return control<wxCheckBox>(0, 1158)->GetValue() ? 1 : 0; }), 1);
        on_ui([] { return press(find_dialog(kMainDialog), kCancel); });
      });
  // A character windows-1251 lacks is refused as it is typed (no "?" stands in for it);
  // Cancel then ends the call without the dialog.
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kPassDialog));
        on_ui([] {
          wxDialog *d = find_dialog(kPassDialog);
          // The refused character opens a message box from within type(), which returns only after
          // the box is closed. Deferring the typing lets on_ui answer at once, so the driver can
          // go and close it.
          d->CallAfter([d] { type(d->FindWindow(kPassEdit), wxString::FromUTF8("пароль✓")); });
          return 1;
        });
        ASSERT_TRUE(wait_for([] { return find_box() != nullptr; }));
        on_ui([] { return press(find_box(), wxID_OK); });
        std::this_thread::sleep_for(500ms);
        // Refusing the character closes only the message; the prompt is still open for another
        // try.
        EXPECT_EQ(on_ui([] { return find_dialog(kPassDialog) != nullptr ? 1 : 0; }), 1);
        on_ui([] { return press(find_dialog(kPassDialog), kCancel); });
      });
  // A wrong one shows the message and no dialog.
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        type_password("parol");
        ASSERT_TRUE(wait_for([] { return find_box() != nullptr; }));
        // Checked while the message is still up, so the main dialog has not been opened behind it
        // either.
        EXPECT_EQ(on_ui([] { return find_dialog(kMainDialog) == nullptr ? 1 : 0; }), 1);
        on_ui([] { return press(find_box(), wxID_OK); });
      });
}

// Whether writable memory of the process, other than the calling thread's stack, holds
// these bytes. Runs on the dialog's thread, whose stack keeps the needle out of the search.
bool memory_holds(const char *needle, size_t n) {
  std::ifstream maps("/proc/self/maps");
  // Reading through the kernel turns a bad address into a failed pread; following a pointer into
  // such a region would crash the test.
  const int mem = ::open("/proc/self/mem", O_RDONLY);
  // Unable to look counts as found, so the test fails instead of passing without a search.
  if (mem < 0) return true;
  std::string line;
  std::vector<char> chunk(1 << 20);
  bool found = false;
  while (!found && std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    // Each line starts like "lo-hi rw-p", the addresses in hexadecimal. Four permission letters
    // and the terminator fill perms exactly.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    // A region that cannot be written cannot have received a copy. The "[v" names are areas the
    // kernel provides, such as [vdso] and [vvar].
    if (perms[0] != 'r' || perms[1] != 'w' || line.find("[stack]") != std::string::npos ||
        line.find("[v") != std::string::npos)
      continue;
    // Windows overlap by n bytes, so a match lying across a boundary is whole in the next one: for
    // n = 16 the step is 1048576 - 16 = 1048560. The needle must be shorter than the buffer, or
    // the step would not advance.
    for (unsigned long at = lo; !found && at < hi; at += chunk.size() - n) {
      const ssize_t got =
          ::pread(mem, chunk.data(), std::min<unsigned long>(chunk.size(), hi - at), off_t(at));
      // A region that cannot be read, or has gone since the list was made, is left and the search
      // goes on with the next line.
      if (got <= 0) break;
      found = memmem(chunk.data(), size_t(got), needle, n) != nullptr;
      // A short read is taken as the end of the region; stepping on would only read the overlap
      // again.
      if (size_t(got) < chunk.size()) break;
    }
  }
  ::close(mem);
  return found;
}

TEST_F(ConfigGui, TypedPasswordLeavesNoCopyInMemory) {
  // Typed one key at a time: the only whole copies are those the prompt makes. None may be
  // freed unwiped, and none may be left in memory once the prompts have closed.
  auto type_password = [] {
    ASSERT_TRUE(wait_for_dialog(kPassDialog));
    // Unmasked one character at a time and sent in separate calls, so the test itself never puts
    // the password together.
    for (char m : kMaskedPassword) {
      const wchar_t c = wchar_t(m ^ kPasswordMask);
      on_ui([c] {
        type(find_dialog(kPassDialog)->FindWindow(kPassEdit), wxString(c));
        return 0;
      });
    }
    on_ui([] { return press(find_dialog(kPassDialog), kOk); });
    std::this_thread::sleep_for(700ms);
  };
  write("[TmrSmime]\nSetup=0\n");
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        // Cleared before the watch goes on; the other way round, a block counted in between would
        // be lost.
        g_freed_with_password = 0;
        g_watch_frees = true;
        on_ui([] {
          auto *lock = control<wxCheckBox>(0, 1158);
          lock->SetValue(true);
          click(lock, wxEVT_CHECKBOX);
          return 0;
        });
        type_password();
        type_password();
        EXPECT_EQ(on_ui([] { return control<wxCheckBox>(0, 1158)->GetValue() ? 1 : 0; }), 1);
        // Switched off before the count is read and before the search below, which frees buffers
        // of its own.
        g_watch_frees = false;
        EXPECT_EQ(g_freed_with_password, 0) << "blocks freed holding the password";
        const int left = on_ui([] {
          char bytes[kTail];
          wchar_t wide[kTail];
          // The pattern must be built here, on the dialog's thread: its stack is the region
          // memory_holds leaves out. The driver's stack is not marked that way, so a pattern there
          // would be found as a leak.
          password_tail(bytes, wide);
          // Joined with a single bar so that both searches run: 3 means both forms were found,
          // where a short-circuit would hide the second.
          const int found =
              (memory_holds(reinterpret_cast<const char *>(wide), sizeof wide) ? 1 : 0) |
              (memory_holds(bytes, sizeof bytes) ? 2 : 0);
          explicit_bzero(wide, sizeof wide);
          explicit_bzero(bytes, sizeof bytes);
          return found;
        });
        EXPECT_EQ(left, 0) << "1: as wide characters, 2: as bytes";
        on_ui([] { return press(find_dialog(kMainDialog), kCancel); });
      });
  EXPECT_NE(text().find("Hash|B="), std::string::npos) << text();
  // The same password typed on the keyboard through the X server, ended with Enter, opens
  // the dialog.
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kPassDialog));
        on_ui([] {
          wxWindow *edit = find_dialog(kPassDialog)->FindWindow(kPassEdit);
          wxUIActionSimulator keyboard;
          // The click gives the edit the keyboard focus, since simulated keys go to whatever
          // window has it. The offset puts the pointer inside the control and off its border.
          keyboard.MouseMove(edit->GetScreenRect().GetPosition() + wxPoint(10, 5));
          keyboard.MouseClick();
          return 0;
        });
        std::this_thread::sleep_for(300ms);
        for (char m : kMaskedPassword) {
          // One character per call again, with a terminator because Text takes a C string.
          const char c = char(m ^ kPasswordMask);
          on_ui([c] {
            wxUIActionSimulator keyboard;
            const char one[2] = {c, '\0'};
            return keyboard.Text(one) ? 1 : 0;
          });
        }
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(on_ui([] { return screenshot(find_dialog(kPassDialog), "settings_password"); }),
                  1);
        on_ui([] {
          wxUIActionSimulator keyboard;
          return keyboard.Char(WXK_RETURN) ? 1 : 0;
        });
        // The dialog opening also proves that keys from the X server and the synthetic key events
        // above produce the same password.
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        on_ui([] { return press(find_dialog(kMainDialog), kCancel); });
      });
}

}  // namespace

namespace {

TEST_F(ConfigGui, LogPeriodKeptUnlessPickedAndDebugLevelAtOnce) {
  write("[TmrSmime]\nSetup=0\n[Log]\nUpdatePeriod=2\nMaxFileSize=524288\n");
  run([] { lib().log(nullptr); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        // One file a year has no button: none of the four shows it, the size limit is off.
        EXPECT_EQ(on_ui([] {
                    int checked = 0;
                    // Adds up the checked buttons instead of stopping at the first, so the
                    // expected 0 covers all four.
                    for (int id : {1078, 1039, 1070, 1041})
                      checked += control<wxRadioButton>(6, id)->GetValue() ? 1 : 0;
                    return checked;
                  }),
                  0);
        EXPECT_EQ(on_ui([] { return control<wxTextCtrl>(6, 1044)->IsEnabled() ? 1 : 0; }), 0);
        // The debug level reaches the file as it is typed, before any Apply.
        on_ui([] {
          control<wxTextCtrl>(6, 1371)->SetValue("1f");
          // The field is hexadecimal and the file decimal: 1f is 1 * 16 + 15 = 31.
          return 0;
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(has("dbglvl|U=31")) << text();
        // Writing the debug level at once must not write the rest of the page along with it: the
        // period without a button is still as it was.
        EXPECT_TRUE(has("UpdatePeriod=2")) << text();
        // "При превышении размера" enables the size limit; the file gets exactly its period.
        on_ui([] {
          auto *radio = control<wxRadioButton>(6, 1039);
          // Setting the radio button sends no event; the click after it is what enables the size
          // field.
          radio->SetValue(true);
          click(radio, wxEVT_RADIOBUTTON);
          return 0;
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(on_ui([] { return control<wxTextCtrl>(6, 1044)->IsEnabled() ? 1 : 0; }), 1);
        EXPECT_TRUE(apply_enabled());
        on_ui([] { return press(find_dialog(kMainDialog), kApply); });
        std::this_thread::sleep_for(300ms);
        on_ui([] { return press(find_dialog(kMainDialog), kCancel); });
      });
  // The new value is stored under the typed key form "UpdatePeriod|U", although the file was given
  // the plain "UpdatePeriod".
  EXPECT_TRUE(has("UpdatePeriod|U=1")) << text();
}

TEST_F(ConfigGui, EveryPageShowsItsValuesAndTiedControls) {
  // Each flag word has a single bit set, so in the table below some controls of a page are enabled
  // and others are not.
  write(
      "[TmrSmime]\nSetup=0\nArchiveFlags|U=2\nCertificateFlags|U=4\nInputMessageFlags|U=16\n"
      "OutputMessageFlags|U=8\n");
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        const struct {
          int page, id, enabled;
        } tied[] = {{4, 1018, 1}, {4, 1166, 1}, {4, 1014, 0}, {4, 1164, 0}, {7, 1060, 0},
                    {7, 1057, 0}, {2, 1167, 1}, {2, 1170, 1}, {3, 1025, 1}, {3, 1026, 0}};
        for (const auto &t : tied)
          EXPECT_EQ(on_ui([&] { return control<wxWindow>(t.page, t.id)->IsEnabled() ? 1 : 0; }),
                    t.enabled)
              << t.page << " " << t.id;
        EXPECT_EQ(on_ui([] { return control<wxWindow>(3, 1029)->IsShown() ? 1 : 0; }), 0);
        // The extended-address file's box, edit and browse button exist and stay hidden.
        for (int id : {1262, 1196, 1295})
          EXPECT_EQ(on_ui([id] {
                      wxWindow *w = control<wxWindow>(3, id);
                      // A missing control gives -1 and a hidden one 0, so the check fails if the
                      // control was dropped instead of hidden.
                      return w == nullptr ? -1 : w->IsShown() ? 1 : 0;
                    }),
                    0)
              << id;
        // In page order, like kTitles, because one index picks both the page and the file name.
        const char *shots[] = {"settings_root",     "settings_accounts",     "settings_incoming",
                               "settings_outgoing", "settings_archive",      "settings_receipts",
                               "settings_log",      "settings_certificates", "settings_advanced"};
        for (int i = 0; i < 9; ++i) {
          on_ui([&] { return select_page(wxString::FromUTF8(kTitles[size_t(i)])); });
          std::this_thread::sleep_for(300ms);
          EXPECT_EQ(on_ui([&] { return screenshot(find_dialog(kMainDialog), shots[i]); }), 1);
        }
        // Outgoing archive switched on: its folder follows at once and Apply enables.
        on_ui([] {
          auto *box = control<wxCheckBox>(4, 1016);
          // The box stands for bit 0 of ArchiveFlags: 2 from the file plus 1 gives the 3 expected
          // at the end.
          box->SetValue(true);
          click(box, wxEVT_CHECKBOX);
          return 0;
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(on_ui([] { return control<wxWindow>(4, 1014)->IsEnabled() ? 1 : 0; }), 1);
        EXPECT_TRUE(apply_enabled());
        // The advanced page shows its defaults; a new time-out goes with the same Apply.
        EXPECT_EQ(on_ui([] { return control<wxTextCtrl>(8, 1382)->GetValue() == "[#] " ? 1 : 0; }),
                  1);
        on_ui([] {
          control<wxTextCtrl>(8, 1217)->SetValue("30");
          return 0;
        });
        // One Apply covers both the archive page and the advanced page; the two checks after the
        // run look for one value from each.
        on_ui([] { return press(find_dialog(kMainDialog), kApply); });
        std::this_thread::sleep_for(300ms);
        on_ui([] { return press(find_dialog(kMainDialog), kCancel); });
      });
  EXPECT_TRUE(has("ArchiveFlags|U=3")) << text();
  EXPECT_TRUE(has("timeout|U=30")) << text();
}

}  // namespace

namespace {

TEST_F(ConfigGui, AccountsPageShowsTheAccountAndSavesAChange) {
  write(
      "[TmrSmime]\nSetup=0\n[Init]\nprofile=home\nprofile_type=SMTP\n[Profiles]\nnum=1\n"
      "profile0=home\nprofile_type0=SMTP\n");
  // Account data is kept in a file named after the profile, so the profile "home" is read from
  // home.cfg.
  std::ofstream(dir_ + "/home.cfg") << "[Users]\nnum=1\n[User0]\nemail=alice@test.local\n"
                                       "server=imap.test.local\nport|U=993\nconntype=IMAP\n"
                                       "outserver=smtp.test.local\npassword=x\n";
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        on_ui([] { return select_page(wxString::FromUTF8("Учетные записи")); });
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(
            on_ui([] { return control<wxTextCtrl>(1, 1229)->GetValue() == "imap.test.local"; }), 1);
        EXPECT_EQ(on_ui([] { return control<wxTextCtrl>(1, 1239)->GetValue() == "993"; }), 1);
        EXPECT_EQ(on_ui([] { return screenshot(find_dialog(kMainDialog), "settings_accounts"); }),
                  1);
        on_ui([] {
          control<wxTextCtrl>(1, 1229)->SetValue("mail.test.local");
          return 0;
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(apply_enabled());
        on_ui([] { return press(find_dialog(kMainDialog), kApply); });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(apply_enabled());
        on_ui([] { return press(find_dialog(kMainDialog), kCancel); });
      });
  std::ifstream in(dir_ + "/home.cfg");
  std::stringstream ss;
  ss << in.rdbuf();
  // The changed server is written with a typed key, "server|S", and the port beside it must come
  // through the save unchanged.
  EXPECT_NE(ss.str().find("server|S=mail.test.local"), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("port|U=993"), std::string::npos) << ss.str();
}

// A message box over one of the accounts page's own dialogs, or null.
wxDialog *find_message_over(int owner_id) {
  // Told apart by the parent window's id, because find_box cannot distinguish a message from the
  // dialog beneath it.
  for (wxWindow *w : wxTopLevelWindows) {
    auto *d = dynamic_cast<wxDialog *>(w);
    if (d != nullptr && d->IsShown() && d->IsModal() && d->GetParent() != nullptr &&
        d->GetParent()->GetId() == owner_id)
      return d;
  }
  return nullptr;
}

// The add-profile and add-address dialogs refuse bad names with a message and stay open;
// leaving a changed account asks whether to save it.
TEST_F(ConfigGui, AddDialogsRefuseBadNamesAndLeavingAChangedAccountAsks) {
  write(
      "[TmrSmime]\nSetup=0\n[Init]\nprofile=home\nprofile_type=SMTP\n[Profiles]\nnum=1\n"
      "profile0=home\nprofile_type0=SMTP\n");
  std::ofstream(dir_ + "/home.cfg") << "[Users]\nnum=1\n[User0]\nemail=alice@test.local\n"
                                       "server=imap.test.local\nconntype=IMAP\n"
                                       "outserver=smtp.test.local\npassword=x\n";
  // SetValue replaces the whole text, so each try starts clean even though the refused name is
  // still in the field.
  auto type_into = [](int dialog, int edit, const char *text) {
    return on_ui([=] {
      dynamic_cast<wxTextCtrl *>(find_dialog(dialog)->FindWindow(edit))
          ->SetValue(wxString::FromUTF8(text));
      return press(find_dialog(dialog), wxID_OK);
    });
  };
  // A refusal has two parts: a message appears over the dialog, and the dialog is still open once
  // the message is gone.
  auto refused_then_dismissed = [](int dialog) {
    EXPECT_TRUE(wait_for([=] { return find_message_over(dialog) != nullptr; }));
    on_ui([=] { return press(find_message_over(dialog), wxID_OK); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(on_ui([=] { return find_dialog(dialog) != nullptr ? 1 : 0; }), 1);
  };
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        on_ui([] { return select_page(wxString::FromUTF8("Учетные записи")); });
        std::this_thread::sleep_for(300ms);
        on_ui([] { return press(find_dialog(kMainDialog), 1201); });
        ASSERT_TRUE(wait_for_dialog(kAddProfile));
        EXPECT_EQ(on_ui([] {
                    auto *type =
                        dynamic_cast<wxChoice *>(find_dialog(kAddProfile)->FindWindow(1206));
                    return type->GetCount() == 2 && type->GetStringSelection() == "SMTP";
                  }),
                  1);
        EXPECT_EQ(
            on_ui([] { return screenshot(find_dialog(kAddProfile), "settings_add_profile"); }), 1);
        // A bracket, a name differing from the existing "home" only in case, and a colon: each
        // must be refused.
        for (const char *bad : {"a(b", "HOME", "x:y"}) {
          type_into(kAddProfile, 1205, bad);
          refused_then_dismissed(kAddProfile);
        }
        type_into(kAddProfile, 1205, "work");
        // The dialog going away is the sign that the name was accepted.
        ASSERT_TRUE(wait_for([] { return find_dialog(kAddProfile) == nullptr; }));
        on_ui([] { return press(find_dialog(kMainDialog), 1246); });
        ASSERT_TRUE(wait_for_dialog(kAddSmtp));
        EXPECT_EQ(on_ui([] { return screenshot(find_dialog(kAddSmtp), "settings_add_address"); }),
                  1);
        type_into(kAddSmtp, 1182, "bob]@test.local");
        refused_then_dismissed(kAddSmtp);
        type_into(kAddSmtp, 1182, "Bob@Test.Local");
        ASSERT_TRUE(wait_for([] { return find_dialog(kAddSmtp) == nullptr; }));
        EXPECT_EQ(on_ui([] {
                    return control<wxChoice>(1, 1220)->GetStringSelection() == "bob@test.local";
                  }),
                  1);
        // Back to the first profile: the new account is not saved, the person is asked.
        on_ui([] {
          // SetSelection sends no event, so the page hears of the new choice only through the
          // click that follows.
          control<wxChoice>(1, 1199)->SetSelection(0);
          click(control<wxChoice>(1, 1199), wxEVT_CHOICE);
          return 0;
        });
        ASSERT_TRUE(wait_for([] { return find_box() != nullptr; }));
        EXPECT_EQ(on_ui([] {
                    // The No button distinguishes a question from a plain message, and the text
                    // then shows which question it is.
                    return find_box()->FindWindow(wxID_NO) != nullptr &&
                           dynamic_cast<wxGenericMessageDialog *>(find_box())
                                   ->GetMessage()
                                   .utf8_string()
                                   .find("Учетная запись изменилась") != std::string::npos;
                  }),
                  1);
        on_ui([] { return press(find_box(), wxID_NO); });
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(on_ui([] {
                    return control<wxChoice>(1, 1220)->GetStringSelection() == "alice@test.local";
                  }),
                  1);
        on_ui([] { return press(find_dialog(kMainDialog), kCancel); });
      });
  // The profile is stored when its dialog is accepted, so it outlasts both the No and the final
  // Cancel; only the account was dropped.
  EXPECT_TRUE(has("profile1|S=work")) << text();
  EXPECT_TRUE(has("profile_type1|S=SMTP")) << text();
  EXPECT_TRUE(has("num|U=2")) << text();
  EXPECT_EQ(access((dir_ + "/work.cfg").c_str(), F_OK), -1);  // the unsaved account: no file
}

// The add button of an "EX" profile imports the MAPI profile's users into the account list;
// the server controls and the account delete button are hidden for it.
TEST_F(ConfigGui, ExchangeProfileImportsItsUsers) {
  const std::string home = dir_ + "/mapix";
  // Set for the library, which runs in this process. The administration commands below receive the
  // same directory on their own command line.
  setenv("MAPIX_HOME", home.c_str(), 1);
  // Order matters: the users are created before the stores that name them as owners.
  for (const char *args :
       {"profile Corp", "user 'Alice Smith' alice@test.local", "user 'Bob Jones' bob@test.local",
        "store Corp 'Mailbox - Alice' mailbox --owner alice@test.local --default",
        "store Corp 'Mailbox - Bob' mailbox --owner bob@test.local"}) {
    const std::string cmd = "MAPIX_HOME='" + home + "' " MAPIX_ADMIN " " + args + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << args;
  }
  write(
      "[TmrSmime]\nSetup=0\n[Init]\nprofile=Corp\nprofile_type=EX\n[Profiles]\nnum=1\n"
      "profile0=Corp\nprofile_type0=EX\n");
  run([] { lib().full(nullptr, nullptr, nullptr, 0); },
      [&] {
        ASSERT_TRUE(wait_for_dialog(kMainDialog));
        on_ui([] { return select_page(wxString::FromUTF8("Учетные записи")); });
        std::this_thread::sleep_for(300ms);
        for (int id : {1229, 1221})
          EXPECT_EQ(on_ui([id] { return control<wxWindow>(1, id)->IsShown() ? 1 : 0; }), 0) << id;
        // The same button opened the add-address dialog for the SMTP profile; for this one it
        // fills the list without asking.
        on_ui([] { return press(find_dialog(kMainDialog), 1246); });
        ASSERT_TRUE(wait_for([] { return control<wxChoice>(1, 1220)->GetCount() == 2; }));
        EXPECT_EQ(on_ui([] {
                    auto *list = control<wxChoice>(1, 1220);
                    return list->GetString(0) == "alice@test.local" &&
                           list->GetString(1) == "bob@test.local" && list->GetSelection() == 0;
                  }),
                  1);
        EXPECT_EQ(
            on_ui([] { return screenshot(find_dialog(kMainDialog), "settings_accounts_ex"); }), 1);
        on_ui([] { return press(find_dialog(kMainDialog), kCancel); });
      });
  // The environment outlives the test, and later ones in this process must not see the directory,
  // which TearDown deletes.
  unsetenv("MAPIX_HOME");
  std::ifstream in(dir_ + "/Corp.cfg");
  std::stringstream ss;
  ss << in.rdbuf();
  // The dialog ended with Cancel and Apply was never pressed, so the import itself must have
  // written the accounts.
  EXPECT_NE(ss.str().find("email|S=bob@test.local"), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("num|U=2"), std::string::npos) << ss.str();
}

}  // namespace
