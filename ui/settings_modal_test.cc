#include "ui/settings_modal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/preference_file.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "platform/extract_client_testing.h"
#include "platform/extract_server.h"
#include "platform/http_client.h"
#include "platform/http_server_testing.h"
#include "platform/keyring_testing.h"
#include "platform/secret_store.h"
#include "store/database_testing.h"
#include "ui/panels_testing.h"

namespace ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using State = base::ExtractEndpointStatus::State;

std::vector<std::string> values(const std::vector<ModelChoice>& choices) {
  std::vector<std::string> out;
  for (const auto& choice : choices) out.push_back(choice.value);
  return out;
}

TEST(SettingsModalTablesTest, ModelListsFollowTheProviderAndAlwaysHoldTheModelInUse) {
  EXPECT_THAT(values(modelChoices(model::Provider::kClaude, false, {}, "claude-sonnet-4-20250514")),
              ElementsAre("claude-haiku-4-5-20251001", "claude-sonnet-4-20250514",
                          "claude-sonnet-4-6", "claude-opus-4-6"));
  EXPECT_EQ(modelChoices(model::Provider::kGpt, false, {}, "gpt-4o").at(4),
            (ModelChoice{"o4-mini", "o4-mini — reasoning", false}));
  EXPECT_THAT(values(modelChoices(model::Provider::kGemini, true, {}, "gemini-2.0-flash")),
              ElementsAre("gemini-2.0-flash", "gemini-2.5-pro-preview-03-25"));

  // Ollama: the fixed list, then what the server has that the list lacks.
  const auto ollama =
      modelChoices(model::Provider::kOllama, false, {"gemma2:9b", "qwen3:8b"}, "qwen3:4b");
  ASSERT_EQ(ollama.size(), 8u);
  EXPECT_EQ(ollama.front(), (ModelChoice{"qwen3:4b", "Qwen3 4B — recommended", false}));
  EXPECT_EQ(ollama.back(), (ModelChoice{"gemma2:9b", "gemma2:9b", true}));
  EXPECT_EQ(modelChoices(model::Provider::kOllama, true, {"gemma2:9b"}, "qwen3:4b").size(), 6u);
  // Installed models belong to Ollama alone.
  EXPECT_EQ(modelChoices(model::Provider::kClaude, false, {"gemma2:9b"}, "claude-opus-4-6").size(),
            4u);

  // A model no list offers (the parser provider changed, or the server is gone) is listed
  // under its own name, so the list shows what is in use.
  EXPECT_EQ(modelChoices(model::Provider::kGpt, true, {}, "claude-haiku-4-5-20251001").back(),
            (ModelChoice{"claude-haiku-4-5-20251001", "claude-haiku-4-5-20251001", false}));
  EXPECT_EQ(modelChoices(base::Choice<model::Provider>::fromText("nobody"), false, {}, "").size(),
            0u);
}

TEST(SettingsModalTablesTest, EndpointAndOllamaLines) {
  EXPECT_EQ(endpointLine({State::kListening, 11420, {}}), "Listening on 127.0.0.1:11420");
  EXPECT_EQ(endpointLine({State::kStarting, 11420, {}}), "Starting…");
  EXPECT_EQ(endpointLine({State::kPortTaken, 11420, "Address already in use"}),
            "Port 11420 is taken by another program: pages from the browser extension go "
            "there, not here");
  EXPECT_EQ(endpointLine({State::kFailed, 11420, "the extract token in /x must be 33"}),
            "Not listening: the extract token in /x must be 33");
  OllamaModels models;
  models.origin = "http://127.0.0.1:11434";
  EXPECT_EQ(ollamaLine(models), "");
  models.state = OllamaModels::State::kSilent;
  EXPECT_EQ(ollamaLine(models),
            "The Ollama server at http://127.0.0.1:11434 did not answer, so only the built-in "
            "models are listed.");
}

platform::ScriptedReply reply(std::string body) {
  platform::ScriptedReply scripted;
  scripted.body = std::move(body);
  return scripted;
}

// Drives the interface loop until `done` holds (or 20 s pass).
template <typename Done>
void pumpUntil(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < limit) base::iterateInterfaceLoop(false);
  ASSERT_TRUE(done()) << "timed out";
}

class SettingsModalTest : public ::testing::Test {
 protected:
  SettingsModalTest() {
    pumpUntil([&] { return endpoint->status().state != State::kStarting; });
  }
  void TearDown() override { base::runUntilComplete(modal->idle()); }

  // A fresh start of the program over the same preferences: new stores and a new dialog.
  void restart() {
    base::runUntilComplete(modal->idle());
    modal.reset();
    usage.reset();
    settings.reset();
    prefs->flush();
    prefs = std::make_unique<base::PreferenceFile>(prefsFile);
    settings = std::make_unique<model::SettingsStore>(*prefs, secrets);
    usage = std::make_unique<model::UsageStore>(*prefs);
    modal = makeModal();
  }
  std::unique_ptr<SettingsModal> makeModal() {
    return std::make_unique<SettingsModal>(
        SettingsModal::Services{*settings, *usage, sessions, http, ollamaOrigin, *endpoint});
  }
  // The stored settings record, as JSON; null when none.
  base::Json storedRecord() {
    auto text = prefs->getItem(model::SETTINGS_KEY);
    return text ? base::Json::parse(*text) : base::Json();
  }
  std::string preferenceFileText() {
    prefs->flush();
    std::ifstream in(prefsFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string keyringValue(const std::string& name) {
    return keyring
        .secretTool({"lookup", "service", "com.korvi.app", "username", name, "target", "default"})
        .output;
  }
  void run(base::Task<void> task) { base::runUntilComplete(std::move(task)); }

  store::TempConfigDir config;  // the extract token's directory
  testing::ScopedEnv port{"KORVI_EXTRACT_PORT",
                          std::to_string(platform::testing::freeLoopbackPort())};
  std::shared_ptr<platform::ExtractEndpoint> endpoint =
      platform::launchExtractEndpoint([](const base::ExtractPayload&) {}, [] {});
  base::TempDir scratch{"korvi-settings-modal"};
  std::filesystem::path prefsFile = scratch.path() / "preferences.json";
  std::unique_ptr<base::PreferenceFile> prefs = std::make_unique<base::PreferenceFile>(prefsFile);
  platform::PrivateKeyring keyring;
  platform::SecretStore secrets{keyring.address()};
  std::unique_ptr<model::SettingsStore> settings =
      std::make_unique<model::SettingsStore>(*prefs, secrets);
  std::unique_ptr<model::UsageStore> usage = std::make_unique<model::UsageStore>(*prefs);
  store::SessionStore sessions;
  platform::CurlHttp http;
  std::string ollamaOrigin = platform::refusedOrigin();
  std::unique_ptr<SettingsModal> modal = makeModal();
};

TEST_F(SettingsModalTest, TheTabIsKeptAndOnlyKnownTabsExist) {
  EXPECT_EQ(modal->state().tab, "models");
  modal->setTab("usage");
  modal->shown();  // closed and opened again
  EXPECT_EQ(modal->state().tab, "usage");
  EXPECT_THROW(modal->setTab("advanced"), std::invalid_argument);
  EXPECT_EQ(modal->state().tab, "usage");
}

TEST_F(SettingsModalTest, AKeyIsInTheStateOnlyWhileRevealed) {
  modal->setKey("anthropicKey", "sk-ant-secret-1");
  auto key = modal->state().keys.at(0);
  EXPECT_EQ(key, (KeyFieldState{"anthropicKey", true, false, std::nullopt}));
  EXPECT_EQ(settings->keys().anthropicKey, "sk-ant-secret-1") << "used by the next request";

  modal->revealKey("anthropicKey", true);
  key = modal->state().keys.at(0);
  EXPECT_EQ(key.value, "sk-ant-secret-1");
  EXPECT_FALSE(modal->state().keys.at(1).value) << "each field has its own switch";
  modal->revealKey("anthropicKey", false);
  EXPECT_FALSE(modal->state().keys.at(0).value);
  EXPECT_THROW(modal->setKey("mistralKey", "x"), std::invalid_argument);
  EXPECT_THROW(modal->revealKey("mistralKey", true), std::invalid_argument);
}

TEST_F(SettingsModalTest, SaveStoresKeysInTheKeyringOnlyAndTheBudgetInTheSessions) {
  modal->setKey("openaiKey", "sk-typed-2");
  modal->setField("tokenBudget", 5000);
  modal->save();
  EXPECT_TRUE(modal->state().saved);
  EXPECT_EQ(sessions.tokenBudget(), 5000);
  EXPECT_EQ(storedRecord().at("tokenBudget"), 5000);
  run(modal->idle());  // the keys stored, and the flag's time over
  EXPECT_FALSE(modal->state().saved);
  EXPECT_EQ(keyringValue("openaiKey"), "sk-typed-2");
  EXPECT_THAT(preferenceFileText(), ::testing::Not(HasSubstr("sk-typed-2")));

  // Emptying a key and saving removes its entry.
  modal->setKey("openaiKey", "");
  modal->save();
  run(modal->idle());
  EXPECT_EQ(keyringValue("openaiKey"), "");
}

TEST_F(SettingsModalTest, LayoutSwitchesSaveAtOnceAndTheOthersWaitForSave) {
  modal->setField("noiseDefault", false);
  modal->setField("accurateNoise", true);
  modal->setField("defaultModel", "gemini");
  EXPECT_TRUE(storedRecord().is_null()) << "nothing written yet";
  EXPECT_FALSE(settings->settings().noiseDefault) << "in effect at once";

  const std::pair<const char*, bool> switches[] = {{"forceTouch", true},
                                                   {"syntacticDeep", true},
                                                   {"showButtonLabels", false},
                                                   {"showMedia", true},
                                                   {"previewDescription", false}};
  for (const auto& [field, value] : switches) {
    modal->setField(field, value);
    EXPECT_EQ(storedRecord().at(field), value) << field;
  }
  // Each saved the whole record, the edits made before it included.
  EXPECT_EQ(storedRecord().at("noiseDefault"), false);
  EXPECT_EQ(storedRecord().at("defaultModel"), "gemini");
}

TEST_F(SettingsModalTest, BadEditsAreRefusedAndChangeNothing) {
  const model::Settings before = settings->settings();
  const std::pair<const char*, base::Json> edits[] = {
      {"forceTouch", "yes"},      {"defaultModel", "mistral"}, {"parserProvider", 3},
      {"parserModel", ""},        {"chatModel", nullptr},      {"tokenBudget", 0},
      {"tokenBudget", -5},        {"tokenBudget", 1.5},        {"tokenBudget", "1000"},
      {"parserMode", "semantic"}, {"anthropicKey", "sk"},
  };
  for (const auto& [field, value] : edits) {
    EXPECT_THROW(modal->setField(field, value), std::invalid_argument) << field << " " << value;
  }
  EXPECT_EQ(settings->settings(), before);
  EXPECT_TRUE(storedRecord().is_null());
}

TEST_F(SettingsModalTest, EachProviderKeepsItsChatModelAndTheParserModelStaysUntilPicked) {
  modal->setField("defaultModel", "gpt");
  EXPECT_EQ(modal->state().chatModel, "gpt-4o-mini");
  EXPECT_EQ(modal->state().chatModels.size(), 5u);
  modal->setField("chatModel", "gpt-4.1");
  modal->setField("defaultModel", "claude");
  EXPECT_EQ(modal->state().chatModel, "claude-sonnet-4-20250514");
  modal->setField("defaultModel", "gpt");
  EXPECT_EQ(modal->state().chatModel, "gpt-4.1");
  EXPECT_EQ(settings->settings().gptChatModel, "gpt-4.1");
  EXPECT_EQ(settings->settings().claudeChatModel, "claude-sonnet-4-20250514");

  modal->setField("parserProvider", "gemini");
  auto state = modal->state();
  EXPECT_EQ(state.settings.parserModel, "claude-haiku-4-5-20251001");
  EXPECT_THAT(
      values(state.parserModels),
      ElementsAre("gemini-2.0-flash", "gemini-2.5-pro-preview-03-25", "claude-haiku-4-5-20251001"));
  modal->setField("parserModel", "gemini-2.0-flash");
  EXPECT_EQ(modal->state().parserModels.size(), 2u);
}

TEST_F(SettingsModalTest, TheThemeSwitchAppliesStoresAndOutlivesARestart) {
  EXPECT_TRUE(modal->state().dark);
  modal->toggleTheme();
  EXPECT_FALSE(modal->state().dark);
  EXPECT_EQ(settings->theme(), model::Theme::kLight) << "applied at once";
  EXPECT_EQ(prefs->getItem(model::THEME_KEY), "light");
  restart();
  EXPECT_EQ(settings->theme(), model::Theme::kLight);
  EXPECT_FALSE(modal->state().dark);
  modal->toggleTheme();
  EXPECT_EQ(prefs->getItem(model::THEME_KEY), "dark");
}

TEST_F(SettingsModalTest, UsageCountersAndTheirReset) {
  usage->addChatUsage(100, 50);
  usage->addParserUsage(7, 3);
  auto state = modal->state();
  EXPECT_EQ(state.sinceStart, (model::UsageCounters{100, 50, 7, 3}));
  EXPECT_EQ(state.lifetime.total(), 160);
  restart();
  state = modal->state();
  EXPECT_EQ(state.sinceStart.total(), 0);
  EXPECT_EQ(state.lifetime, (model::UsageCounters{100, 50, 7, 3}));
  usage->addChatUsage(1, 1);
  modal->resetUsage();
  state = modal->state();
  EXPECT_EQ(state.sinceStart.total(), 0);
  EXPECT_EQ(state.lifetime.total(), 0);
}

TEST_F(SettingsModalTest, OllamaModelsComeFromTheLocalServerWhenTheModelsTabShows) {
  platform::ScriptedHttpServer server;
  ollamaOrigin = server.origin();
  modal = makeModal();
  server.enqueue(reply(R"({"models": [{"name": "gemma2:9b", "model": "gemma2:9b"},
                                          {"name": "qwen3:4b"}, {"model": "phi4:14b"},
                                          {"name": 7}, "junk", {"name": "gemma2:9b"}]})"));
  modal->setField("defaultModel", "ollama");
  modal->shown();
  EXPECT_EQ(modal->state().ollama.state, OllamaModels::State::kAsking);
  run(modal->idle());

  auto state = modal->state();
  EXPECT_EQ(state.ollama.state, OllamaModels::State::kAnswered);
  EXPECT_THAT(state.ollama.installed, ElementsAre("gemma2:9b", "qwen3:4b", "phi4:14b"));
  EXPECT_THAT(values(state.chatModels),
              ElementsAre("qwen3:4b", "qwen3:8b", "qwen3:14b", "qwen3:32b", "llama3.2:3b",
                          "llama3.1:8b", "mistral:7b", "gemma2:9b", "phi4:14b"));
  EXPECT_EQ(state.ollamaLine, "");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/api/tags");

  // Asked again at the next showing of the tab; an answer that is not a model list counts as
  // no answer.
  server.enqueue(reply(R"({"error": "busy"})"));
  modal->setTab("general");
  modal->setTab("models");
  run(modal->idle());
  state = modal->state();
  EXPECT_EQ(state.ollama.state, OllamaModels::State::kSilent);
  EXPECT_EQ(state.chatModels.size(), 7u);
  EXPECT_THAT(state.ollamaLine, HasSubstr(server.origin() + " did not answer"));
}

TEST_F(SettingsModalTest, WithoutAnOllamaServerTheFixedListAndALine) {
  modal->shown();
  run(modal->idle());
  const auto state = modal->state();
  EXPECT_EQ(state.ollama.state, OllamaModels::State::kSilent);
  EXPECT_EQ(state.ollamaLine, "The Ollama server at " + ollamaOrigin +
                                  " did not answer, so only the built-in models are listed.");
}

TEST_F(SettingsModalTest, TheExtensionSectionShowsTheEndpointAndRenewsItsToken) {
  auto state = modal->state();
  EXPECT_EQ(state.extension.status.state, State::kListening);
  EXPECT_EQ(state.extension.line,
            "Listening on 127.0.0.1:" + std::to_string(state.extension.status.port));
  EXPECT_FALSE(state.extension.token) << "hidden until revealed";

  const std::string old = modal->token();
  modal->revealToken(true);
  EXPECT_EQ(modal->state().extension.token, old);

  run(modal->newToken());
  state = modal->state();
  EXPECT_FALSE(state.extension.renewing);
  EXPECT_FALSE(state.extension.error);
  ASSERT_TRUE(state.extension.token);
  EXPECT_NE(*state.extension.token, old);
  platform::testing::HttpClient client(state.extension.status.port);
  EXPECT_EQ(client.post(R"({"html":"x"})", old).status, 401);
}

}  // namespace
}  // namespace ui
