#include "ui/input_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/chat_providers.h"
#include "model/provider_server_testing.h"
#include "ui/workspace_testing.h"

namespace ui {
namespace {

constexpr const char* kAnswer =
    "## Tides\nThe sea rises and falls twice a day.\n\n## Currents\nWater moves along the "
    "coast.";

// A reply the server holds a moment. A quick one can be back before the send's first step
// has returned, and a test that looks at a send on its way, or acts during it, needs it
// still on its way.
platform::ScriptedReply held(platform::ScriptedReply reply) {
  reply.delay = std::chrono::milliseconds(300);
  return reply;
}

KeyPress press(std::string key, bool shift = false, bool ctrl = false) {
  return {.key = std::move(key), .ctrlKey = ctrl, .shiftKey = shift, .inTextField = true};
}

// The fake model provider, named in the environment before the core reads the origins.
struct FakeProvider {
  FakeProvider() { setenv("KORVI_ANTHROPIC_ORIGIN", server.origin().c_str(), 1); }
  model::ProviderServer server;
};

class InputBarTest : public FakeProvider, public WorkspaceFixture {
 protected:
  // Start-up, then a key as the settings dialog would store it.
  void startWithKey() {
    start();
    core.settings().editKeys([](model::ProviderKeys& keys) { keys.anthropicKey = "sk-ant-test"; });
  }

  // The user opens the box, types `text` and presses Enter.
  void type(const std::string& text) {
    inputBar.setPopupOpen(true);
    inputBar.setInputText(text);
    inputBar.keyDown(press("Enter"));
  }
  void ask(const std::string& text) {
    type(text);
    settle();
  }

  const store::Session& active() const { return *workspace.sessions.activeSession(); }

  std::vector<store::AtomPtr> atomsOf(const std::string& sessionId) const {
    std::vector<store::AtomPtr> out;
    for (const auto& atom : workspace.atoms.atoms())
      if (atom->session_id == sessionId) out.push_back(atom);
    return out;
  }

  std::size_t storedRows(const std::string& table) {
    return rows("SELECT count(*) AS c FROM " + table).at(0)["c"].get<std::size_t>();
  }

  // The messages of each request the model was sent, as "role: content".
  std::vector<std::vector<std::string>> conversations() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& request : server.requests()) {
      std::vector<std::string> messages;
      const base::OrderedJson body = request.json();
      for (const auto& message : body["messages"])
        messages.push_back(message["role"].get<std::string>() + ": " +
                           message["content"].get<std::string>());
      out.push_back(std::move(messages));
    }
    return out;
  }
};

TEST_F(InputBarTest, AnAnswerIsARootWithItsSectionsBelowTheSessionSavedAndUndoneAtOnce) {
  startWithKey();
  EXPECT_EQ(core.settings().settings().parserMode, model::ParserMode::kManual);
  server.enqueue(held(model::claudeTextReply(kAnswer, 120, 30)));
  double lowest = 0;
  for (const auto& atom : atomsOf("demo"))
    lowest = std::max(lowest, workspace.atoms.position(atom->id)->y);
  const std::size_t before = workspace.atoms.atoms().size();
  const std::size_t snapshots = workspace.history.size();
  const std::int64_t tokens = active().token_count;

  type("  How do tides work?\n");
  EXPECT_TRUE(inputBar.state().sending);
  EXPECT_FALSE(inputBar.state().popupOpen);
  EXPECT_EQ(inputBar.state().inputText, "");
  EXPECT_TRUE(app.state().isInputThinking);
  settle();
  EXPECT_FALSE(inputBar.state().sending);
  EXPECT_FALSE(app.state().isInputThinking);

  // The request: the question alone, trimmed, under the chat prompt, with the key.
  ASSERT_EQ(server.requestCount(), 1u);
  const auto request = server.requests().front();
  EXPECT_EQ(request.header("x-api-key"), "sk-ant-test");
  EXPECT_EQ(request.json()["system"], model::CHAT_SYSTEM_PROMPT);
  EXPECT_EQ(conversations().front(), std::vector<std::string>{"user: How do tides work?"});

  // A root and one child per section, placed below the demo's cards.
  const auto added = std::vector<store::AtomPtr>(workspace.atoms.atoms().begin() + before,
                                                 workspace.atoms.atoms().end());
  ASSERT_EQ(added.size(), 3u);
  const store::AtomPtr root = added.front();
  EXPECT_EQ(root->parent_id, std::nullopt);
  EXPECT_EQ(root->session_id, "demo");
  EXPECT_GT(workspace.atoms.position(root->id)->y, lowest);
  EXPECT_EQ(added[1]->title, "Tides");
  EXPECT_EQ(added[2]->title, "Currents");
  for (const auto& child : {added[1], added[2]}) EXPECT_EQ(child->parent_id, root->id);

  // The session: subtitled, its tokens counted, saved; the usage counted; the mode "ai".
  EXPECT_EQ(active().subtitle, root->title);
  EXPECT_EQ(active().token_count, tokens + 150);
  EXPECT_EQ(core.usage().lifetimeChatInput(), 120);
  EXPECT_EQ(core.usage().lifetimeChatOutput(), 30);
  EXPECT_EQ(core.settings().settings().parserMode, model::ParserMode::kAi);
  EXPECT_EQ(app.state().parserModeLabel, "AI");
  EXPECT_NE(preferences.getItem(model::SETTINGS_KEY)->find("\"parserMode\":\"ai\""),
            std::string::npos);
  EXPECT_EQ(rows("SELECT subtitle FROM sessions WHERE id = 'demo'").at(0)["subtitle"], root->title);
  for (const auto& atom : added)
    EXPECT_EQ(rows("SELECT id FROM atoms WHERE id = '" + atom->id + "'").size(), 1u) << atom->title;

  // One snapshot for the whole answer: one undo takes it all away, from the file too.
  EXPECT_EQ(workspace.history.size(), snapshots + 1);
  run(app.undo());
  settle();
  EXPECT_EQ(workspace.atoms.atoms().size(), before);
  EXPECT_EQ(rows("SELECT id FROM atoms WHERE session_id = 'demo'").size(), before);
}

TEST_F(InputBarTest, SessionsAreMadeOrRenamedFromTheQuestionAndTheConversationGoesAlong) {
  startWithKey();
  for (const auto& session : std::vector(workspace.sessions.sessions()))
    workspace.sessions.deleteSession(session.id);
  ASSERT_EQ(workspace.sessions.activeSession(), nullptr);

  // No active session: a new one, titled by the question's first 50 characters; it keeps
  // the mode of its making while the setting becomes "ai".
  const std::string long_question(70, 'q');
  server.enqueue(model::claudeTextReply("## Answer one\nFirst.", 1, 2));
  ask(long_question);
  const store::Session made = active();
  EXPECT_EQ(made.title, std::string(50, 'q'));
  EXPECT_EQ(made.query, long_question);
  EXPECT_EQ(made.origin, store::SessionOrigin::kInternal);
  EXPECT_EQ(made.parserMode, model::ParserMode::kManual);
  EXPECT_EQ(core.settings().settings().parserMode, model::ParserMode::kAi);
  EXPECT_EQ(rows("SELECT title FROM sessions WHERE id = '" + made.id + "'").size(), 1u);
  EXPECT_EQ(atomsOf(made.id).front()->session_id, made.id);

  // After "+": the first question renames the session and leaves its query empty; the
  // second goes with the first question and its answer.
  app.newSession();
  const std::string fresh = active().id;
  server.enqueue(model::claudeTextReply("## Answer two\nSecond.", 1, 2));
  server.enqueue(model::claudeTextReply("## Answer three\nThird.", 1, 2));
  ask("What is a neap tide, and when does it come?");
  ask("And a spring tide?");
  EXPECT_EQ(active().id, fresh);
  EXPECT_EQ(active().title, "What is a neap tide, and when does it come?");
  EXPECT_EQ(active().query, std::nullopt);
  EXPECT_EQ(active().token_count, 6);
  const auto sent = conversations();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], (std::vector<std::string>{"user: What is a neap tide, and when does it come?",
                                               "assistant: ## Answer two\nSecond.",
                                               "user: And a spring tide?"}));
}

TEST_F(InputBarTest, AFailedQuestionIsAnErrorAtomThatNothingStores) {
  start();  // no key
  app.newSession();
  settle();
  const std::string id = active().id;
  const std::size_t sessionRows = storedRows("sessions");
  const std::size_t atomRows = storedRows("atoms");
  const std::size_t snapshots = workspace.history.size();

  ask("How do tides work?");
  const auto atoms = atomsOf(id);
  ASSERT_EQ(atoms.size(), 1u);
  const model::Atom& error = *atoms.front();
  EXPECT_EQ(error.title, "Error");
  EXPECT_EQ(error.body, model::kNoAnthropicKey);
  EXPECT_EQ(error.parent_id, std::nullopt);
  EXPECT_EQ(error.depth, 0);
  EXPECT_FALSE(error.noise || error.children_parsed);
  EXPECT_EQ(error.raw_content, "");
  EXPECT_TRUE(workspace.atoms.position(error.id)) << "placed like any new atom";

  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(storedRows("atoms"), atomRows);
  EXPECT_EQ(storedRows("sessions"), sessionRows);
  EXPECT_EQ(rows("SELECT title FROM sessions WHERE id = '" + id + "'").at(0)["title"],
            kNewSessionTitle)
      << "the rename is not saved either";
  EXPECT_EQ(workspace.history.size(), snapshots);
  EXPECT_EQ(active().token_count, 0);
  EXPECT_EQ(core.settings().settings().parserMode, model::ParserMode::kManual);
  EXPECT_EQ(workspace.sessions.getMessages(id).size(), 1u) << "the question stays, unanswered";
  EXPECT_FALSE(inputBar.state().sending);
}

TEST_F(InputBarTest, OneQuestionAtATimeAnsweredInTheSessionItWasAskedIn) {
  startWithKey();
  app.newSession();
  const std::string asked = active().id;
  server.enqueue(held(model::claudeTextReply(kAnswer, 10, 10)));
  type("How do tides work?");
  ASSERT_TRUE(inputBar.state().sending);

  // While the model answers: another session, and a second question that is not sent.
  app.newSession();
  const std::string other = active().id;
  inputBar.setPopupOpen(true);
  EXPECT_FALSE(inputBar.state().popupOpen) << "the box stays closed while sending";
  inputBar.setInputText("A second question");
  EXPECT_FALSE(inputBar.state().canSend);
  inputBar.send();
  settle();

  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(inputBar.state().inputText, "A second question");
  EXPECT_TRUE(inputBar.state().canSend);
  EXPECT_EQ(active().id, other);
  EXPECT_TRUE(atomsOf(other).empty());
  EXPECT_EQ(atomsOf(asked).size(), 3u);
  EXPECT_EQ(workspace.sessions.session(asked)->title, "How do tides work?");
  EXPECT_EQ(rows("SELECT title FROM sessions WHERE id = '" + asked + "'").at(0)["title"],
            "How do tides work?");
  EXPECT_EQ(rows("SELECT id FROM atoms WHERE session_id = '" + asked + "'").size(), 3u);
  EXPECT_EQ(workspace.sessions.getMessages(asked).size(), 2u);
  EXPECT_TRUE(workspace.sessions.getMessages(other).empty());

  // A session deleted while its question is answered takes nothing.
  server.enqueue(model::claudeTextReply(kAnswer, 10, 10));
  ask("Wait, what?");
  const std::size_t count = workspace.atoms.atoms().size();
  server.enqueue(held(model::claudeTextReply(kAnswer, 10, 10)));
  type("Where do the currents go?");
  workspace.sessions.deleteSession(other);
  settle();
  EXPECT_EQ(workspace.atoms.atoms().size(), count);
  EXPECT_EQ(rows("SELECT id FROM atoms WHERE session_id = '" + other + "'").size(), 3u)
      << "the earlier answer only";
}

TEST_F(InputBarTest, TheTextBoxKeysAndItsText) {
  start();
  attach();
  inputBar.setPopupOpen(true);
  call("inputBar|setInputText", {{"text", " \n\t "}});
  EXPECT_FALSE(inputBar.state().canSend) << "blanks cannot be sent";
  inputBar.keyDown(press("Enter"));
  EXPECT_TRUE(inputBar.state().popupOpen);
  EXPECT_FALSE(inputBar.state().sending);

  call("inputBar|setInputText", {{"text", "Tides"}});
  const auto published = latest(patches(), "inputBar");
  ASSERT_TRUE(published);
  EXPECT_EQ((*published)["inputText"], "Tides");
  EXPECT_EQ((*published)["canSend"], true);

  // Only Enter alone sends and only Escape alone closes; the box keeps its text.
  for (const KeyPress& key :
       {press("Enter", true), press("Enter", false, true), press("Escape", true), press("a")}) {
    inputBar.keyDown(key);
    EXPECT_TRUE(inputBar.state().popupOpen) << key.key;
    EXPECT_FALSE(inputBar.state().sending) << key.key;
  }
  inputBar.keyDown(press("Escape"));
  EXPECT_FALSE(inputBar.state().popupOpen);
  call("inputBar|setPopupOpen", {{"open", true}});
  EXPECT_EQ(inputBar.state().inputText, "Tides");

  // A page's session with atoms hides the bar, and the box closes with it.
  pages.emit({.html = "<h1>Tides</h1><p>The sea.</p>", .source_title = "Tides"});
  run(app.chooseExtractMode("syntactic"));
  EXPECT_FALSE(app.inputBarShown());
  EXPECT_FALSE(inputBar.state().popupOpen);
  EXPECT_EQ(inputBar.state().inputText, "Tides") << "kept for when the bar comes back";
}

}  // namespace
}  // namespace ui
