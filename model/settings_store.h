// The "settings" store: the live settings record, the three provider keys and the theme.
//
// The record is read from the preferences ("korvi_settings") when the store is made and laid
// over the defaults field by field; a field that is missing, or stored with another JSON
// type than its default's, keeps the default. From then on the in-memory record is the
// truth: edit() changes it at once, and save() writes all sixteen fields in their order.
//
// The provider keys live only in memory and in the secret service. loadKeys() fills them
// once per run, moving keys an older version kept inside the record into the secret service;
// saveKeys() writes them back. A key is never written to the preferences by this store,
// with one exception: a key found in the record that could not be moved yet (the secret
// service failed) is carried along by save() until it has been moved or replaced, so that
// an unavailable service at start never loses it; the saveKeys() that moves or replaces it
// also removes it from the stored record at once.
//
// Other code holds `const Settings&` / `const ProviderKeys&` to the live values and reads
// them at the moment of a request. Every change notifies subscribers once. Every key value
// the store holds, loaded or typed, is registered with the log's mask (base/log.h), so no
// diagnostic line shows it, even one quoting a provider's reply.
//
// Interface thread only (checked at every mutator). The preferences and the secrets must
// outlive the store, and the store must outlive the tasks of loadKeys() and saveKeys().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/observable.h"
#include "base/preferences.h"
#include "base/secrets.h"
#include "base/task.h"
#include "base/thread_check.h"
#include "model/settings.h"

namespace model {

enum class Theme { kDark, kLight };

// The key field of `keys` that `name` (one of PROVIDER_KEY_NAMES) names.
std::string& providerKey(ProviderKeys& keys, std::string_view name);
const std::string& providerKey(const ProviderKeys& keys, std::string_view name);

class SettingsStore : public base::Observable {
 public:
  SettingsStore(base::Preferences& preferences, base::Secrets& secrets);

  const Settings& settings() const { return settings_; }
  const ProviderKeys& keys() const { return keys_; }

  // Changes the live record (not persisted until save()) and notifies.
  void edit(const std::function<void(Settings&)>& change);
  // Changes the keys in memory (not stored until saveKeys()) and notifies.
  void editKeys(const std::function<void(ProviderKeys&)>& change);

  // Writes the sixteen fields as they are now under SETTINGS_KEY.
  void save();

  // For each name in turn: the secret service's value; when it holds none, the record's
  // legacy value, moved into the service; when the service fails, the legacy value. Every
  // legacy copy the service now answers for (moved, or superseded by the service's own key)
  // is dropped from the stored record at once, the rest of the record left as stored. Never
  // fails.
  base::Task<void> loadKeys();

  // Stores each non-empty key and removes each empty one, the three at once. Failures
  // are ignored: the keys stay in memory for this run. Completes when all three are done.
  base::Task<void> saveKeys();

  // Stores `value` as the key `name` (one of PROVIDER_KEY_NAMES) in the secret service, or
  // removes it there when empty, and drops any copy an older version left in the stored
  // record, so that neither a replaced nor a deleted key lives on in the preferences (nor
  // comes back from there at the next loadKeys()). Unlike saveKeys(), a failure of the
  // service fails the task, and the key in memory changes only on success.
  base::Task<void> replaceKey(std::string name, std::string value);

  // "light" stored under THEME_KEY means light; anything else, or nothing, dark.
  Theme theme() const { return theme_; }
  // Stores "dark" or "light" at once and notifies.
  void setTheme(Theme theme);

 private:
  std::string readLegacyKey(std::string_view name) const;
  void maskKeysInLog() const;
  base::Task<void> saveKey(std::string name, std::string value);
  // Removes the fields `names` from the stored record, leaving everything else as stored.
  void dropFromStoredRecord(const std::vector<std::string>& names);

  base::Preferences& preferences_;
  base::Secrets& secrets_;
  Settings settings_;
  ProviderKeys keys_;
  Theme theme_ = Theme::kDark;
  // Keys found in the record that are not in the secret service yet, by name.
  std::map<std::string, std::string, std::less<>> unmovedLegacyKeys_;
  base::ThreadCheck thread_{"settings"};
};

}  // namespace model
