// The input bar's side of the bridge (ui/input_bar.h): the state it publishes as the store
// "inputBar" and its commands, named "inputBar|{operation}".
//
// Declarations only; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ui/app_protocol.h"
#include "ui/bridge_schema.h"

namespace ui {

// "inputBar": the text box's text and whether it is shown, the question on its way, and
// the keys of the text box.
struct InputBarState {
  static constexpr std::string_view kName = "inputBar";
  std::string inputText;
  bool popupOpen = false;
  bool sending = false;
  bool canSend = false;  // "→" is enabled: nothing is being sent and the text is not blank
  std::vector<KeyBinding> keyBindings;  // the text area's, in the order they are checked
  static constexpr auto fields() {
    using I = InputBarState;
    return std::tuple{field("inputText", &I::inputText), field("popupOpen", &I::popupOpen),
                      field("sending", &I::sending), field("canSend", &I::canSend),
                      field("keyBindings", &I::keyBindings)};
  }
};

using InputBarStores = std::tuple<InputBarState>;

inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kSetInputPopupOpen = "inputBar|setPopupOpen";
inline constexpr std::string_view kSetInputText = "inputBar|setInputText";
inline constexpr std::string_view kSendQuestion = "inputBar|send";

// The trigger opens the text box (not while a question is on its way); the backdrop and
// Escape close it.
using SetInputPopupOpenCommand = AppSwitch<kSetInputPopupOpen, kOpen>;

// The text area's text, after every change the user makes.
struct SetInputTextCommand {
  static constexpr std::string_view kName = kSetInputText;
  struct Args {
    std::string text;
    static constexpr auto fields() { return std::tuple{field(kText, &Args::text)}; }
  };
  using Result = std::nullptr_t;
};

// "→": sends the text as the question. Answered at once; the answer arrives as state.
using SendQuestionCommand = AppOperation<kSendQuestion>;

// A key-down in the text area that matches one of its key bindings.
struct InputKeyDownCommand {
  static constexpr std::string_view kName = "inputBar|keyDown";
  using Args = KeyPress;
  using Result = std::nullptr_t;
};

using InputBarCommands = std::tuple<SetInputPopupOpenCommand, SetInputTextCommand,
                                    SendQuestionCommand, InputKeyDownCommand>;

}  // namespace ui
