#include "model/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/json.h"
#include "base/preference_file.h"
#include "base/runtime.h"

namespace model {
namespace {

// Stands in for a bus without a secret service until the keyring fixture is wired in.
class UnreachableSecrets : public base::Secrets {
 public:
  base::Task<std::optional<std::string>> getSecret(std::string) override { throw failure(); }
  base::Task<void> setSecret(std::string, std::string) override { throw failure(); }
  base::Task<void> deleteSecret(std::string) override { throw failure(); }

 private:
  static std::runtime_error failure() {
    return std::runtime_error(
        "Platform secure storage failure: No DBus session or Secret Service provider found");
  }
};

class SettingsStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvi-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    reopen();
  }
  void TearDown() override {
    prefs_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A fresh start of the program over the same preference file.
  void reopen() {
    prefs_.reset();
    prefs_ = std::make_unique<base::PreferenceFile>(dir_ / "preferences.json");
  }
  std::optional<std::string> storedRecord() const { return prefs_->getItem(SETTINGS_KEY); }

  std::filesystem::path dir_;
  std::unique_ptr<base::PreferenceFile> prefs_;
  UnreachableSecrets secrets_;
};

TEST_F(SettingsStoreTest, FirstStartHasDefaultsAndWritesNothing) {
  SettingsStore store(*prefs_, secrets_);
  EXPECT_EQ(store.settings(), DEFAULT_SETTINGS);
  EXPECT_EQ(store.keys(), ProviderKeys{});
  EXPECT_EQ(store.theme(), Theme::dark);
  EXPECT_EQ(storedRecord(), std::nullopt);
}

TEST_F(SettingsStoreTest, StoredRecordsAreLaidOverTheDefaultsFieldByField) {
  Settings budgetOnly;
  budgetOnly.tokenBudget = 5000;
  Settings mixed;
  mixed.parserMode = "semantic";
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
      {std::nullopt, Theme::dark}, {"light", Theme::light}, {"dark", Theme::dark},
      {"Light", Theme::dark},      {"", Theme::dark},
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
  store.setTheme(Theme::light);
  EXPECT_EQ(prefs_->getItem(THEME_KEY), "light");
  store.setTheme(Theme::dark);
  EXPECT_EQ(prefs_->getItem(THEME_KEY), "dark");
}

TEST_F(SettingsStoreTest, UnavailableServiceFallsBackToLegacyKeysAndKeepsThemUntilMoved) {
  prefs_->setItem(SETTINGS_KEY, R"({"tokenBudget":5000,"anthropicKey":"sk-legacy","openaiKey":7})");
  SettingsStore store(*prefs_, secrets_);
  base::runUntilComplete(store.loadKeys());
  EXPECT_EQ(store.keys().anthropicKey, "sk-legacy");
  EXPECT_EQ(store.keys().openaiKey, "");
  // A later save must not lose the key that could not be moved.
  store.save();
  auto record = base::Json::parse(*storedRecord());
  EXPECT_EQ(record["anthropicKey"], "sk-legacy");
  EXPECT_FALSE(record.contains("openaiKey"));
  // Once the user replaces it, the old value leaves the record; the new one never enters it.
  store.editKeys([](ProviderKeys& k) { k.anthropicKey = "sk-new"; });
  base::runUntilComplete(store.saveKeys());
  store.save();
  EXPECT_EQ(storedRecord()->find("sk-"), std::string::npos) << *storedRecord();
  EXPECT_EQ(store.keys().anthropicKey, "sk-new");
}

}  // namespace
}  // namespace model
