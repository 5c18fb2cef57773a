#include "ui/panels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/extract_client_testing.h"
#include "platform/extract_server.h"
#include "platform/http_server_testing.h"
#include "store/desktop_testing.h"
#include "ui/panels_testing.h"
#include "ui/workspace_testing.h"

namespace ui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The providers' origins are read when the workspace is made: this comes first.
struct NoOllamaServer {
  std::string ollamaOrigin = platform::refusedOrigin();
  testing::ScopedEnv ollamaVariable{"KORVI_OLLAMA_ORIGIN", ollamaOrigin};
};

// The panels wired as the window wires them, over the fixture's shell and publisher, with
// the real extract endpoint on a free port and no Ollama server.
class PanelsTest : protected NoOllamaServer, public WorkspaceFixture {
 protected:
  PanelsTest() {
    panels.publish(publisher);
    panels.registerCommands(bridge);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (endpoint->status().state == base::ExtractEndpointStatus::State::kStarting &&
           std::chrono::steady_clock::now() < limit) {
      base::iterateInterfaceLoop(false);
    }
  }
  void TearDown() override {
    run(panels.idle());
    WorkspaceFixture::TearDown();
  }
  // Every patch sent since the last call, as one text (to look for what must not be there).
  std::string patchText() {
    std::string out;
    for (const auto& patch : patches()) out += patch.dump();
    return out;
  }
  base::Json latestOf(std::string_view store) {
    auto value = latest(patches(), store);
    EXPECT_TRUE(value) << store << " was not sent";
    return value.value_or(base::Json());
  }
  // Runs the loop until the settings dialog's Ollama question has been answered.
  void awaitOllama() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (panels.settings.state().ollama.state != OllamaModels::State::kSilent &&
           std::chrono::steady_clock::now() < limit) {
      base::iterateInterfaceLoop(false);
    }
  }

  testing::ScopedEnv port{"KORVI_EXTRACT_PORT",
                          std::to_string(platform::testing::freeLoopbackPort())};
  std::shared_ptr<platform::ExtractEndpoint> endpoint =
      platform::launchExtractEndpoint([](const base::ExtractPayload&) {}, [] {});
  store::testing::ScriptedDialogs dialogs;
  store::testing::DiskFiles files;
  HistoryPanel history{{core.database(), workspace.sessions, workspace.history, workspace.atoms,
                        workspace.links, dialogs, files, core.settings().settings()}};
  Panels panels{{core, workspace, app, history, *endpoint}};
};

TEST_F(PanelsTest, TheThreeStoresReachThePageAndFollowTheirSources) {
  start();
  attach();
  const auto first = patches();
  const auto history = latest(first, "historyPanel");
  ASSERT_TRUE(history);
  ASSERT_EQ((*history)["rows"].size(), 1u);
  EXPECT_EQ((*history)["rows"][0]["id"], "demo");
  EXPECT_EQ((*history)["rows"][0]["active"], true);
  const auto settings = latest(first, "settingsModal");
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["tab"], "models");
  EXPECT_EQ((*settings)["extension"]["state"], "listening");
  EXPECT_EQ((*settings)["extension"]["line"],
            "Listening on 127.0.0.1:" + std::to_string(endpoint->status().port));
  EXPECT_EQ((*settings)["providers"][3]["label"], "Ollama (local)");
  const auto help = latest(first, "helpModal");
  ASSERT_TRUE(help);
  EXPECT_EQ((*help)["title"], "Korvi — Help");
  EXPECT_EQ((*help)["sections"].size(), 5u);

  // A change of the sessions store redraws the rows; a pin is saved at once.
  call("historyPanel|togglePin", {{"id", "demo"}});
  EXPECT_EQ(latestOf("historyPanel")["rows"][0]["pinned"], false);
  run(panels.idle());
  EXPECT_EQ(rows("SELECT pinned FROM sessions WHERE id = 'demo'").at(0)["pinned"], 0);

  // The help follows the shell's touch mode.
  call("app|setCoarsePointer", {{"coarse", true}});
  const auto touch = latestOf("helpModal");
  ASSERT_EQ(touch["sections"].size(), 6u);
  EXPECT_EQ(touch["sections"][4]["title"], "Touch gestures");
  EXPECT_EQ(touch["sections"][4]["touch"], true);
}

TEST_F(PanelsTest, OpeningASessionFromThePanelClosesIt) {
  start();
  call("app|newSession");
  call("app|setHistoryOpen", {{"open", true}});
  ASSERT_NE(app.state().historyOpen, false);
  call("historyPanel|openSession", {{"id", "demo"}});
  EXPECT_EQ(workspace.sessions.activeSessionId(), "demo");
  EXPECT_FALSE(app.state().historyOpen);
}

TEST_F(PanelsTest, OpeningTheDialogAsksOllamaAgainEachTime) {
  start();
  call("app|setSettingsOpen", {{"open", true}});
  awaitOllama();
  EXPECT_EQ(panels.settings.state().ollamaLine,
            "The Ollama server at " + ollamaOrigin +
                " did not answer, so only the built-in models are listed.");
  call("app|setSettingsOpen", {{"open", false}});
  // A refused connection can fail before the opening returns: the states are read as they
  // are notified.
  std::vector<OllamaModels::State> seen;
  auto watch = panels.settings.subscribe(
      [&] { seen.push_back(panels.settings.state().ollama.state); });
  call("app|setSettingsOpen", {{"open", true}});
  awaitOllama();
  EXPECT_NE(std::find(seen.begin(), seen.end(), OllamaModels::State::kAsking), seen.end());
  EXPECT_EQ(panels.settings.state().ollama.state, OllamaModels::State::kSilent);
}

TEST_F(PanelsTest, AKeyReachesThePageOnlyWhileRevealedAndTheTokenOnlyWhenAskedFor) {
  start();
  attach();
  patches();
  call("settingsModal|setKey", {{"name", "anthropicKey"}, {"value", "sk-ant-secret-1234"}});
  EXPECT_THAT(patchText(), Not(HasSubstr("sk-ant-secret-1234")));
  EXPECT_EQ(panels.settings.state().keys[0].present, true);
  call("settingsModal|revealKey", {{"name", "anthropicKey"}, {"revealed", true}});
  EXPECT_THAT(patchText(), HasSubstr("sk-ant-secret-1234"));
  call("settingsModal|revealKey", {{"name", "anthropicKey"}, {"revealed", false}});
  EXPECT_EQ(latestOf("settingsModal")["keys"][0]["value"], nullptr);

  const std::string token = endpoint->token();
  EXPECT_THAT(patchText(), Not(HasSubstr(token)));
  EXPECT_EQ(call("settingsModal|copyToken"), token);
  call("settingsModal|newToken");
  EXPECT_NE(call("settingsModal|copyToken"), token);
  EXPECT_THAT(patchText(), Not(HasSubstr(token)));
}

TEST_F(PanelsTest, RefusedEditsReachThePageAsTheirText) {
  start();
  const struct {
    base::Json args;
    const char* error;
  } cases[] = {
      {{{"field", "tokenBudget"}, {"value", 0}}, "settings field tokenBudget takes a whole number"},
      {{{"field", "defaultModel"}, {"value", "mistral"}}, "claude, gpt, gemini or ollama"},
      {{{"field", "nothing"}, {"value", true}}, "unknown settings field: nothing"},
      {{{"field", "forceTouch"}}, "command settingsModal|setField missing required key value"},
  };
  for (const auto& c : cases) {
    try {
      call("settingsModal|setField", c.args);
      ADD_FAILURE() << c.args.dump() << " was accepted";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
  try {
    call("settingsModal|setTab", {{"tab", "secrets"}});
    ADD_FAILURE() << "an unknown tab was accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "unknown settings tab: secrets");
  }
}

}  // namespace
}  // namespace ui
