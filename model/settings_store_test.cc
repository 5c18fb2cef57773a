#include "model/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/preference_file.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "platform/keyring_testing.h"
#include "platform/secret_store.h"

namespace model {
namespace {

class SettingsStoreTest : public testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void TearDown() override { prefs_.reset(); }

  // A fresh start of the program over the same preference file.
  void reopen() {
    prefs_.reset();
    prefs_ = std::make_unique<base::PreferenceFile>(dir_ / "preferences.json");
  }
  std::optional<std::string> storedRecord() const { return prefs_->getItem(SETTINGS_KEY); }

  // Runs `secret-tool lookup` for the entry `name`; "" when there is none.
  std::string serviceValue(const std::string& name) const {
    return keyring_
        ->secretTool({"lookup", "service", "com.korvi.app", "username", name, "target", "default"})
        .output;
  }
  std::optional<base::Json> storedJson() const {
    auto text = storedRecord();
    if (!text) return std::nullopt;
    return base::Json::parse(*text);
  }

  base::TempDir scratch_{"korvi-settings"};
  std::filesystem::path dir_ = scratch_.path();
  std::unique_ptr<base::PreferenceFile> prefs_;
  std::unique_ptr<platform::PrivateKeyring> keyring_ = std::make_unique<platform::PrivateKeyring>();
  platform::SecretStore secrets_{keyring_->address()};
};

TEST_F(SettingsStoreTest, FirstStartHasDefaultsAndWritesNothing) {
  SettingsStore store(*prefs_, secrets_);
  EXPECT_EQ(store.settings(), DEFAULT_SETTINGS);
  EXPECT_EQ(store.keys(), ProviderKeys{});
  EXPECT_EQ(store.theme(), Theme::kDark);
  EXPECT_EQ(storedRecord(), std::nullopt);
}

TEST_F(SettingsStoreTest, StoredRecordsAreLaidOverTheDefaultsFieldByField) {
  Settings budgetOnly;
  budgetOnly.tokenBudget = 5000;
  Settings mixed;
  mixed.parserMode = ParserMode::kSemantic;
  mixed.showMedia = true;
  const std::pair<std::string, Settings> cases[] = {
      {R"({"tokenBudget":5000})", budgetOnly},
      {R"({"tokenBudget":5000.0})", budgetOnly},
      // A field of another type keeps its default; unknown fields are ignored.
      {R"({"parserMode":"semantic","showMedia":true,"tokenBudget":"5000","noiseDefault":0,
           "defaultModel":null,"forceTouch":"true","tokenBudget2":1,"anthropicKey":"sk-x"})",
       mixed},
      {R"({"tokenBudget":12.5})", DEFAULT_SETTINGS},
      {"", DEFAULT_SETTINGS},
      {"{not json", DEFAULT_SETTINGS},
      {"[5000]", DEFAULT_SETTINGS},
  };
  for (const auto& [stored, expected] : cases) {
    prefs_->setItem(SETTINGS_KEY, stored);
    SettingsStore store(*prefs_, secrets_);
    EXPECT_EQ(store.settings(), expected) << stored;
  }
}

TEST_F(SettingsStoreTest, ProvidersAndModesOutsideTheirSetsAreKeptAndWrittenBackAsStored) {
  prefs_->setItem(SETTINGS_KEY,
                  R"({"defaultModel":"mistral","parserProvider":"olama","parserMode":"deep"})");
  SettingsStore store(*prefs_, secrets_);
  EXPECT_EQ(store.settings().defaultModel.known(), std::nullopt);
  EXPECT_EQ(store.settings().parserProvider.known(), std::nullopt);
  EXPECT_EQ(store.settings().parserMode.known(), std::nullopt);
  store.save();
  const std::string saved = storedRecord().value_or("");
  for (std::string_view field :
       {R"("defaultModel":"mistral")", R"("parserProvider":"olama")", R"("parserMode":"deep")"}) {
    EXPECT_NE(saved.find(field), std::string::npos) << field << " in " << saved;
  }
}

TEST_F(SettingsStoreTest, SaveWritesTheSixteenFieldsInOrderAndSurvivesARestart) {
  {
    prefs_->setItem(SETTINGS_KEY, R"({"tokenBudget":5000,"unknown":1})");
    SettingsStore store(*prefs_, secrets_);
    const Settings& live = store.settings();
    int notifications = 0;
    auto subscription = store.subscribe([&] { ++notifications; });
    store.edit([](Settings& s) { s.claudeChatModel = "claude-opus"; });
    EXPECT_EQ(live.claudeChatModel, "claude-opus");  // readers of the live record see it
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(storedRecord(), R"({"tokenBudget":5000,"unknown":1})");  // not before save
    // An instantly saved switch also persists the earlier unsaved edit.
    store.edit([](Settings& s) { s.syntacticDeep = true; });
    store.save();
  }
  EXPECT_EQ(storedRecord(), R"({"defaultModel":"claude","tokenBudget":5000,"noiseDefault":true,)"
                            R"("accurateNoise":false,"parserProvider":"claude",)"
                            R"("parserModel":"claude-haiku-4-5-20251001","parserMode":"manual",)"
                            R"("claudeChatModel":"claude-opus","gptChatModel":"gpt-4o-mini",)"
                            R"("geminiChatModel":"gemini-2.0-flash","ollamaChatModel":"qwen3:4b",)"
                            R"("forceTouch":false,"showButtonLabels":true,"syntacticDeep":true,)"
                            R"("showMedia":false,"previewDescription":true})");
  reopen();
  SettingsStore store(*prefs_, secrets_);
  EXPECT_EQ(store.settings().claudeChatModel, "claude-opus");
  EXPECT_TRUE(store.settings().syntacticDeep);
  EXPECT_EQ(store.settings().tokenBudget, 5000);
}

TEST_F(SettingsStoreTest, ThemeIsLightOnlyForLight) {
  const std::pair<std::optional<std::string>, Theme> cases[] = {
      {std::nullopt, Theme::kDark}, {"light", Theme::kLight}, {"dark", Theme::kDark},
      {"Light", Theme::kDark},      {"", Theme::kDark},
  };
  for (const auto& [stored, expected] : cases) {
    if (stored) {
      prefs_->setItem(THEME_KEY, *stored);
    } else {
      prefs_->removeItem(THEME_KEY);
    }
    SettingsStore store(*prefs_, secrets_);
    EXPECT_EQ(store.theme(), expected) << stored.value_or("(none)");
  }
  SettingsStore store(*prefs_, secrets_);
  store.setTheme(Theme::kLight);
  EXPECT_EQ(prefs_->getItem(THEME_KEY), "light");
  store.setTheme(Theme::kDark);
  EXPECT_EQ(prefs_->getItem(THEME_KEY), "dark");
}

TEST_F(SettingsStoreTest, LegacyKeyMovesIntoTheServiceAndLeavesTheRecordAtOnce) {
  prefs_->setItem(SETTINGS_KEY, R"({"tokenBudget":5000,"anthropicKey":"sk-legacy","googleKey":7})");
  SettingsStore store(*prefs_, secrets_);
  int notifications = 0;
  auto subscription = store.subscribe([&] { ++notifications; });
  base::runUntilComplete(store.loadKeys());
  EXPECT_EQ(store.keys(), (ProviderKeys{"sk-legacy", "", ""}));
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(serviceValue("anthropicKey"), "sk-legacy");
  EXPECT_EQ(serviceValue("googleKey"), "");  // a non-text legacy value is no key
  auto record = storedJson();
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["tokenBudget"], 5000);
  EXPECT_FALSE(record->contains("anthropicKey"));
}

// The service's own key wins; the record's stale copy must not stay readable in the file
// until some later save, so loading rewrites the file without it.
TEST_F(SettingsStoreTest, KeyInTheServiceWinsAndTheLegacyCopyLeavesTheFileAtOnce) {
  ASSERT_EQ(keyring_
                ->secretTool({"store", "--label=k", "service", "com.korvi.app", "username",
                              "anthropicKey", "target", "default"},
                             "sk-service")
                .status,
            0);
  prefs_->setItem(SETTINGS_KEY, R"({"anthropicKey":"sk-legacy","tokenBudget":5000})");
  prefs_->flush();
  {
    SettingsStore store(*prefs_, secrets_);
    base::runUntilComplete(store.loadKeys());
    EXPECT_EQ(store.keys().anthropicKey, "sk-service");
    prefs_->flush();
  }
  EXPECT_EQ(serviceValue("anthropicKey"), "sk-service");
  std::ifstream file(dir_ / "preferences.json");
  const std::string onDisk((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(onDisk.find("sk-legacy"), std::string::npos) << onDisk;
  reopen();
  EXPECT_EQ(storedJson(), base::Json::parse(R"({"tokenBudget":5000})"));
}

TEST_F(SettingsStoreTest, SaveKeysStoresTheFilledKeysAndRemovesTheEmptiedOnes) {
  SettingsStore store(*prefs_, secrets_);
  store.editKeys([](ProviderKeys& k) { k = {"sk-a", "sk-o", "sk-g"}; });
  base::runUntilComplete(store.saveKeys());
  EXPECT_EQ(serviceValue("anthropicKey"), "sk-a");
  EXPECT_EQ(serviceValue("openaiKey"), "sk-o");
  EXPECT_EQ(serviceValue("googleKey"), "sk-g");

  store.editKeys([](ProviderKeys& k) {
    k.googleKey.clear();
    k.openaiKey = "sk-o2";
  });
  base::runUntilComplete(store.saveKeys());
  EXPECT_EQ(serviceValue("openaiKey"), "sk-o2");
  EXPECT_EQ(serviceValue("googleKey"), "");

  // The next start reads them back.
  SettingsStore next(*prefs_, secrets_);
  base::runUntilComplete(next.loadKeys());
  EXPECT_EQ(next.keys(), (ProviderKeys{"sk-a", "sk-o2", ""}));
  EXPECT_EQ(storedRecord(), std::nullopt);  // keys never touch the record
}

TEST_F(SettingsStoreTest, WithoutAServiceLegacyKeysServeTheRunAndStayUntilMoved) {
  platform::PrivateKeyring emptyBus(platform::PrivateKeyring::Service::kAbsent);
  platform::SecretStore unavailable(emptyBus.address());
  EXPECT_THROW(base::runUntilComplete(unavailable.getSecret("anthropicKey")), std::runtime_error);

  prefs_->setItem(SETTINGS_KEY, R"({"tokenBudget":5000,"anthropicKey":"sk-legacy"})");
  {
    SettingsStore store(*prefs_, unavailable);
    base::runUntilComplete(store.loadKeys());
    EXPECT_EQ(store.keys(), (ProviderKeys{"sk-legacy", "", ""}));
    // A save during the run must not lose the key that could not be moved.
    store.edit([](Settings& s) { s.showMedia = true; });
    store.save();
    EXPECT_EQ((*storedJson())["anthropicKey"], "sk-legacy");
  }
  // Once the service is back, the next start moves it and drops it from the record.
  SettingsStore store(*prefs_, secrets_);
  base::runUntilComplete(store.loadKeys());
  EXPECT_EQ(store.keys().anthropicKey, "sk-legacy");
  EXPECT_EQ(serviceValue("anthropicKey"), "sk-legacy");
  EXPECT_FALSE(storedJson()->contains("anthropicKey"));
  EXPECT_TRUE(store.settings().showMedia);
}

// Real secret stores, one of them chosen for each call: the service coming back mid-run.
class SwitchedSecrets : public base::Secrets {
 public:
  explicit SwitchedSecrets(base::Secrets* target) : target(target) {}
  base::Task<std::optional<std::string>> getSecret(std::string key) override {
    return target->getSecret(std::move(key));
  }
  base::Task<void> setSecret(std::string key, std::string value) override {
    return target->setSecret(std::move(key), std::move(value));
  }
  base::Task<void> deleteSecret(std::string key) override {
    return target->deleteSecret(std::move(key));
  }
  base::Secrets* target;
};

TEST_F(SettingsStoreTest, CarriedLegacyKeyLeavesTheStoredRecordOnceSaveKeysMovesIt) {
  platform::PrivateKeyring emptyBus(platform::PrivateKeyring::Service::kAbsent);
  platform::SecretStore unavailable(emptyBus.address());
  SwitchedSecrets secrets(&unavailable);
  prefs_->setItem(SETTINGS_KEY, R"({"tokenBudget":5000,"anthropicKey":"sk-legacy"})");
  SettingsStore store(*prefs_, secrets);
  base::runUntilComplete(store.loadKeys());
  store.edit([](Settings& s) { s.showMedia = true; });
  store.save();  // the dialog's Save: the record first, then the keys
  secrets.target = &secrets_;
  base::runUntilComplete(store.saveKeys());
  EXPECT_EQ(serviceValue("anthropicKey"), "sk-legacy");
  EXPECT_EQ(storedRecord()->find("sk-legacy"), std::string::npos) << *storedRecord();
  EXPECT_EQ((*storedJson())["showMedia"], true);  // the rest of the record stays as saved
  EXPECT_EQ(storedJson()->size(), 16u);
}

TEST_F(SettingsStoreTest, ReplacedKeyThatCouldNotBeSavedIsNeitherKeptNorWrittenInTheRecord) {
  platform::PrivateKeyring emptyBus(platform::PrivateKeyring::Service::kAbsent);
  platform::SecretStore unavailable(emptyBus.address());
  prefs_->setItem(SETTINGS_KEY, R"({"anthropicKey":"sk-legacy"})");
  SettingsStore store(*prefs_, unavailable);
  base::runUntilComplete(store.loadKeys());
  store.editKeys([](ProviderKeys& k) { k.anthropicKey = "sk-new"; });
  base::runUntilComplete(store.saveKeys());  // fails silently
  EXPECT_EQ(store.keys().anthropicKey, "sk-new");
  EXPECT_EQ(storedRecord()->find("sk-"), std::string::npos) << *storedRecord();
  store.save();
  EXPECT_EQ(storedRecord()->find("sk-"), std::string::npos) << *storedRecord();
}

// No provider key reaches the preference file once moved, nor standard error, whatever fails.
TEST_F(SettingsStoreTest, KeysNeverAppearInTheClear) {
  const std::vector<std::string> legacy = {"sk-ant-legacy-3f9a", "sk-oai-legacy-77c1",
                                           "AIza-legacy-b02e"};
  const std::vector<std::string> typed = {"sk-ant-typed-e5d4", "sk-oai-typed-1a2b",
                                          "AIza-typed-9c8d"};
  testing::internal::CaptureStderr();
  {
    base::OrderedJson record = {{"tokenBudget", 5000},
                                {"anthropicKey", legacy[0]},
                                {"openaiKey", legacy[1]},
                                {"googleKey", legacy[2]}};
    prefs_->setItem(SETTINGS_KEY, record.dump());
    SettingsStore store(*prefs_, secrets_);
    base::runUntilComplete(store.loadKeys());
    EXPECT_EQ(store.keys(), (ProviderKeys{legacy[0], legacy[1], legacy[2]}));

    // The service goes away; the user types new keys and saves.
    keyring_.reset();
    store.editKeys([&](ProviderKeys& k) { k = {typed[0], typed[1], typed[2]}; });
    base::runUntilComplete(store.saveKeys());
    store.edit([](Settings& s) { s.parserMode = ParserMode::kAi; });
    store.save();
    store.setTheme(Theme::kLight);
    prefs_->flush();
  }
  std::string everything = testing::internal::GetCapturedStderr();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    everything.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(everything.find(R"(\"parserMode\":\"ai\")"), std::string::npos);  // the file was read
  for (const auto& key : legacy) EXPECT_EQ(everything.find(key), std::string::npos) << key;
  for (const auto& key : typed) EXPECT_EQ(everything.find(key), std::string::npos) << key;
}

// A diagnostic can quote outside text that repeats a key (a provider's error reply): every
// key the store holds, loaded or typed, is masked in the log.
TEST_F(SettingsStoreTest, KeysLoadedOrTypedAreMaskedInTheLog) {
  base::runUntilComplete(secrets_.setSecret("anthropicKey", "sk-ant-stored-51f0"));
  SettingsStore store(*prefs_, secrets_);
  base::runUntilComplete(store.loadKeys());
  store.editKeys([](ProviderKeys& k) { k.openaiKey = "sk-oai-typed-93d2"; });
  std::vector<std::string> lines;
  base::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  base::logFailure("[korvi:test]", R"({"error":"bad keys sk-ant-stored-51f0, sk-oai-typed-93d2"})");
  base::setLogSinkForTesting({});
  EXPECT_EQ(lines,
            (std::vector<std::string>{R"([korvi:test] {"error":"bad keys [hidden], [hidden]"})"}));
}

}  // namespace
}  // namespace model
