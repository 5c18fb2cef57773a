// The shell's side of the bridge (ui/app.h): the state it publishes as the store "app" and
// the commands of its header, dialogs, extract popup and keyboard handler, named
// "app|{operation}" after the shell's operations.
//
// Declarations only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ui/bridge_schema.h"

namespace ui {

// A key a view's keyboard handler acts on (the shell's, the input bar's text box). The page
// forwards a key-down that matches one ("app|keyDown", "inputBar|keyDown") and suppresses
// its default action when `preventDefault` says so; the view then acts on the first binding
// that matches, in the order of its list. A binding with `ctrl` (or `shift`, `alt`, `meta`)
// set matches only with that modifier held (true) or not held (false); unset, either. A
// binding not `inTextFields` does not match a key-down from an entry, check box, number
// field or text area, which keep their own keys.
struct KeyBinding {
  std::string key;  // KeyboardEvent.key
  std::optional<bool> ctrl;
  std::optional<bool> shift;
  std::optional<bool> alt;
  std::optional<bool> meta;
  bool inTextFields = false;
  bool preventDefault = false;
  static constexpr auto fields() {
    using K = KeyBinding;
    return std::tuple{field("key", &K::key),
                      field("ctrl", &K::ctrl),
                      field("shift", &K::shift),
                      field("alt", &K::alt),
                      field("meta", &K::meta),
                      field("inTextFields", &K::inTextFields),
                      field("preventDefault", &K::preventDefault)};
  }
};

// An update the start-up check found, as the update dialog shows it.
struct UpdateOffer {
  std::int64_t rid = 0;
  std::string currentVersion;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  static constexpr auto fields() {
    using U = UpdateOffer;
    return std::tuple{field("rid", &U::rid), field("currentVersion", &U::currentVersion),
                      field("version", &U::version), field("date", &U::date),
                      field("body", &U::body)};
  }
};

// "app": the shell's state, its derived values and its key bindings.
struct AppState {
  static constexpr std::string_view kName = "app";
  bool started = false;  // the start-up sequence has run
  bool historyOpen = false;
  bool settingsOpen = false;
  bool helpVisible = false;
  bool includeNoise = true;
  bool isLoading = false;
  bool isInputThinking = false;
  bool extractPopupOpen = false;
  std::optional<std::string> extractTitle;  // the pending page's source_title
  bool extractIncludeNoise = true;
  std::optional<UpdateOffer> availableUpdate;
  bool activeSessionHasAtoms = false;
  std::string parserModeLabel;
  bool parserModeShown = false;  // "mode: {label}" at the header's end
  bool inputBarShown = true;
  bool tokenBannerShown = false;
  bool touchMode = false;
  std::string theme = "dark";  // "dark" or "light"
  std::vector<KeyBinding> keyBindings;
  static constexpr auto fields() {
    using A = AppState;
    return std::tuple{field("started", &A::started),
                      field("historyOpen", &A::historyOpen),
                      field("settingsOpen", &A::settingsOpen),
                      field("helpVisible", &A::helpVisible),
                      field("includeNoise", &A::includeNoise),
                      field("isLoading", &A::isLoading),
                      field("isInputThinking", &A::isInputThinking),
                      field("extractPopupOpen", &A::extractPopupOpen),
                      field("extractTitle", &A::extractTitle),
                      field("extractIncludeNoise", &A::extractIncludeNoise),
                      field("availableUpdate", &A::availableUpdate),
                      field("activeSessionHasAtoms", &A::activeSessionHasAtoms),
                      field("parserModeLabel", &A::parserModeLabel),
                      field("parserModeShown", &A::parserModeShown),
                      field("inputBarShown", &A::inputBarShown),
                      field("tokenBannerShown", &A::tokenBannerShown),
                      field("touchMode", &A::touchMode),
                      field("theme", &A::theme),
                      field("keyBindings", &A::keyBindings)};
  }
};

using AppStores = std::tuple<AppState>;

// A key-down as the page reports it: the key, the modifiers held, and whether it came from
// a text field.
struct KeyPress {
  std::string key;
  bool ctrlKey = false;
  bool shiftKey = false;
  bool altKey = false;
  bool metaKey = false;
  bool inTextField = false;
  static constexpr auto fields() {
    return std::tuple{
        field("key", &KeyPress::key),           field("ctrlKey", &KeyPress::ctrlKey),
        field("shiftKey", &KeyPress::shiftKey), field("altKey", &KeyPress::altKey),
        field("metaKey", &KeyPress::metaKey),   field("inTextField", &KeyPress::inTextField)};
  }
};

// A key-down the page forwards because it matches one of the shell's key bindings.
struct KeyDownCommand {
  static constexpr std::string_view kName = "app|keyDown";
  using Args = KeyPress;
  using Result = std::nullptr_t;
};

// The operations without arguments, each named after the shell's operation.
template <const std::string_view& Name>
struct AppOperation {
  static constexpr std::string_view kName = Name;
  using Args = NoArgs;
  using Result = std::nullptr_t;
};
inline constexpr std::string_view kNewSession = "app|newSession";
inline constexpr std::string_view kUndo = "app|undo";
inline constexpr std::string_view kRedo = "app|redo";
inline constexpr std::string_view kToggleHistory = "app|toggleHistory";
inline constexpr std::string_view kCancelExtract = "app|cancelExtract";
using NewSessionCommand = AppOperation<kNewSession>;
using UndoCommand = AppOperation<kUndo>;
using RedoCommand = AppOperation<kRedo>;
using ToggleHistoryCommand = AppOperation<kToggleHistory>;
using CancelExtractCommand = AppOperation<kCancelExtract>;

// The operations that set one flag, each named after what it sets.
template <const std::string_view& Name, const std::string_view& Key>
struct AppSwitch {
  static constexpr std::string_view kName = Name;
  struct Args {
    bool value = false;
    static constexpr auto fields() { return std::tuple{field(Key, &Args::value)}; }
  };
  using Result = std::nullptr_t;
};
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kVisible = "visible";
inline constexpr std::string_view kInclude = "include";
inline constexpr std::string_view kShow = "show";
inline constexpr std::string_view kCoarse = "coarse";
inline constexpr std::string_view kSetHistoryOpen = "app|setHistoryOpen";
inline constexpr std::string_view kSetSettingsOpen = "app|setSettingsOpen";
inline constexpr std::string_view kSetHelpVisible = "app|setHelpVisible";
inline constexpr std::string_view kSetExtractIncludeNoise = "app|setExtractIncludeNoise";
inline constexpr std::string_view kSetShowMedia = "app|setShowMedia";
inline constexpr std::string_view kSetCoarsePointer = "app|setCoarsePointer";
using SetHistoryOpenCommand = AppSwitch<kSetHistoryOpen, kOpen>;
using SetSettingsOpenCommand = AppSwitch<kSetSettingsOpen, kOpen>;
using SetHelpVisibleCommand = AppSwitch<kSetHelpVisible, kVisible>;
using SetExtractIncludeNoiseCommand = AppSwitch<kSetExtractIncludeNoise, kInclude>;
// The header's media switch: the setting showMedia, saved at once.
using SetShowMediaCommand = AppSwitch<kSetShowMedia, kShow>;
// The page's report of its primary pointer (the media query "(pointer: coarse)").
using SetCoarsePointerCommand = AppSwitch<kSetCoarsePointer, kCoarse>;

// One of the extract popup's mode buttons: "syntactic" or "semantic".
struct ChooseExtractModeCommand {
  static constexpr std::string_view kName = "app|chooseExtractMode";
  struct Args {
    std::string mode;
    static constexpr auto fields() { return std::tuple{field("mode", &Args::mode)}; }
  };
  using Result = std::nullptr_t;
};

using AppCommands =
    std::tuple<KeyDownCommand, NewSessionCommand, UndoCommand, RedoCommand, ToggleHistoryCommand,
               SetHistoryOpenCommand, SetSettingsOpenCommand, SetHelpVisibleCommand,
               ChooseExtractModeCommand, CancelExtractCommand, SetExtractIncludeNoiseCommand,
               SetShowMediaCommand, SetCoarsePointerCommand>;

}  // namespace ui
