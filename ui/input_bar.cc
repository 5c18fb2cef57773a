/*
 * Turns typed text into a question for the chat model and the reply into atoms. Key presses and
 * bridge commands both end in send(), which updates the bar's state before handing ask() to
 * background_. There ask() settles on a session id, awaits answer() for the model call and
 * decomposition, and then stores the result or shows the failure. sending_ spans that run and
 * keeps a second question out. Since sessions can disappear during an await, the coroutines carry
 * the id and look the session up again afterwards.
 */
#include "ui/input_bar.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/random.h"
#include "base/utf8.h"
#include "model/chat_providers.h"
#include "ui/page_import.h"

namespace ui {
namespace {

model::Atom errorAtom(const std::string& sessionId, std::string message) {
  model::Atom atom;
  atom.id = base::newUuid();
  atom.title = std::string(kErrorAtomTitle);
  atom.body = std::move(message);
  atom.session_id = sessionId;
  atom.timestamp = base::nowMs();
  return atom;
}

std::string firstUnits(std::string_view text, std::size_t units) {
  return std::string(base::truncateUtf16(text, units));
}

}  // namespace

const std::vector<TextBoxKey>& textBoxKeys() {
  // `key` with Shift alone, or with no modifier at all.
  auto exactly = [](std::string key, bool shift, bool preventDefault) {
    return KeyBinding{.key = std::move(key),
                      .ctrl = false,
                      .shift = shift,
                      .alt = false,
                      .meta = false,
                      .inTextFields = true,
                      .preventDefault = preventDefault};
  };
  // Enter alone sends, Shift+Enter alone breaks the line, Enter with any other modifier
  // does neither; Escape alone closes the box.
  static const std::vector<TextBoxKey> keys = {
      {exactly("Enter", false, true), TextBoxAction::kSend},
      {exactly("Enter", true, false), TextBoxAction::kLineBreak},
      {{.key = "Enter", .inTextFields = true, .preventDefault = true}, TextBoxAction::kNothing},
      {exactly("Escape", false, false), TextBoxAction::kClose},
  };
  // Order matters because keyDown() stops at the first match. Ctrl+Enter fails the two exact Enter
  // bindings, which demand ctrl = false, and lands on the third, which names no modifiers. Placed
  // earlier, that entry would also swallow plain Enter and Shift+Enter.
  return keys;
}

InputBar::InputBar(Core& core, Workspace& workspace, App& app)
    : core_(core), workspace_(workspace), app_(app) {
  // Changes to sessions or atoms can alter whether the shell shows the bar, so both stores trigger
  // the check.
  shown_.push_back(workspace_.sessions.subscribe([this] { closeWhenHidden(); }));
  shown_.push_back(workspace_.atoms.subscribe([this] { closeWhenHidden(); }));
}

InputBarState InputBar::state() const {
  // canSend repeats the two conditions send() tests, so the button and the method must change
  // together.
  InputBarState state{.inputText = inputText_,
                      .popupOpen = popupOpen_,
                      .sending = sending_,
                      .canSend = !sending_ && !base::trimJs(inputText_).empty()};
  for (const TextBoxKey& key : textBoxKeys()) state.keyBindings.push_back(key.binding);
  return state;
}

void InputBar::setPopupOpen(bool open) {
  if (open && sending_) return;
  popupOpen_ = open;
  notify();
}

void InputBar::setInputText(std::string text) {
  inputText_ = std::move(text);
  notify();
}

void InputBar::closeWhenHidden() {
  // Testing popupOpen_ first avoids a notification for each store change while the box is already
  // closed.
  if (popupOpen_ && !app_.inputBarShown()) setPopupOpen(false);
}

void InputBar::keyDown(const KeyPress& key) {
  for (const TextBoxKey& candidate : textBoxKeys()) {
    if (!keyMatches(candidate.binding, key)) continue;
    if (candidate.action == TextBoxAction::kSend) send();
    if (candidate.action == TextBoxAction::kClose) setPopupOpen(false);
    // kLineBreak and kNothing reach this return without touching the bar's state.
    return;
  }
}

void InputBar::send() {
  std::string question(base::trimJs(inputText_));
  if (question.empty() || sending_) return;
  // The question is already a separate copy, so clearing the box loses nothing, and text typed
  // during the run is kept for the next question.
  inputText_.clear();
  popupOpen_ = false;
  sending_ = true;
  notify();
  app_.setInputThinking(true);
  background_.start(ask(std::move(question)), "[korvi:input] send");
}

base::Task<void> InputBar::ask(std::string question) {
  store::SessionStore& sessions = workspace_.sessions;
  const std::string title = firstUnits(question, kSessionTitleUnits);
  std::string sessionId;
  // Only the id is kept from the active session, because the pointer may not outlive the awaits
  // below.
  if (const store::Session* active = sessions.activeSession()) {
    sessionId = active->id;
  } else {
    sessionId = sessions
                    .createSession(title, {.query = question,
                                           .parserMode = core_.settings().settings().parserMode})
                    .id;
  }
  if (sessions.session(sessionId)->title == kNewSessionTitle)
    sessions.renameSession(sessionId, title);

  // Three outcomes follow: failure set means answer() threw, added set means atoms were placed,
  // and neither means the session was deleted meanwhile.
  std::optional<std::vector<std::string>> added;
  std::optional<std::string> failure;
  try {
    added = co_await answer(sessionId, std::move(question));
  } catch (...) {
    failure = base::describe(std::current_exception());
  }
  // A session deleted while the model answered takes nothing: its atoms would name a
  // session that is gone.
  if (failure && sessions.session(sessionId)) {
    workspace_.atoms.addAtoms(model::onlyAtom(errorAtom(sessionId, std::move(*failure))));
  }
  if (added) {
    if (const store::Session* session = sessions.session(sessionId)) {
      try {
        co_await core_.database().saveSession(*session);
      } catch (...) {
        base::logFailure("[korvi:db] saveSession", base::describe(std::current_exception()));
      }
    }
    // Not awaited, so the next question can be sent while the atoms are still being written;
    // idle() covers this work too.
    background_.start(workspace_.atoms.saveAndSnapshot(std::move(*added)), "[korvi:db] saveAtoms");
  }
  sending_ = false;
  notify();
  app_.setInputThinking(false);
}

// Both strings are taken by value so that the coroutine owns them across its suspensions.
base::Task<std::optional<std::vector<std::string>>> InputBar::answer(std::string sessionId,
                                                                     std::string question) {
  store::SessionStore& sessions = workspace_.sessions;
  std::vector<model::ChatMessage> messages = sessions.getMessages(sessionId);
  messages.push_back({.role = model::ChatRole::kUser, .content = question});
  // The question is recorded before the request, so it stays in the conversation even if the
  // provider is unknown or the call fails.
  sessions.appendMessage(sessionId, messages.back());

  const base::Choice<model::Provider>& providerName = sessions.activeModel();
  model::ChatProvider* provider = core_.chatProviders().find(providerName);
  if (!provider)
    throw std::runtime_error("Unknown chat provider: " + std::string(providerName.text()));
  model::ChatResult reply =
      co_await provider->send(std::move(messages), std::string(model::CHAT_SYSTEM_PROMPT));
  const model::TokenUsage usage = reply.usage;
  // Counted before the session check: the tokens were spent even if the session is gone.
  core_.usage().addChatUsage(usage.inputTokens, usage.outputTokens);
  if (!sessions.session(sessionId)) co_return std::nullopt;

  // The text is copied here because the decomposition below takes it by move.
  sessions.appendMessage(sessionId, {.role = model::ChatRole::kAssistant, .content = reply.text});
  sessions.updateTokenCount(sessionId, usage.inputTokens + usage.outputTokens);
  model::SettingsStore& settings = core_.settings();
  if (settings.settings().parserMode != model::ParserMode::kAi) {
    settings.edit([](model::Settings& s) { s.parserMode = model::ParserMode::kAi; });
    settings.save();
  }
  std::vector<model::Atom> atoms = co_await core_.pipeline().pageToAtoms(
      std::move(reply.text), sessionId, firstUnits(question, kAnswerTitleUnits),
      app_.includeNoise());
  // Decomposition suspended again, so the earlier check no longer holds.
  if (!sessions.session(sessionId)) co_return std::nullopt;

  std::vector<std::string> ids;
  std::optional<std::string> rootTitle;
  for (const model::Atom& atom : atoms) {
    ids.push_back(atom.id);
    // The first atom without a parent supplies the subtitle; later parentless ones are ignored.
    if (!rootTitle && !atom.parent_id) rootTitle = atom.title;
  }
  workspace_.atoms.addAtoms(std::move(atoms));
  if (rootTitle) sessions.setSubtitle(sessionId, std::move(rootTitle));
  // With no atoms this is an empty list rather than nullopt, so ask() still saves the session with
  // its new messages.
  co_return ids;
}

base::Task<void> InputBar::idle() {
  co_await background_.idle();
}

void InputBar::registerCommands(CommandBridge& bridge) {
  bridge.handle<SetInputPopupOpenCommand>([this](auto args) { setPopupOpen(args.value); });
  bridge.handle<SetInputTextCommand>(
      [this](SetInputTextCommand::Args args) { setInputText(std::move(args.text)); });
  bridge.handle<SendQuestionCommand>([this](NoArgs) { send(); });
  bridge.handle<InputKeyDownCommand>([this](const KeyPress& key) { keyDown(key); });
}

void InputBar::publish(Publisher& publisher) {
  publisher.publish<InputBarState>({this}, [this] { return state(); });
}

}  // namespace ui
