/*
 * Answers the settings window: builds the state the page draws and turns its named edits into
 * changes of the settings, keys, theme, usage and extension token. Free functions hold the pure
 * parts (choosing a model list, wording a status line, reading a model-list answer), and the class
 * keeps only what the services don't: the tab, the reveal flags, the "Saved" flag and the last
 * Ollama answer. Mutators check the thread, and those that change this local state call notify(),
 * after which state() composes the whole picture again. Slow work runs in background_, which
 * idle() waits for.
 */
#include "ui/settings_modal.h"

#include <algorithm>
#include <exception>
#include <span>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "base/log.h"
#include "base/runtime.h"
#include "model/chat_providers.h"

namespace ui {
namespace {

using S = model::Settings;

// One boolean setting that setField can change by name. The pointer to member lets one loop serve
// every row, so a new switch needs a table row and no new branch.
struct SwitchField {
  std::string_view name;
  bool S::*member;
  bool savesAtOnce;  // the "Layout" tab's switches
};
constexpr SwitchField kSwitches[] = {
    {"forceTouch", &S::forceTouch, true},
    {"syntacticDeep", &S::syntacticDeep, true},
    {"showButtonLabels", &S::showButtonLabels, true},
    {"showMedia", &S::showMedia, true},
    {"previewDescription", &S::previewDescription, true},
    {"noiseDefault", &S::noiseDefault, false},
    {"accurateNoise", &S::accurateNoise, false},
};

// As SwitchField, for settings that hold a provider. The incoming name must be one that enumNamed
// knows, or setField throws and the setting keeps its value.
struct ProviderField {
  std::string_view name;
  base::Choice<model::Provider> S::*member;
};
constexpr ProviderField kProviders[] = {
    {"defaultModel", &S::defaultModel},
    {"parserProvider", &S::parserProvider},
};
constexpr std::string_view kParserModelField = "parserModel";

constexpr std::string_view kChatModelField = "chatModel";
constexpr std::string_view kTokenBudgetField = "tokenBudget";

// The chat model field of `provider`, or null for a name that is none of the four.
std::string S::*chatModelField(const base::Choice<model::Provider>& provider) {
  // A Choice may hold a name outside the enum, for which known() is empty. Callers must test the
  // returned pointer before using it: state() then skips the chat model, and setField refuses the
  // edit.
  if (!provider.known()) return nullptr;
  switch (*provider.known()) {
    case model::Provider::kClaude:
      return &S::claudeChatModel;
    case model::Provider::kGpt:
      return &S::gptChatModel;
    case model::Provider::kGemini:
      return &S::geminiChatModel;
    case model::Provider::kOllama:
      return &S::ollamaChatModel;
  }
  return nullptr;
}

// Turns a key's name into its position in kKeyFields. revealed_ is indexed by the same positions,
// so the two must keep the same order. An unknown name throws, so no caller gets an index out of
// range.
std::size_t keyIndex(std::string_view name) {
  for (std::size_t i = 0; i < kKeyFields.size(); ++i) {
    if (kKeyFields[i].name == name) return i;
  }
  throw std::invalid_argument("unknown key field: " + std::string(name));
}

// `expected` completes the sentence: the field "forceTouch" with "true or false" gives "settings
// field forceTouch takes true or false". It never returns, so callers may read the value straight
// after their check.
[[noreturn]] void wrongValue(std::string_view field, std::string_view expected) {
  throw std::invalid_argument("settings field " + std::string(field) + " takes " +
                              std::string(expected));
}

std::string modelValue(std::string_view field, const base::Json& value) {
  // The type test must come first, because get_ref throws its own type error on a value that is
  // not a string.
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
    wrongValue(field, "a model name");
  }
  return value.get<std::string>();
}

// The names of a /api/tags answer: {"models": [{"name": ...}, ...]}; nothing else counts.
std::optional<std::vector<std::string>> installedModels(const base::HttpResponse& response) {
  // An empty optional means there was no usable answer, while an empty vector means the server
  // answered and listed nothing. refreshOllamaModels turns the first into kSilent and the second
  // into kAnswered.
  if (response.status != 200) return std::nullopt;
  const auto body = base::parseWholeJson(response.body);
  if (!body.is_object()) return std::nullopt;
  const auto models = body.find("models");
  if (models == body.end() || !models->is_array()) return std::nullopt;
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const auto& entry : *models) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    // An entry without a string under "name" may still give one under "model"; with neither it is
    // skipped, and the other entries still count.
    if (name == entry.end() || !name->is_string()) name = entry.find("model");
    if (name == entry.end() || !name->is_string()) continue;
    const auto& text = name->get_ref<const std::string&>();
    // insert().second is false for a name already seen, so duplicates drop out and the first
    // occurrence keeps its place in the server's order.
    if (!text.empty() && seen.insert(text).second) names.push_back(text);
  }
  return names;
}

}  // namespace

// Builds the list in three steps: the fixed table's rows for the provider, then installed models
// (Ollama only), then the current value if nothing listed it yet. With a table row "a", installed
// {"a", "b"} and current "c", the result is a, b, c, and only b carries the true flag.
std::vector<ModelChoice> modelChoices(const base::Choice<model::Provider>& provider, bool parser,
                                      const std::vector<std::string>& installed,
                                      std::string_view current) {
  std::vector<ModelChoice> choices;
  // Looks through `choices` by reference, so it also sees rows added by earlier steps and the list
  // never gains a second row with the same value.
  auto listed = [&](std::string_view value) {
    return std::any_of(choices.begin(), choices.end(),
                       [&](const ModelChoice& choice) { return choice.value == value; });
  };
  const std::span<const ModelOption> table = parser ? std::span<const ModelOption>(kParserModels)
                                                    : std::span<const ModelOption>(kChatModels);
  for (const ModelOption& option : table) {
    if (option.provider == provider) {
      choices.push_back({std::string(option.value), std::string(option.label), false});
    }
  }
  if (provider == model::Provider::kOllama) {
    for (const auto& name : installed) {
      if (!listed(name)) choices.push_back({name, name, true});
    }
  }
  // Keeps a chosen model selectable even when neither the table nor the server names it, for
  // example after Ollama stopped answering and its installed list was cleared.
  if (!current.empty() && !listed(current)) {
    choices.push_back({std::string(current), std::string(current), false});
  }
  return choices;
}

std::string ollamaLine(const OllamaModels& models) {
  if (models.state != OllamaModels::State::kSilent) return {};
  return "The Ollama server at " + models.origin +
         " did not answer, so only the built-in models are listed.";
}

std::string endpointLine(const base::ExtractEndpointStatus& status) {
  using State = base::ExtractEndpointStatus::State;
  const std::string port = std::to_string(status.port);
  switch (status.state) {
    case State::kStarting:
      return "Starting…";
    case State::kListening:
      return "Listening on 127.0.0.1:" + port;
    case State::kPortTaken:
      return "Port " + port +
             " is taken by another program: pages from the browser extension go there, not here";
    // Leaves the switch for the return below, the one line that shows status.error.
    case State::kFailed:
      break;
  }
  return "Not listening: " + status.error;
}

SettingsModal::SettingsModal(Services services)
    : services_(std::move(services)),
      dark_(services_.settings.theme() != model::Theme::kLight),
      endpointChanges_(services_.endpoint.subscribe([this] { notify(); })) {
  ollama_.origin = services_.ollamaOrigin;
}

SettingsModalState SettingsModal::state() const {
  SettingsModalState state;
  state.tab = tab_;
  const model::ProviderKeys& keys = services_.settings.keys();
  for (std::size_t i = 0; i < kKeyFields.size(); ++i) {
    const std::string& key = model::providerKey(keys, kKeyFields[i].name);
    // The page always learns whether a key is set, but gets its text only while that key is
    // revealed.
    state.keys.push_back({std::string(kKeyFields[i].name), !key.empty(), revealed_[i],
                          revealed_[i] ? std::optional(key) : std::nullopt});
  }
  const S& settings = services_.settings.settings();
  state.settings = settings;
  if (auto field = chatModelField(settings.defaultModel)) state.chatModel = settings.*field;
  state.chatModels = modelChoices(settings.defaultModel, false, ollama_.installed, state.chatModel);
  state.parserModels =
      modelChoices(settings.parserProvider, true, ollama_.installed, settings.parserModel);
  state.dark = dark_;
  state.saved = saved_;
  state.sinceStart = services_.usage.sinceStart();
  state.lifetime = services_.usage.lifetime();
  state.ollama = ollama_;
  state.ollamaLine = ollamaLine(ollama_);
  ExtensionSection& extension = state.extension;
  extension.status = services_.endpoint.status();
  extension.line = endpointLine(extension.status);
  extension.tokenRevealed = tokenRevealed_;
  extension.renewing = renewing_;
  extension.error = tokenError_;
  // The token is read only while revealed. If reading throws, the message replaces the renewal
  // error in this snapshot alone; tokenError_ keeps its value, and the rest of the state is still
  // delivered.
  if (tokenRevealed_) {
    try {
      extension.token = services_.endpoint.token();
    } catch (const std::exception& e) {
      extension.error = e.what();
    }
  }
  return state;
}

// ---- tabs ----------------------------------------------------------------------------

void SettingsModal::shown() {
  thread_.check("shown");
  // Only the first tab asks for the installed models, both here when the window appears and in
  // setTab when the user moves to it.
  if (tab_ == kSettingsTabs[0]) askOllama();
}

void SettingsModal::setTab(std::string_view tab) {
  thread_.check("setTab");
  if (std::find(kSettingsTabs.begin(), kSettingsTabs.end(), tab) == kSettingsTabs.end()) {
    throw std::invalid_argument("unknown settings tab: " + std::string(tab));
  }
  // Choosing the open tab again neither notifies nor sends another request to Ollama.
  if (tab == tab_) return;
  tab_ = tab;
  notify();
  if (tab_ == kSettingsTabs[0]) askOllama();
}

// ---- edits ---------------------------------------------------------------------------

void SettingsModal::setField(std::string_view field, const base::Json& value) {
  // Looks the field up in the switches, then the providers, then the three single fields, and
  // throws if none match. Each value is checked before edit() is called, so a refused value leaves
  // the settings as they were.
  thread_.check("setField");
  for (const SwitchField& entry : kSwitches) {
    if (entry.name != field) continue;
    if (!value.is_boolean()) wrongValue(field, "true or false");
    services_.settings.edit([&](S& s) { s.*entry.member = value.get<bool>(); });
    if (entry.savesAtOnce) services_.settings.save();
    return;
  }
  for (const ProviderField& entry : kProviders) {
    if (entry.name != field) continue;
    const std::optional<model::Provider> provider =
        base::enumNamed<model::Provider>(modelValue(field, value));
    if (!provider) wrongValue(field, "claude, gpt, gemini or ollama");
    services_.settings.edit([&](S& s) { s.*entry.member = *provider; });
    return;
  }
  if (field == kParserModelField) {
    std::string text = modelValue(field, value);
    services_.settings.edit([&](S& s) { s.parserModel = std::move(text); });
    return;
  }
  if (field == kChatModelField) {
    std::string text = modelValue(field, value);
    // The chat model belongs to whichever provider is the default at this moment: with GPT as
    // default the text goes to gptChatModel and the other providers' choices stay. A caller
    // changing both must therefore set defaultModel first.
    auto member = chatModelField(services_.settings.settings().defaultModel);
    if (!member) wrongValue(field, "a model of a known provider");
    services_.settings.edit([&](S& s) { s.*member = std::move(text); });
    return;
  }
  if (field == kTokenBudgetField) {
    // The integer test guards the get() after it and also refuses fractions and numbers written as
    // 5000.0, which JSON holds as floating point.
    if (!value.is_number_integer() || value.get<std::int64_t>() < kMinTokenBudget) {
      wrongValue(field, "a whole number of tokens, at least " + std::to_string(kMinTokenBudget));
    }
    services_.settings.edit([&](S& s) { s.tokenBudget = value.get<std::int64_t>(); });
    return;
  }
  throw std::invalid_argument("unknown settings field: " + std::string(field));
}

void SettingsModal::setKey(std::string_view name, std::string value) {
  thread_.check("setKey");
  // Called only for its exception: an unknown name is refused before the keys are touched.
  keyIndex(name);
  services_.settings.editKeys(
      [&](model::ProviderKeys& keys) { model::providerKey(keys, name) = std::move(value); });
}

void SettingsModal::revealKey(std::string_view name, bool revealed) {
  thread_.check("revealKey");
  bool& flag = revealed_[keyIndex(name)];
  if (flag == revealed) return;
  flag = revealed;
  notify();
}

// ---- Save, theme, usage ----------------------------------------------------------------

void SettingsModal::save() {
  thread_.check("save");
  services_.settings.save();
  // Failures are the store's to absorb; "Saved" shows regardless.
  background_.start(services_.settings.saveKeys(), "[korvi:settings] saveKeys");
  // The sessions receive the new budget here; setField changes it in the settings alone.
  services_.sessions.setTokenBudget(static_cast<double>(services_.settings.settings().tokenBudget));
  saved_ = true;
  // Each save takes its own number. If save 1 is followed by save 2 before its pause ends, the
  // first timer wakes, finds saves_ at 2 and leaves the flag to the second.
  const std::uint64_t save = ++saves_;
  notify();
  // The lambda takes `this` and the number as parameters instead of capturing them: parameters are
  // copied into the coroutine's frame, while captures would die with the temporary lambda at the
  // end of this statement.
  background_.start(
      [](SettingsModal* self, std::uint64_t which) -> base::Task<void> {
        co_await base::sleepFor(kSavedFlagDuration);
        // A later Save shows the flag for its own full time.
        if (self->saves_ != which) co_return;
        self->saved_ = false;
        self->notify();
      }(this, save),
      "[korvi:settings] saved flag");
}

void SettingsModal::toggleTheme() {
  thread_.check("toggleTheme");
  dark_ = !dark_;
  services_.settings.setTheme(dark_ ? model::Theme::kDark : model::Theme::kLight);
  notify();
}

void SettingsModal::resetUsage() {
  thread_.check("resetUsage");
  services_.usage.resetLifetime();
}

// ---- the browser extension ------------------------------------------------------------

void SettingsModal::revealToken(bool revealed) {
  thread_.check("revealToken");
  if (tokenRevealed_ == revealed) return;
  tokenRevealed_ = revealed;
  notify();
}

// Hands out the token whether or not it is revealed. Unlike state(), it lets a failure to read it
// reach the caller.
std::string SettingsModal::token() const {
  return services_.endpoint.token();
}

base::Task<void> SettingsModal::newToken() {
  thread_.check("newToken");
  // A second request during a renewal returns at once, without waiting for the first to finish.
  if (renewing_) co_return;
  renewing_ = true;
  notify();
  std::optional<std::string> error;
  try {
    co_await services_.endpoint.newToken();
  } catch (...) {
    // The exception is described inside the handler because std::current_exception() is null once
    // the handler has ended. The failure stops here and reaches the page through tokenError_.
    error = "The new token could not be stored: " + base::describe(std::current_exception());
    base::logFailure("[korvi:settings] newToken", *error);
  }
  renewing_ = false;
  // Success leaves `error` empty, so this also clears the message of an earlier failure.
  tokenError_ = std::move(error);
  notify();
}

// ---- Ollama ----------------------------------------------------------------------------

void SettingsModal::askOllama() {
  background_.start(refreshOllamaModels(), "[korvi:settings] ollamaModels");
}

base::Task<void> SettingsModal::refreshOllamaModels() {
  thread_.check("refreshOllamaModels");
  // kAsking doubles as the mark of a request under way, so shown() and setTab() in quick
  // succession send one request. The earlier installed list stays on offer until the answer comes.
  if (ollama_.state == OllamaModels::State::kAsking) co_return;
  ollama_.state = OllamaModels::State::kAsking;
  notify();
  base::HttpRequest request;
  request.url = services_.ollamaOrigin + "/api/tags";
  request.headers = {{"accept", "application/json"}};
  request.timeout = kOllamaTagsTimeout;
  // Stays empty after an HttpError, a status other than 200 or a body of another shape, so all
  // three end as kSilent below.
  std::optional<std::vector<std::string>> names;
  try {
    names = installedModels(co_await services_.http.send(std::move(request)));
  } catch (const base::HttpError&) {
    // Not running, or too slow: the fixed list alone.
  }
  if (names) {
    ollama_.state = OllamaModels::State::kAnswered;
    ollama_.installed = std::move(*names);
  } else {
    // What an earlier answer listed may be gone: only what the server says now is offered.
    ollama_.state = OllamaModels::State::kSilent;
    ollama_.installed.clear();
  }
  notify();
}

base::Task<void> SettingsModal::idle() {
  // Covers what was started through background_: key saves, the "Saved" timers and the model
  // requests of askOllama(). A newToken() or refreshOllamaModels() awaited directly is its
  // caller's to wait for.
  co_await background_.idle();
}

}  // namespace ui
