/*
 * Runs ParseModel and its prompt builders against a scripted provider server, and checks both what
 * a call returns and what it leaves behind. A test sets the shared settings and keys, queues
 * replies, runs one task to completion, then looks at the recorded requests, the token counters
 * and the captured log lines. Replies must be queued before the task runs, and one call can use up
 * several of them when it retries. ParseModel reads settings and keys at call time, so a single
 * object serves a whole test while its provider or mode changes. The reply cleaning, item
 * conversion and prompt tests need no server.
 */
#include "model/parse_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/preference_file.h"
#include "base/runtime.h"
#include "base/temp_dir.h"
#include "platform/http_client.h"
#include "model/provider_server_testing.h"

namespace model {
namespace {

using std::chrono::milliseconds;

// The fixed id and the default depth of 2 are what later checks build on: children are expected
// under "atom-1" at depth 3. The body stays unset, so text that turns up in a result or request
// must come from raw_content.
Atom atomWith(std::string title, std::string raw, int depth = 2) {
  Atom atom;
  atom.id = "atom-1";
  atom.title = std::move(title);
  atom.raw_content = std::move(raw);
  atom.session_id = "s1";
  atom.depth = depth;
  return atom;
}

// Tests that leave parserProvider alone rely on the default settings, under which requests go out
// in Claude's format with a Claude model.
class ParseModelTest : public ::testing::Test {
 protected:
  // The keys are filled in after parse has been built, which works because it refers to this
  // object and reads it at each call. Tests can clear or restore a key midway for the same reason.
  ParseModelTest() {
    keys = ProviderKeys{"ak-test", "ok-test", "gk-test"};
    base::setLogSinkForTesting([this](std::string_view line) { logged.emplace_back(line); });
  }
  // The sink holds a pointer to this fixture. This body runs before the members are destroyed, so
  // no log line can reach the vector after it is gone.
  ~ParseModelTest() override { base::setLogSinkForTesting({}); }

  // Takes over the task and drives it until it finishes. A failure inside the task comes out here
  // as an exception, which failureOf and EXPECT_THROW depend on.
  template <typename T>
  T run(base::Task<T> task) {
    return base::runUntilComplete(std::move(task));
  }

  // Turns a failure into its text so that it can be compared directly. A call that unexpectedly
  // succeeds yields the marker text, which makes the comparison fail with a readable message.
  std::string failureOf(base::Task<std::string> task) {
    try {
      run(std::move(task));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(no failure)";
  }

  void enqueueTimes(const ScriptedReply& reply, int times) {
    for (int i = 0; i < times; ++i) server.enqueue(reply);
  }

  // Members are built in declaration order and each needs the ones above: hosts asks server, http
  // wraps curl, usage needs preferences, and preferences needs the scratch directory. parse refers
  // to many of them, so it must stay below them; it is then also destroyed before them.
  ProviderServer server;
  platform::CurlHttp curl;
  TimeoutRecordingHttp http{curl};
  Settings settings;
  ProviderKeys keys;
  ProviderHosts hosts = server.hosts();
  std::vector<milliseconds> waits;
  base::TempDir scratch{"korvi-prefs"};
  base::PreferenceFile preferences{scratch.path() / "preferences.json"};
  UsageStore usage{preferences};
  ParseModel parse{ProviderContext{http, settings, keys, hosts, recordingTiming(waits)}, usage};
  std::vector<std::string> logged;
};

// One provider's expected exchange. The body is compared as exact text, so the order of its JSON
// keys counts as well as their values. An empty timeout means the request is expected to carry
// none.
struct ParseProviderCase {
  std::string provider;
  ScriptedReply reply;
  std::string target;
  std::string body;
  std::optional<milliseconds> timeout;
};

// The same system prompt, text and model go through all four formats. Claude takes the system
// prompt as a field of its own, GPT and Ollama as the first message, and Gemini as
// systemInstruction with the model in the path.
TEST_F(ParseModelTest, CallParseModelSpeaksEachProvidersParseFormat) {
  const std::vector<ParseProviderCase> cases = {
      {"claude", claudeTextReply("R", 10, 20), "/v1/messages",
       R"({"model":"m1","max_tokens":4096,"temperature":0,"system":"SYS","messages":[{"role":"user","content":"TXT"}]})",
       milliseconds(600000)},
      {"gpt", completionReply("R", 10, 20), "/v1/chat/completions",
       R"({"model":"m1","temperature":0,"messages":[{"role":"system","content":"SYS"},{"role":"user","content":"TXT"}]})",
       milliseconds(600000)},
      {"ollama", completionReply("R", 10, 20), "/v1/chat/completions",
       R"({"model":"m1","temperature":0,"messages":[{"role":"system","content":"SYS"},{"role":"user","content":"TXT"}]})",
       milliseconds(120000)},
      {"gemini", geminiTextReply("R", 10, 20), "/v1beta/models/m1:generateContent",
       R"({"generationConfig":{},"safetySettings":[],"systemInstruction":{"role":"system","parts":[{"text":"SYS"}]},"contents":[{"role":"user","parts":[{"text":"TXT"}]}]})",
       std::nullopt},
  };
  // Each reply reports 10 input tokens, so the session counter must read 10, 20, 30 and 40 after
  // the four calls. Checking inside the loop shows which provider failed to count.
  std::int64_t expectedInput = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.provider);
    settings.parserProvider = base::Choice<Provider>::fromText(test.provider);
    settings.parserModel = "m1";
    server.enqueue(test.reply);
    EXPECT_EQ(run(parse.callParseModel("TXT", "SYS")), "R");
    auto request = server.requests().back();
    EXPECT_EQ(request.target, test.target);
    EXPECT_EQ(request.body, test.body);
    EXPECT_EQ(http.timeouts.back(), test.timeout);
    expectedInput += 10;
    EXPECT_EQ(usage.sessionParserInput(), expectedInput);
  }
  // Four replies of 20 output tokens make 80. The chat counter stays at zero because parser calls
  // are counted apart from it.
  EXPECT_EQ(usage.lifetimeParserOutput(), 80);
  EXPECT_EQ(usage.sessionChatInput(), 0);
}

// Covers failures before sending, replies that arrive but hold no usable text, and the one empty
// reply that is not a failure.
TEST_F(ParseModelTest, CallParseModelFailuresCountNothing) {
  settings.parserProvider = base::Choice<Provider>::fromText("mistral");
  EXPECT_EQ(failureOf(parse.callParseModel("t", "s")), "Unknown parser provider: mistral");
  settings.parserProvider = Provider::kGpt;
  keys.openaiKey.clear();
  EXPECT_EQ(failureOf(parse.callParseModel("t", "s")),
            "No OpenAI API key configured. Add it in Settings.");
  // Both failures above must be found before anything is sent.
  EXPECT_EQ(server.requestCount(), 0u);

  const std::vector<std::pair<std::string, std::string>> unexpected = {
      {"claude", "Unexpected response type from Claude parser"},
      {"gpt", "Empty response from GPT parser"},
      {"ollama", "Empty response from Ollama parser"},
  };
  keys.openaiKey = "ok-test";
  for (const auto& [provider, message] : unexpected) {
    settings.parserProvider = base::Choice<Provider>::fromText(provider);
    // One reply serves all three providers: the Claude format finds a content block that is not
    // text, and the other two find an empty choices list. Status 200 makes sure that reading the
    // reply fails, not the request.
    server.enqueue(
        ScriptedReply{200, {}, R"({"content":[{"type":"image"}],"choices":[]})", {}, {}});
    EXPECT_EQ(failureOf(parse.callParseModel("t", "s")), message);
  }
  settings.parserProvider = Provider::kGemini;
  server.enqueue(ScriptedReply{200, {}, R"({"candidates":[{"content":{"parts":[]}}]})", {}, {}});
  EXPECT_EQ(run(parse.callParseModel("t", "s")), "");  // empty, but a success
  EXPECT_EQ(usage.sessionTotal(), 0);
}

// The steps run in a fixed order: reasoning blocks go first, then the fences, then the outer white
// space. A fence directly after a reasoning block is therefore removed, while one after a leading
// newline or before trailing spaces is kept, since trimming comes too late to expose it.
TEST_F(ParseModelTest, CleanModelReply) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<think>plan\nmore</think>\n[1,2]", "[1,2]"},
      {"<think>plan</think>```json\n[1,2]\n```", "[1,2]"},
      {"```json\n[1,2]\n```", "[1,2]"},
      {"```JSON [1]```", "[1]"},
      {"```\n[1]\n```  ", "[1]\n```"},  // the closing fence must end the text
      {"<THINK>a</Think>[1]<think>b</think>", "[1]"},
      {"<think>a</think><think>b</think>  {\"k\":1}", "{\"k\":1}"},
      {"<think>never closed [1]", "<think>never closed [1]"},
      {"Here is the list: [1]", "Here is the list: [1]"},
      {"\n```json\n[1]\n```", "```json\n[1]"},  // a fence only counts at the very start
      // White space is the script engine's, no-break and line separators included.
      {"```json\u00a0[1]\u2028```\u00a0", "[1]\u2028```"},
      {"\u00a0[1]\u3000", "[1]"},
  };
  for (const auto& [reply, cleaned] : cases) EXPECT_EQ(cleanModelReply(reply), cleaned) << reply;
  // Refers to the second row above by its index, so a row inserted before it changes what is
  // parsed here.
  EXPECT_TRUE(base::Json::parse(cleanModelReply(cases[1].first)).is_array());
  EXPECT_FALSE(base::Json::accept(cleanModelReply("Here it is:\n[1]")));
}

TEST_F(ParseModelTest, NoiseFilterUsesEachProvidersFastModelAndKeepsTheTextOnFailure) {
  const std::vector<std::pair<std::string, std::string>> models = {
      {"claude", "claude-haiku-4-5-20251001"},
      {"gpt", "gpt-4o-mini"},
      {"gemini", "gemini-2.0-flash"},
      {"ollama", "my-local-model"},
  };
  // Set for all four providers, though only Ollama may use it; the other three rows prove that
  // their own fast model wins over the setting.
  settings.parserModel = "my-local-model";
  for (const auto& [provider, model] : models) {
    settings.parserProvider = base::Choice<Provider>::fromText(provider);
    server.enqueue(provider == "claude"   ? claudeTextReply("  cleaned\n", 1, 1)
                   : provider == "gemini" ? geminiTextReply("  cleaned\n", 1, 1)
                                          : completionReply("  cleaned\n", 1, 1));
    EXPECT_EQ(run(parse.filterNoiseWithModel("Hi! text")), "cleaned") << provider;
    auto request = server.requests().back();
    // Gemini names the model in the request path, so there is no model field in its body to
    // compare.
    if (provider == "gemini") {
      EXPECT_EQ(request.target, "/v1beta/models/" + model + ":generateContent");
      EXPECT_EQ(request.json()["systemInstruction"]["parts"][0]["text"], NOISE_PROMPT);
    } else {
      EXPECT_EQ(request.json()["model"], model) << provider;
    }
  }
  EXPECT_TRUE(logged.empty());

  settings.parserProvider = Provider::kClaude;
  // This reply trims to nothing, so the original text comes back. The single log line counted
  // further down also shows that an empty reply is not reported as a failure.
  server.enqueue(claudeTextReply(" \n ", 1, 1));
  EXPECT_EQ(run(parse.filterNoiseWithModel("keep me")), "keep me");

  // One queued reply is enough because status 400 is not retried, unlike the 500 replies in the
  // decomposition test.
  enqueueTimes(ScriptedReply{400, {}, "", {}, {}}, 1);
  EXPECT_EQ(run(parse.filterNoiseWithModel("keep me")), "keep me");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "[noise-haiku] failed, returning original text — 400 status code (no body)");
}

TEST_F(ParseModelTest, FirstLevelExtraction) {
  // Covers the fence, a title that is a number (7 becomes the text "7") and a list element that is
  // not an object, which is dropped: three elements give two sections.
  server.enqueue(claudeTextReply(
      R"(```json
[{"title":"Ingredients","raw_content":"eggs"},{"title":7,"raw_content":"step"},"junk"]
```)",
      5, 6));
  auto sections = run(parse.extractFirstLevelFallback("TEXT", ParserMode::kSemantic));
  ASSERT_TRUE(sections.has_value());
  EXPECT_EQ(*sections, (std::vector<Section>{{"Ingredients", "eggs", {}}, {"7", "step", {}}}));
  auto request = server.requests().back().json();
  EXPECT_EQ(request["system"], SEMANTIC_FIRST_LEVEL_PROMPT);
  EXPECT_EQ(request["model"], "claude-haiku-4-5-20251001");

  // A title nested a million arrays deep must not exhaust the stack or cost the section. The title
  // comes out empty while raw_content is kept.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  server.enqueue(claudeTextReply(R"([{"title":)" + deep + R"(,"raw_content":"x"}])", 1, 1));
  EXPECT_EQ(run(parse.extractFirstLevelFallback("TEXT", ParserMode::kAi)),
            (std::vector<Section>{{"", "x", {}}}));

  // An empty list and an object are both valid JSON that gives no sections. They yield nothing
  // without a log line, unlike the unparsable replies further down. The explicit model argument
  // also has to reach the request.
  server.enqueue(claudeTextReply("[]", 1, 1));
  EXPECT_FALSE(
      run(parse.extractFirstLevelFallback("TEXT", ParserMode::kAi, "other-model")).has_value());
  EXPECT_EQ(server.requests().back().json()["system"], FIRST_LEVEL_PROMPT);
  EXPECT_EQ(server.requests().back().json()["model"], "other-model");
  server.enqueue(claudeTextReply(R"({"title":"not a list"})", 1, 1));
  EXPECT_FALSE(run(parse.extractFirstLevelFallback("TEXT", ParserMode::kAi)).has_value());
  EXPECT_TRUE(logged.empty());

  // The list at the end of this reply would parse by itself, but the reply must be JSON as a
  // whole.
  server.enqueue(claudeTextReply("Sure! Here are the sections: []", 1, 1));
  EXPECT_FALSE(run(parse.extractFirstLevelFallback("TEXT", ParserMode::kSemantic)).has_value());
  server.enqueue(claudeTextReply(R"([{"title":"private words, cut short)", 1, 1));
  EXPECT_FALSE(run(parse.extractFirstLevelFallback("TEXT", ParserMode::kSemantic)).has_value());
  // The console names the failure but never quotes the reply.
  EXPECT_EQ(logged, std::vector<std::string>(
                        2,
                        "[atom-parser] extractFirstLevelFallback failed — the reply is not "
                        "valid JSON"));
  EXPECT_EQ(server.requestCount(), 6u);  // never a second attempt
  // 5 tokens from the first reply and 1 from each of the other five. The unusable replies count
  // too, because their calls succeeded.
  EXPECT_EQ(usage.sessionParserInput(), 10);
}

TEST_F(ParseModelTest, ModelItemsToAtomsKeepsATreeUnderTheAnchor) {
  std::vector<ModelItem> items = {
      {"A", "a body", std::nullopt, false},
      {"B", "b body", 0, true},
      {"C", "c body", 5, false},  // outside the list
      {"D", "d", 3, false},       // its own parent
      {"E", "e", 1, false},       // a grandchild of the anchor
  };
  // X and Y name each other, and Z names Y. Items are settled in list order: X would become its
  // own ancestor and goes to the anchor, after which Y can hang under X and Z under Y. Only one
  // link of the loop is cut.
  std::vector<ModelItem> cycle = {{"X", "", 1, false}, {"Y", "", 0, false}, {"Z", "", 1, false}};

  auto atoms = modelItemsToAtoms(items, "s1", 3, "anchor");
  ASSERT_EQ(atoms.size(), 5u);
  EXPECT_EQ(atoms[0].parent_id, "anchor");
  EXPECT_EQ(atoms[1].parent_id, atoms[0].id);
  EXPECT_EQ(atoms[2].parent_id, "anchor");
  EXPECT_EQ(atoms[3].parent_id, "anchor");
  EXPECT_EQ(atoms[4].parent_id, atoms[1].id);
  std::set<std::string> ids;
  for (const auto& atom : atoms) {
    EXPECT_EQ(atom.depth, 3);  // nesting does not change the depth
    EXPECT_EQ(atom.session_id, "s1");
    EXPECT_EQ(atom.raw_content, atom.body);
    EXPECT_FALSE(atom.children_parsed);
    ids.insert(atom.id);
  }
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(atoms[1].title, "B");
  EXPECT_TRUE(atoms[1].noise);

  auto looped = modelItemsToAtoms(cycle, "s1", 1, "anchor");
  EXPECT_EQ(looped[0].parent_id, "anchor");
  EXPECT_EQ(looped[1].parent_id, looped[0].id);
  EXPECT_EQ(looped[2].parent_id, looped[1].id);
}

TEST_F(ParseModelTest, ModelItemsFromJsonDropsNonObjectsAndRenumbersParents) {
  // The reply indices are A 0, stray 1, B 2, C 3, D 4 and E 5; without the stray, B to E become
  // items 1 to 4. A null body becomes an empty text rather than "null", and a parent given as the
  // string "0" counts as absent.
  auto items = modelItemsFromJson(base::Json::parse(
      R"([{"title":"A","body":"a"},"stray",{"title":"B","body":null,"parent_id":0,"noise":"yes"},
          {"title":"C","parent_id":1},{"title":"D","parent_id":2},{"title":"E","parent_id":"0"}])"));
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[1].title, "B");
  EXPECT_EQ(items[1].body, "");
  EXPECT_EQ(items[1].parent_id, 0);
  EXPECT_FALSE(items[1].noise);
  EXPECT_EQ(items[2].parent_id, -1);  // it named the stray string
  EXPECT_EQ(items[3].parent_id, 1);   // reply index 2 is item 1
  EXPECT_FALSE(items[4].parent_id.has_value());
}

// A reply that is not JSON leads to one more request with an identical body. Both replies are paid
// for, so the counters add up to 10 + 20 and 1 + 2.
TEST_F(ParseModelTest, DecomposeAtomAsksAgainAfterProseAndCountsBoth) {
  server.enqueue(claudeTextReply("Sure, here are the atoms.", 10, 1));
  server.enqueue(claudeTextReply(
      R"([{"title":"One","body":"1","parent_id":null,"noise":false},{"title":"Two","body":"2","parent_id":0,"noise":false}])",
      20, 2));
  Atom atom = atomWith("Topic", "## One\n1\n## Two\n2");
  // The session passed here differs from the atom's own "s1", which shows that children take the
  // argument.
  auto children = run(parse.decomposeAtom(atom, "s9"));
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].parent_id, "atom-1");
  EXPECT_EQ(children[1].parent_id, children[0].id);
  EXPECT_EQ(children[1].depth, 3);
  EXPECT_EQ(children[0].session_id, "s9");
  EXPECT_EQ(usage.sessionParserInput(), 30);
  EXPECT_EQ(usage.sessionParserOutput(), 3);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].json()["system"], STRUCTURE_EXTRACTOR_PROMPT);
  EXPECT_EQ(requests[0].json()["messages"][0]["content"], atom.raw_content);
}

TEST_F(ParseModelTest, DecomposeAtomFallbacksAndFailure) {
  Atom atom = atomWith("Topic", "raw text");
  // ASSERT_EQ returns from the enclosing function, which must return void. Here it leaves just
  // this lambda, so the test goes on with the next case.
  auto expectFallback = [&](const std::vector<Atom>& result) {
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].title, "Raw content");
    EXPECT_EQ(result[0].body, "raw text");
    EXPECT_EQ(result[0].raw_content, "raw text");
    EXPECT_EQ(result[0].parent_id, "atom-1");
    EXPECT_EQ(result[0].depth, 3);
    EXPECT_FALSE(result[0].noise);
    EXPECT_FALSE(result[0].children_parsed);
  };

  keys.anthropicKey.clear();
  expectFallback(run(parse.decomposeAtom(atom, "s1")));
  EXPECT_EQ(server.requestCount(), 0u);
  keys.anthropicKey = "ak-test";

  server.enqueue(claudeTextReply("prose", 1, 1));
  server.enqueue(claudeTextReply("still prose", 1, 1));
  expectFallback(run(parse.decomposeAtom(atom, "s1")));

  // Together with the two prose replies this makes five requests. A call that fails after its own
  // retries goes straight to the fallback child; the second decomposition request is kept for
  // unparsable replies.
  enqueueTimes(ScriptedReply{500, {}, "", {}, {}}, 3);  // one call, with its retries
  expectFallback(run(parse.decomposeAtom(atom, "s1")));
  EXPECT_EQ(server.requestCount(), 5u);

  server.enqueue(claudeTextReply(R"({"title":"an object"})", 1, 1));
  EXPECT_THROW(run(parse.decomposeAtom(atom, "s1")), std::runtime_error);
}

TEST_F(ParseModelTest, SemanticDecompositionSendsTheChunkPrompt) {
  settings.parserMode = ParserMode::kSemantic;
  // An empty list is a valid answer meaning no children, so the result is empty and no "Raw
  // content" child is made.
  server.enqueue(claudeTextReply("[]", 1, 1));
  DecomposeContext context{"Parent", "Parent text", {"Root", "Mid"}};
  EXPECT_TRUE(run(parse.decomposeAtom(atomWith("Chunk", "x"), "s1", context)).empty());
  EXPECT_EQ(server.requests().back().json()["system"], buildChunkPrompt("Chunk", &context));
}

// Unlike decomposeAtom, a failed request also earns a second attempt here: the 400 reply is
// followed by a usable one.
TEST_F(ParseModelTest, DecomposeInChainRetriesAnyFailureThenRepeatsTheAtom) {
  Atom atom = atomWith("Node", "<p>Node  <b>text</b></p>");
  std::vector<ChainLink> chain = {{"Root", "Root body"}, {"Parent", "Parent"}};
  server.enqueue(ScriptedReply{400, {}, "", {}, {}});
  server.enqueue(claudeTextReply(R"([{"title":"Sub","body":"s"}])", 1, 1));
  auto children = run(parse.decomposeInChain(atom, chain, "s1"));
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].title, "Sub");
  auto request = server.requests().back().json();
  EXPECT_EQ(request["messages"][0]["content"], atom.raw_content);
  std::string system = request["system"];
  // An ancestor whose body equals its title is listed by title alone. The node's own line has its
  // tags removed and its white space collapsed, while the user message checked above carries the
  // raw content untouched.
  EXPECT_NE(system.find("[0] Root: Root body\n[1] Parent\n[2] Node: Node text\n"),
            std::string::npos);
  EXPECT_NE(system.find("Decompose node [2] into child atoms."), std::string::npos);

  server.enqueue(claudeTextReply("nope", 1, 1));
  server.enqueue(claudeTextReply("nope again", 1, 1));
  auto fallback = run(parse.decomposeInChain(atom, chain, "s1"));
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].title, "Node");
  // The fallback child shows the plain text as its body but keeps the marked-up source in
  // raw_content.
  EXPECT_EQ(fallback[0].body, "Node text");
  EXPECT_EQ(fallback[0].raw_content, atom.raw_content);
  EXPECT_EQ(fallback[0].parent_id, "atom-1");
  EXPECT_EQ(fallback[0].depth, 3);
  EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(ParseModelTest, RetryFirstLevelUsesTheStrongerModel) {
  Atom root = atomWith("Root", "long text", 0);
  // Manual mode must return before any request, which the count of zero confirms.
  settings.parserMode = ParserMode::kManual;
  EXPECT_FALSE(run(parse.retryFirstLevel(root, "s1")).has_value());
  EXPECT_EQ(server.requestCount(), 0u);

  settings.parserMode = ParserMode::kSemantic;
  server.enqueue(claudeTextReply(R"([{"title":"Part","raw_content":"long"}])", 1, 1));
  auto atoms = run(parse.retryFirstLevel(root, "s1"));
  ASSERT_TRUE(atoms.has_value());
  ASSERT_EQ(atoms->size(), 1u);
  EXPECT_EQ((*atoms)[0].title, "Part");
  EXPECT_EQ((*atoms)[0].parent_id, "atom-1");
  EXPECT_EQ((*atoms)[0].depth, 1);
  EXPECT_EQ(server.requests().back().json()["model"], "claude-sonnet-4-20250514");
  EXPECT_EQ(server.requests().back().json()["system"], SEMANTIC_FIRST_LEVEL_PROMPT);

  // Ollama has no entry in FALLBACK_MODELS, so the retry uses parserModel. The empty list then
  // means that no atoms are returned at all, not an empty vector.
  settings.parserProvider = Provider::kOllama;
  settings.parserMode = ParserMode::kAi;
  settings.parserModel = "llama-local";
  server.enqueue(completionReply("[]", 1, 1));
  EXPECT_FALSE(run(parse.retryFirstLevel(root, "s1")).has_value());
  EXPECT_EQ(server.requests().back().json()["model"], "llama-local");
}

TEST(PromptsTest, ChunkPromptContext) {
  // Without a context the section is left out and RULES follows directly. The quotes in the title
  // are inserted as they are, without escaping.
  std::string bare = buildChunkPrompt("Sec \"A\"", nullptr);
  EXPECT_EQ(
      bare.rfind("You receive a text chunk belonging to the section titled \"Sec \"A\"\". ", 0),
      0u);
  EXPECT_NE(bare.find("self-contained idea or fact.\n\nRULES:\n"), std::string::npos);

  DecomposeContext full{"P", "P body", {"R1", "R2"}};
  EXPECT_NE(buildChunkPrompt("T", &full)
                .find("or fact.\n\nCONTEXT (use only to resolve references — do not include in "
                      "output):\nAncestor chain (root → parent): R1 → R2\nParent atom title: "
                      "\"P\"\nParent atom body: \"P body\"\n\nRULES:\n"),
            std::string::npos);
  // A parent body equal to the title and an empty ancestor list each drop their line. The title
  // "{context}" checks that inserted text is not itself treated as a placeholder.
  DecomposeContext sameBody{"P", "P", {}};
  EXPECT_NE(
      buildChunkPrompt("{context}", &sameBody)
          .find("titled \"{context}\". Decompose it into atomic conceptual units — each atom "
                "is one clear, self-contained idea or fact.\n\nCONTEXT (use only to resolve "
                "references — do not include in output):\nParent atom title: \"P\"\n\nRULES:"),
      std::string::npos);
}

TEST(PromptsTest, ChainPromptLines) {
  // The node's index equals the number of ancestors, so it is 0 here and was 2 in the chain test.
  // With an empty body the line ends after the title, without a colon.
  std::string prompt = buildChainPrompt({}, ChainLink{"Only", ""});
  EXPECT_NE(prompt.find("CHAIN (from root to current node):\n[0] Only\n\nDecompose node [0] into"),
            std::string::npos);
  EXPECT_NE(prompt.find(R"(Schema: [{"title":"...","body":"...","parent_id":null,"noise":false}])"),
            std::string::npos);
}

}  // namespace
}  // namespace model
