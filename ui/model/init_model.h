// The initialisation windows' content: the texts shown for a start state, which icon and
// picture, and which button Enter presses.
#ifndef TMRUI_MODEL_INIT_MODEL_H
#define TMRUI_MODEL_INIT_MODEL_H

#include <cstdint>
#include <string>

namespace tmrui {

enum class InitText {
  kCaption,
  kTitle,
  kDescription,
  kPrompt,
  kManagerButton,
  kInsertKey,
  kState0,  // kState0 + n for the states 0..6
  kState1,
  kState2,
  kState3,
  kState4,
  kState5,
  kState6,
  kErrorPrompt,
  kCount
};

// windows-1251 text in the given language; never null.
const char *init_text(InitText id, bool russian);

struct InitModel {
  std::string caption;
  std::string title;  // shown in bold
  std::string description;
  std::string status;  // empty for a state without a text
  std::string prompt;
  std::string manager_label;
  bool error = false;  // error icon and the red picture
  // The certificate manager's button is always shown; on an error it is the default button
  // and has the focus, so Enter starts the manager.
  bool manager_default = false;
};

// A null or empty title or description gives the built-in text.
InitModel build_init_model(const char *title, const char *description, int32_t state, bool russian);

struct UnmodalInitModel {
  std::string caption, title, description, prompt;
};
UnmodalInitModel build_unmodal_init_model(const char *title, const char *description,
                                          const char *prompt, bool russian);

std::string describe_init(const InitModel &model);
std::string describe_unmodal_init(const UnmodalInitModel &model);

}  // namespace tmrui

#endif
