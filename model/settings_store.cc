/*
 * Holds the live settings, provider keys and theme, and keeps the settings record and the theme in
 * the preferences but the keys in the secret service. A key found in the settings record is a
 * legacy copy: loadKeys moves it to the service, and unmovedLegacyKeys_ remembers those that could
 * not be moved, so that save can write them back into the record it rebuilds. The functions edit
 * and editKeys change memory and notify; storing the result takes a later save or saveKeys.
 */
#include "model/settings_store.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/runtime.h"

namespace model {
namespace {

// The one list of the record's fields, in their stored order; loading and saving both walk it.
template <typename Record, typename Visit>
void forEachField(Record& s, Visit&& visit) {
  // These names are the keys of the stored JSON, so renaming one makes existing records lose that
  // value and fall back to the default.
  visit("defaultModel", s.defaultModel);
  visit("tokenBudget", s.tokenBudget);
  visit("noiseDefault", s.noiseDefault);
  visit("accurateNoise", s.accurateNoise);
  visit("parserProvider", s.parserProvider);
  visit("parserModel", s.parserModel);
  visit("parserMode", s.parserMode);
  visit("claudeChatModel", s.claudeChatModel);
  visit("gptChatModel", s.gptChatModel);
  visit("geminiChatModel", s.geminiChatModel);
  visit("ollamaChatModel", s.ollamaChatModel);
  visit("forceTouch", s.forceTouch);
  visit("showButtonLabels", s.showButtonLabels);
  visit("syntacticDeep", s.syntacticDeep);
  visit("showMedia", s.showMedia);
  visit("previewDescription", s.previewDescription);
}

// Each reader leaves `field` at its default unless `value` has the field's own type.
void readField(const base::Json& value, std::string& field) {
  if (value.is_string()) field = value.get<std::string>();
}
template <base::NamedEnum E>
void readField(const base::Json& value, base::Choice<E>& field) {
  if (value.is_string()) field = base::Choice<E>::fromText(value.get<std::string>());
}
void readField(const base::Json& value, bool& field) {
  if (value.is_boolean()) field = value.get<bool>();
}
void readField(const base::Json& value, std::int64_t& field) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // A number above the signed maximum leaves the default in place, where a plain cast would make
    // it negative.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      field = static_cast<std::int64_t>(n);
    }
  } else if (value.is_number_integer()) {
    field = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    // 5000.0 is how some writers spell 5000; a fraction is not a token count.
    double n = value.get<double>();
    // The bound lies just under 2^53, up to which a double holds each whole number exactly. 5000.0
    // is stored as 5000; 2.5 fails the floor test.
    if (std::isfinite(n) && n == std::floor(n) && std::fabs(n) <= 9.0e15) {
      field = static_cast<std::int64_t>(n);
    }
  }
}

// A field as the record stores it.
template <typename T>
const T& storedValue(const T& field) {
  return field;
}
template <base::NamedEnum E>
std::string storedValue(const base::Choice<E>& field) {
  return std::string(field.text());
}

std::optional<base::Json> parseRecord(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return std::nullopt;
  auto record = base::parseWholeJson(*stored);
  if (!record.is_object()) return std::nullopt;
  return record;
}

Settings loadSettings(const base::Preferences& preferences) {
  // Starting from the defaults, a record that lacks a field still gives a complete value, and a
  // value of the wrong type costs only its own field.
  Settings settings = DEFAULT_SETTINGS;
  auto record = parseRecord(preferences.getItem(SETTINGS_KEY));
  if (!record) return settings;
  forEachField(settings, [&](const char* name, auto& field) {
    auto it = record->find(name);
    if (it != record->end()) readField(*it, field);
  });
  return settings;
}

// Waits for a fixed number of concurrently started tasks.
struct Join {
  // The count must be above 0, since done is set only by the arrival that brings remaining down to
  // 0.
  explicit Join(int count) : remaining(count) {}
  int remaining;
  base::OneShot<void> done;
  void arrive() {
    if (--remaining == 0) done.setValue();
  }
};

}  // namespace

namespace {

// Keys is deduced as const or not, so this one lookup serves both overloads of providerKey.
template <typename Keys>
auto& keyField(Keys& keys, std::string_view name) {
  if (name == "anthropicKey") return keys.anthropicKey;
  if (name == "openaiKey") return keys.openaiKey;
  if (name == "googleKey") return keys.googleKey;
  throw std::invalid_argument("unknown provider key name");
}

}  // namespace

std::string& providerKey(ProviderKeys& keys, std::string_view name) {
  return keyField(keys, name);
}

const std::string& providerKey(const ProviderKeys& keys, std::string_view name) {
  return keyField(keys, name);
}

// The settings are ready after construction, but the keys need loadKeys, because the secret
// service is asked asynchronously. A theme other than exactly "light", or none at all, gives the
// dark one.
SettingsStore::SettingsStore(base::Preferences& preferences, base::Secrets& secrets)
    : preferences_(preferences), secrets_(secrets), settings_(loadSettings(preferences)) {
  theme_ = preferences_.getItem(THEME_KEY) == "light" ? Theme::kLight : Theme::kDark;
}

void SettingsStore::edit(const std::function<void(Settings&)>& change) {
  thread_.check("edit");
  change(settings_);
  notify();
}

void SettingsStore::editKeys(const std::function<void(ProviderKeys&)>& change) {
  thread_.check("editKeys");
  change(keys_);
  // Comes before notify, so that whatever a listener logs is already masked for the new keys.
  maskKeysInLog();
  notify();
}

void SettingsStore::maskKeysInLog() const {
  for (std::string_view name : PROVIDER_KEY_NAMES) base::maskInLog(providerKey(keys_, name));
}

void SettingsStore::save() {
  thread_.check("save");
  base::OrderedJson record = base::OrderedJson::object();
  forEachField(settings_,
               [&](const char* name, const auto& field) { record[name] = storedValue(field); });
  // The record is built from nothing, so without this step a key that the service has not accepted
  // would vanish from disk.
  for (const auto& [name, value] : unmovedLegacyKeys_) record[name] = value;
  preferences_.setItem(SETTINGS_KEY,
                       record.dump(-1, ' ', false, base::Json::error_handler_t::replace));
}

std::string SettingsStore::readLegacyKey(std::string_view name) const {
  auto record = parseRecord(preferences_.getItem(SETTINGS_KEY));
  if (!record) return {};
  auto it = record->find(name);
  if (it == record->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

base::Task<void> SettingsStore::loadKeys() {
  thread_.check("loadKeys");
  // Record copies the service now holds an answer for: they leave the stored record at once,
  // whether they were just moved or the service already had a key of its own.
  std::vector<std::string> settled;
  for (std::string_view nameView : PROVIDER_KEY_NAMES) {
    std::string name(nameView);
    std::string legacy = readLegacyKey(name);
    std::string value;
    try {
      value = (co_await secrets_.getSecret(name)).value_or("");
      // A key already in the service wins; the legacy copy is moved only when the service has none
      // or an empty one.
      if (value.empty() && !legacy.empty()) {
        co_await secrets_.setSecret(name, legacy);
        value = legacy;
      }
      unmovedLegacyKeys_.erase(name);
      // Reached only after the service calls have succeeded, so a key leaves the record only once
      // the service holds one.
      if (!legacy.empty()) settled.push_back(name);
    } catch (...) {
      // The service is unavailable: the record's key serves this run and stays in the record.
      value = legacy;
      if (legacy.empty()) {
        unmovedLegacyKeys_.erase(name);
      } else {
        unmovedLegacyKeys_[name] = legacy;
      }
    }
    providerKey(keys_, name) = std::move(value);
  }
  dropFromStoredRecord(settled);
  maskKeysInLog();
  notify();
}

base::Task<void> SettingsStore::saveKeys() {
  thread_.check("saveKeys");
  std::vector<std::string> carried;
  // Notes which keys the record may still carry, before the steps below remove entries from the
  // map; the difference at the end tells which copies to drop.
  for (const auto& [name, value] : unmovedLegacyKeys_) carried.push_back(name);
  for (std::string_view name : PROVIDER_KEY_NAMES) {
    // A key the user replaced or emptied must not survive in the record as its old value.
    auto legacy = unmovedLegacyKeys_.find(name);
    if (legacy != unmovedLegacyKeys_.end() && legacy->second != providerKey(keys_, name)) {
      unmovedLegacyKeys_.erase(legacy);
    }
  }
  auto join = std::make_shared<Join>(static_cast<int>(PROVIDER_KEY_NAMES.size()));
  for (std::string_view name : PROVIDER_KEY_NAMES) {
    // The lambda captures nothing on purpose: captures would die with the temporary lambda while
    // its coroutine is still suspended, whereas parameters are kept in the coroutine itself.
    base::spawn(
        [](SettingsStore* self, std::string name, std::string value,
           std::shared_ptr<Join> join) -> base::Task<void> {
          // saveKey swallows service failures, so arrive runs for a failed key too; an exception
          // passing this line would leave the wait on done without an end.
          co_await self->saveKey(std::move(name), std::move(value));
          join->arrive();
        }(this, std::string(name), providerKey(keys_, name), join),
        "[korvi:settings] saveKeys");
  }
  co_await join->done;
  // A key still in the map was not accepted by the service, so its copy in the record has to stay.
  std::erase_if(carried,
                [&](const std::string& name) { return unmovedLegacyKeys_.contains(name); });
  dropFromStoredRecord(carried);
}

// Unlike saveKey, this lets a service failure reach the caller. Memory and the record change only
// after the service call, so a failure leaves the old key in use.
base::Task<void> SettingsStore::replaceKey(std::string name, std::string value) {
  thread_.check("replaceKey");
  if (value.empty()) {
    co_await secrets_.deleteSecret(name);
  } else {
    co_await secrets_.setSecret(name, value);
  }
  unmovedLegacyKeys_.erase(name);
  dropFromStoredRecord({name});
  providerKey(keys_, name) = std::move(value);
  maskKeysInLog();
  notify();
}

void SettingsStore::dropFromStoredRecord(const std::vector<std::string>& names) {
  if (names.empty()) return;
  auto stored = preferences_.getItem(SETTINGS_KEY);
  if (!stored) return;
  // Edits the stored text itself, not the live settings, so unsaved edits are not written along
  // with it. The ordered type keeps the remaining fields in their places.
  auto record = base::parseWholeJson<base::OrderedJson>(*stored);
  if (!record.is_object()) return;
  bool changed = false;
  for (const auto& name : names) changed |= record.erase(name) > 0;
  if (changed) {
    preferences_.setItem(SETTINGS_KEY,
                         record.dump(-1, ' ', false, base::Json::error_handler_t::replace));
  }
}

base::Task<void> SettingsStore::saveKey(std::string name, std::string value) {
  try {
    if (value.empty()) {
      co_await secrets_.deleteSecret(name);
    } else {
      co_await secrets_.setSecret(name, value);
    }
    // Forgetting the legacy copy only after success lets saveKeys see which keys failed.
    unmovedLegacyKeys_.erase(name);
  } catch (...) {
    // Ignored by design: the key keeps working from memory for the rest of the run.
  }
}

void SettingsStore::setTheme(Theme theme) {
  thread_.check("setTheme");
  theme_ = theme;
  preferences_.setItem(THEME_KEY, theme == Theme::kLight ? "light" : "dark");
  notify();
}

}  // namespace model
