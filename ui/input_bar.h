// InputBar, the strip under the canvas through which the user asks the chat model: the text
// box's text and whether it is shown, the question on its way, and the send flow that turns
// the answer into atoms of the session it was asked in. The page draws it
// (ui/input_bar.tsx) from the store "inputBar" (ui/input_bar_protocol.h) while the shell's
// inputBarShown holds.
//
// Sending: the text, trimmed, is the question; one at a time. The session is chosen once,
// when the send starts (the active one, or a new one made from the question), and every
// later step works on it, so switching sessions while the model answers changes nothing.
// The question and the answer join the session's conversation, which goes with the next
// question; the reply's tokens are counted; the parser mode becomes "ai"; the answer is
// decomposed into a root and its sections, placed below the session's content; the
// session is saved, then the atoms, and once they are stored an undo snapshot is pushed,
// so one undo takes the whole answer away. A failed request becomes an atom titled "Error"
// whose body is the failure's text; it is neither stored nor part of the undo history.
// Storage failures are logged ("[korvi:db] saveSession", "[korvi:db] saveAtoms") and the
// atoms stay.
//
// The text is kept for the whole run, also while the bar is hidden; the box closes when
// the bar is hidden. The core, the workspace and the shell must outlive the bar, and the
// bar every task it started (idle() awaits them). Interface thread only; every change of
// its own state notifies subscribers once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/observable.h"
#include "base/signal.h"
#include "base/task.h"
#include "base/write_chain.h"
#include "ui/app.h"
#include "ui/command_bridge.h"
#include "ui/core.h"
#include "ui/input_bar_protocol.h"
#include "ui/publisher.h"
#include "ui/workspace.h"

namespace ui {

inline constexpr std::string_view kErrorAtomTitle = "Error";
// The answer's fallback root title: the question's first 60 characters.
inline constexpr std::size_t kAnswerTitleUnits = 60;

// What a key of the text area does, binding by binding, in the order they are checked.
enum class TextBoxAction { kSend, kLineBreak, kNothing, kClose };
struct TextBoxKey {
  KeyBinding binding;
  TextBoxAction action;
};
const std::vector<TextBoxKey>& textBoxKeys();

class InputBar : public base::Observable {
 public:
  InputBar(Core& core, Workspace& workspace, App& app);
  InputBar(const InputBar&) = delete;
  InputBar& operator=(const InputBar&) = delete;

  InputBarState state() const;

  // Opening does nothing while a question is on its way. Closing keeps the text.
  void setPopupOpen(bool open);
  void setInputText(std::string text);
  // Enter or "→": starts sending the text unless it is blank or a question is on its way.
  void send();
  void keyDown(const KeyPress& key);

  void registerCommands(CommandBridge& bridge);
  void publish(Publisher& publisher);

  // Completes when the question on its way has been answered and every write it started
  // has finished.
  base::Task<void> idle();

 private:
  // The send flow from the choice of the session on.
  base::Task<void> ask(std::string question);
  // Steps that may fail into the error atom: the conversation, the request, the usage, the
  // mode, the decomposition and the atoms added. Answers the atoms' ids, or nothing when
  // the session was deleted meanwhile.
  base::Task<std::optional<std::vector<std::string>>> answer(std::string sessionId,
                                                             std::string question);
  void closeWhenHidden();

  Core& core_;
  Workspace& workspace_;
  App& app_;

  std::string inputText_;
  bool popupOpen_ = false;
  bool sending_ = false;

  std::vector<base::Subscription> shown_;
  base::BackgroundWork background_;
};

}  // namespace ui
