// The settings dialog's side of the bridge (ui/settings_modal.h): the state it publishes as
// the store "settingsModal" and its commands, named "settingsModal|{operation}" after the
// dialog's operations. The record's fields and the usage counters the dialog shows are the
// stores "settings" and "usage" (ui/published_stores.h); this store holds what the dialog
// adds: the tab, the key fields, the lists that follow the providers, the flags, the
// installed Ollama models and the browser extension's section.
//
// A key's text, and the extract token, are in the record only while their reveal switch is
// on (the builder takes them from SettingsModal::state(), which holds them only then).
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
#include "ui/settings_modal.h"

namespace ui {

// A key row: its label, placeholder and key page, whether a key is set, the switch, and the
// key's text while revealed.
struct KeyFieldView {
  std::string name;
  std::string label;
  std::string placeholder;
  std::string linkText;
  std::string linkUrl;
  bool present = false;
  bool revealed = false;
  std::optional<std::string> value;
  static constexpr auto fields() {
    using K = KeyFieldView;
    return std::tuple{field("name", &K::name),
                      field("label", &K::label),
                      field("placeholder", &K::placeholder),
                      field("linkText", &K::linkText),
                      field("linkUrl", &K::linkUrl),
                      field("present", &K::present),
                      field("revealed", &K::revealed),
                      field("value", &K::value)};
  }
};

template <>
struct JsonFields<ModelChoice> {
  static constexpr auto get() {
    return std::tuple{field("value", &ModelChoice::value), field("label", &ModelChoice::label),
                      field("installed", &ModelChoice::installed)};
  }
};

// One entry of the "Provider" and "Parser provider" lists.
struct ProviderChoice {
  std::string value;
  std::string label;
  static constexpr auto fields() {
    return std::tuple{field("value", &ProviderChoice::value),
                      field("label", &ProviderChoice::label)};
  }
};

// The "Browser extension" section. `state`: "starting", "listening", "portTaken" or "failed".
struct ExtensionView {
  std::string state = "starting";
  std::int64_t port = 0;
  std::string line;
  bool tokenRevealed = false;
  std::optional<std::string> token;
  bool renewing = false;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using E = ExtensionView;
    return std::tuple{field("state", &E::state), field("port", &E::port),
                      field("line", &E::line),   field("tokenRevealed", &E::tokenRevealed),
                      field("token", &E::token), field("renewing", &E::renewing),
                      field("error", &E::error)};
  }
};

// "settingsModal". `ollama`: "notAsked", "asking", "answered" or "silent".
struct SettingsModalStore {
  static constexpr std::string_view kName = "settingsModal";
  std::string tab = "models";
  std::vector<KeyFieldView> keys;
  std::vector<ProviderChoice> providers;
  std::string chatModel;
  std::vector<ModelChoice> chatModels;
  std::vector<ModelChoice> parserModels;
  bool dark = true;
  bool saved = false;
  std::string ollama = "notAsked";
  std::string ollamaLine;
  ExtensionView extension;
  std::string version;
  std::string productSite;
  std::string contactEmail;
  static constexpr auto fields() {
    using S = SettingsModalStore;
    return std::tuple{field("tab", &S::tab),
                      field("keys", &S::keys),
                      field("providers", &S::providers),
                      field("chatModel", &S::chatModel),
                      field("chatModels", &S::chatModels),
                      field("parserModels", &S::parserModels),
                      field("dark", &S::dark),
                      field("saved", &S::saved),
                      field("ollama", &S::ollama),
                      field("ollamaLine", &S::ollamaLine),
                      field("extension", &S::extension),
                      field("version", &S::version),
                      field("productSite", &S::productSite),
                      field("contactEmail", &S::contactEmail)};
  }
};
SettingsModalStore settingsModalStore(const SettingsModalState& state);

using SettingsModalStores = std::tuple<SettingsModalStore>;

struct SetSettingsTabCommand {
  static constexpr std::string_view kName = "settingsModal|setTab";
  struct Args {
    std::string tab;
    static constexpr auto fields() { return std::tuple{field("tab", &Args::tab)}; }
  };
  using Result = std::nullptr_t;
};

// An edit of one field of the settings record (SettingsModal::setField).
struct SetSettingsFieldCommand {
  static constexpr std::string_view kName = "settingsModal|setField";
  struct Args {
    std::string field;
    base::Json value;
    static constexpr auto fields() {
      return std::tuple{ui::field("field", &Args::field), ui::field("value", &Args::value)};
    }
  };
  using Result = std::nullptr_t;
};

struct SetKeyCommand {
  static constexpr std::string_view kName = "settingsModal|setKey";
  struct Args {
    std::string name;
    std::string value;
    static constexpr auto fields() {
      return std::tuple{field("name", &Args::name), field("value", &Args::value)};
    }
  };
  using Result = std::nullptr_t;
};

struct RevealKeyCommand {
  static constexpr std::string_view kName = "settingsModal|revealKey";
  struct Args {
    std::string name;
    bool revealed = false;
    static constexpr auto fields() {
      return std::tuple{field("name", &Args::name), field("revealed", &Args::revealed)};
    }
  };
  using Result = std::nullptr_t;
};

struct RevealTokenCommand {
  static constexpr std::string_view kName = "settingsModal|revealToken";
  struct Args {
    bool revealed = false;
    static constexpr auto fields() { return std::tuple{field("revealed", &Args::revealed)}; }
  };
  using Result = std::nullptr_t;
};

// Copy: the extract token, for the page to put on the clipboard.
struct CopyTokenCommand {
  static constexpr std::string_view kName = "settingsModal|copyToken";
  using Args = NoArgs;
  using Result = std::string;
};

template <const std::string_view& Name>
struct SettingsOperation {
  static constexpr std::string_view kName = Name;
  using Args = NoArgs;
  using Result = std::nullptr_t;
};
inline constexpr std::string_view kSaveSettings = "settingsModal|save";
inline constexpr std::string_view kToggleTheme = "settingsModal|toggleTheme";
inline constexpr std::string_view kResetUsage = "settingsModal|resetUsage";
inline constexpr std::string_view kNewToken = "settingsModal|newToken";
using SaveSettingsCommand = SettingsOperation<kSaveSettings>;
using ToggleThemeCommand = SettingsOperation<kToggleTheme>;
using ResetUsageCommand = SettingsOperation<kResetUsage>;
using NewTokenCommand = SettingsOperation<kNewToken>;

using SettingsModalCommands =
    std::tuple<SetSettingsTabCommand, SetSettingsFieldCommand, SetKeyCommand, RevealKeyCommand,
               SaveSettingsCommand, ToggleThemeCommand, ResetUsageCommand, RevealTokenCommand,
               CopyTokenCommand, NewTokenCommand>;

}  // namespace ui
