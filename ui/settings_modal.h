// The settings dialog's logic: its tables (the chat and parser models with the labels the
// lists show, the key fields with their placeholders and links, the tabs), the state it
// keeps for the whole run (the tab, the keys' reveal switches, the dark-theme flag, the
// "Saved" flag), the lists that follow the chosen providers, and its actions over the
// "settings", "usage" and "sessions" stores: every edit changes the live settings at once;
// the switches of the "Layout" tab save at once, everything else waits for Save.
//
// Beyond the record, the dialog shows the browser extension's endpoint as the host knows it
// (where it listens, or that another program holds its port) with the token the extension
// must send, which the user can copy or replace; and the models a local Ollama server
// reports installed (asked whenever the "Models" tab is shown), next to the fixed list.
//
// A provider key is part of state() only while its reveal switch is on, and the extract
// token only while its own is: the page never holds a secret it does not show.
//
// The stores, the HTTP client and the endpoint must outlive the dialog, and the dialog
// every task it started (idle() awaits them). Interface thread only (checked at every
// mutator); every change of the dialog's own state notifies subscribers once, and the
// stores notify their own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/extract_endpoint.h"
#include "base/http.h"
#include "base/json.h"
#include "base/observable.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "base/write_chain.h"
#include "model/settings_store.h"
#include "model/usage.h"
#include "store/session_store.h"

namespace ui {

// ---- the tables ----------------------------------------------------------------------

struct ModelOption {
  model::Provider provider;
  std::string_view value;  // the identifier sent to the provider
  std::string_view label;  // what the list shows
};

inline constexpr std::array<ModelOption, 19> kChatModels{{
    {model::Provider::kClaude, "claude-haiku-4-5-20251001", "Haiku 4.5 — fast"},
    {model::Provider::kClaude, "claude-sonnet-4-20250514", "Sonnet 4"},
    {model::Provider::kClaude, "claude-sonnet-4-6", "Sonnet 4.6 — latest"},
    {model::Provider::kClaude, "claude-opus-4-6", "Opus 4.6 — powerful"},
    {model::Provider::kGpt, "gpt-4o-mini", "GPT-4o mini — fast"},
    {model::Provider::kGpt, "gpt-4o", "GPT-4o"},
    {model::Provider::kGpt, "gpt-4.1-mini", "GPT-4.1 mini"},
    {model::Provider::kGpt, "gpt-4.1", "GPT-4.1"},
    {model::Provider::kGpt, "o4-mini", "o4-mini — reasoning"},
    {model::Provider::kGemini, "gemini-2.0-flash", "Gemini 2.0 Flash — fast"},
    {model::Provider::kGemini, "gemini-2.0-flash-thinking-exp", "Gemini 2.0 Flash Thinking"},
    {model::Provider::kGemini, "gemini-2.5-pro-preview-03-25", "Gemini 2.5 Pro — powerful"},
    {model::Provider::kOllama, "qwen3:4b", "Qwen3 4B — recommended"},
    {model::Provider::kOllama, "qwen3:8b", "Qwen3 8B"},
    {model::Provider::kOllama, "qwen3:14b", "Qwen3 14B"},
    {model::Provider::kOllama, "qwen3:32b", "Qwen3 32B"},
    {model::Provider::kOllama, "llama3.2:3b", "Llama 3.2 3B — fast"},
    {model::Provider::kOllama, "llama3.1:8b", "Llama 3.1 8B"},
    {model::Provider::kOllama, "mistral:7b", "Mistral 7B"},
}};

inline constexpr std::array<ModelOption, 12> kParserModels{{
    {model::Provider::kClaude, "claude-haiku-4-5-20251001", "Haiku 4.5 — fast (recommended)"},
    {model::Provider::kClaude, "claude-sonnet-4-6", "Sonnet 4.6 — accurate"},
    {model::Provider::kGpt, "gpt-4o-mini", "GPT-4o mini — fast (recommended)"},
    {model::Provider::kGpt, "gpt-4o", "GPT-4o"},
    {model::Provider::kGpt, "gpt-4.1-mini", "GPT-4.1 mini"},
    {model::Provider::kGemini, "gemini-2.0-flash", "Gemini 2.0 Flash — fast (recommended)"},
    {model::Provider::kGemini, "gemini-2.5-pro-preview-03-25", "Gemini 2.5 Pro — accurate"},
    {model::Provider::kOllama, "qwen3:4b", "Qwen3 4B — fast (recommended)"},
    {model::Provider::kOllama, "qwen3:8b", "Qwen3 8B"},
    {model::Provider::kOllama, "qwen3:14b", "Qwen3 14B"},
    {model::Provider::kOllama, "llama3.2:3b", "Llama 3.2 3B — fast"},
    {model::Provider::kOllama, "mistral:7b", "Mistral 7B"},
}};

inline constexpr std::array<std::string_view, 4> kSettingsTabs{"models", "layout", "general",
                                                               "usage"};

struct KeyField {
  std::string_view name;         // one of model::PROVIDER_KEY_NAMES
  std::string_view label;        // the row's label
  std::string_view placeholder;  // the start of the provider's key format
  std::string_view linkText;
  std::string_view linkUrl;  // where the provider hands out keys
};

inline constexpr std::array<KeyField, 3> kKeyFields{{
    {"anthropicKey", "Claude", "sk-ant-…", "Get Claude API key ↗",
     "https://console.anthropic.com/settings/keys"},
    {"openaiKey", "OpenAI", "sk-…", "Get OpenAI API key ↗", "https://platform.openai.com/api-keys"},
    {"googleKey", "Google", "AIza…", "Get Google API key ↗",
     "https://aistudio.google.com/app/apikey"},
}};

// The footer's addresses and version.
inline constexpr std::string_view kProductSite = "https://korvi.app";
inline constexpr std::string_view kContactEmail = "feedback@korvi.app";

// "Saved" shows this long after Save.
inline constexpr std::chrono::milliseconds kSavedFlagDuration{1800};
// The local Ollama server is given this long to list its models.
inline constexpr std::chrono::milliseconds kOllamaTagsTimeout{2000};
// Token budgets below this are refused: the warning divides by the budget.
inline constexpr std::int64_t kMinTokenBudget = 1;

// ---- the state the page draws ---------------------------------------------------------

struct ModelChoice {
  std::string value;
  std::string label;
  bool installed = false;  // reported by the local Ollama server, not in the fixed list
  bool operator==(const ModelChoice&) const = default;
};

// The choices of a model list: the provider's fixed entries, then (for Ollama) the installed
// models not among them, then the current value when it is none of these, labelled by itself,
// so the list always shows the model in use.
std::vector<ModelChoice> modelChoices(const base::Choice<model::Provider>& provider, bool parser,
                                      const std::vector<std::string>& installed,
                                      std::string_view current);

struct KeyFieldState {
  std::string name;
  bool present = false;              // a key is set
  bool revealed = false;             // the switch reads "hide"
  std::optional<std::string> value;  // only while revealed
  bool operator==(const KeyFieldState&) const = default;
};

struct OllamaModels {
  enum class State { kNotAsked, kAsking, kAnswered, kSilent };
  State state = State::kNotAsked;
  std::vector<std::string> installed;  // names in the server's order
  std::string origin;
  bool operator==(const OllamaModels&) const = default;
};
// The line under the Ollama lists; empty unless the server did not answer.
std::string ollamaLine(const OllamaModels& models);

// The "Browser extension" section's first line: where the endpoint listens, or why not.
std::string endpointLine(const base::ExtractEndpointStatus& status);

struct ExtensionSection {
  base::ExtractEndpointStatus status;
  std::string line;  // endpointLine
  bool tokenRevealed = false;
  std::optional<std::string> token;  // only while revealed
  bool renewing = false;             // "New token" is being stored
  std::optional<std::string> error;  // the last failure to read or renew the token
  bool operator==(const ExtensionSection&) const = default;
};

struct SettingsModalState {
  std::string tab;
  std::vector<KeyFieldState> keys;  // in kKeyFields order
  model::Settings settings;         // the live record
  std::string chatModel;            // the chat model field of the chosen provider
  std::vector<ModelChoice> chatModels;
  std::vector<ModelChoice> parserModels;
  bool dark = true;
  bool saved = false;
  model::UsageCounters sinceStart;
  model::UsageCounters lifetime;
  OllamaModels ollama;
  std::string ollamaLine;
  ExtensionSection extension;
  bool operator==(const SettingsModalState&) const = default;
};

// ---- the dialog ----------------------------------------------------------------------

class SettingsModal : public base::Observable {
 public:
  struct Services {
    model::SettingsStore& settings;
    model::UsageStore& usage;
    store::SessionStore& sessions;
    base::Http& http;
    std::string ollamaOrigin;  // the local server's origin, as the providers use it
    base::ExtractEndpointControl& endpoint;
  };
  explicit SettingsModal(Services services);
  SettingsModal(const SettingsModal&) = delete;
  SettingsModal& operator=(const SettingsModal&) = delete;

  SettingsModalState state() const;

  // The dialog was shown. The tab it shows is kept from the last time; showing "Models"
  // asks the Ollama server for its models.
  void shown();
  // One of kSettingsTabs; another name throws std::invalid_argument.
  void setTab(std::string_view tab);

  // An edit of one field of the record, by its name there, with a value of its type
  // ("chatModel" names the chat model field of the chosen provider). The five switches
  // of the "Layout" tab save the record at once. Throws std::invalid_argument for an
  // unknown field, a value of the wrong type, a provider that is not one of the four, an
  // empty model or a token budget below kMinTokenBudget; nothing changes then.
  void setField(std::string_view field, const base::Json& value);
  // A key field's text, in memory until Save. Throws std::invalid_argument for a name
  // outside kKeyFields.
  void setKey(std::string_view name, std::string value);
  void revealKey(std::string_view name, bool revealed);

  // Writes the record, starts storing the keys without waiting, gives the sessions store
  // the token budget, and shows "Saved" for kSavedFlagDuration.
  void save();
  // Flips between the dark and the light theme, applied and stored at once.
  void toggleTheme();
  // "Reset counter": every usage counter to zero, at once.
  void resetUsage();

  void revealToken(bool revealed);
  // The extract token, for Copy. Throws std::runtime_error when it cannot be had.
  std::string token() const;
  // "New token": the old one is refused from now on. A failure is shown in the section.
  base::Task<void> newToken();

  // Asks the Ollama server for its installed models (GET {origin}/api/tags, with
  // kOllamaTagsTimeout); a call while one is under way does nothing.
  base::Task<void> refreshOllamaModels();

  base::Task<void> idle();

 private:
  void askOllama();

  Services services_;
  std::string tab_{kSettingsTabs[0]};
  std::array<bool, kKeyFields.size()> revealed_{};
  bool dark_ = true;
  bool saved_ = false;
  std::uint64_t saves_ = 0;
  OllamaModels ollama_;
  bool tokenRevealed_ = false;
  bool renewing_ = false;
  std::optional<std::string> tokenError_;
  base::Subscription endpointChanges_;
  base::BackgroundWork background_;
  base::ThreadCheck thread_{"settings dialog"};
};

}  // namespace ui
