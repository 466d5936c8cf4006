// The questions the certificate manager's window asks besides itself: a file to import, a
// confirmation before removing, one before adding a trusted root, a key file's passphrase.
// The wx dialogs by default; tests script them.
#ifndef TMRUI_VIEW_MANAGER_PROMPTS_H
#define TMRUI_VIEW_MANAGER_PROMPTS_H

#include <functional>
#include <string>

#include "model/cert_manager.h"

namespace tmrui {

struct ManagerPrompts {
  // The chosen file's path as the desktop gives it (UTF-8); empty when cancelled. The
  // arguments are the window title and the wx wildcard (UTF-8).
  std::function<std::string(const std::string &title, const std::string &wildcard)> choose_file;
  // true to go on.
  std::function<bool(const std::string &question)> confirm;
  // true to make the certificate a trusted root.
  std::function<bool(const TrustQuestion &question)> trust;
  // true with the passphrase, false when cancelled.
  std::function<bool(const std::string &prompt, std::string *passphrase)> passphrase;
};

// Replaces the prompts (members left empty keep the wx dialogs); only on the UI thread or
// before the window opens.
void set_manager_prompts(const ManagerPrompts &prompts);

}  // namespace tmrui

#endif
